// The card's operation behind each row of driver/SSCardEntryPoints.h: CardOperation<Entry>::fn
// is GetCert for SSCARD_ID_PKI_GetCert, ..., WriteStep2 for SSCARD_ID_iWriteCA_HSM_Step2, with
// the entry point's arguments after the Context.
#ifndef QUORVEX_VCARD_API_ENTRYOPERATIONS_H
#define QUORVEX_VCARD_API_ENTRYOPERATIONS_H

#include "api/Operations.h"

#include <SSCardEntryPoints.h>

namespace vcard {

template <int Entry>
struct CardOperation;

#define VCARD_OPERATION_ROW_(name, op, ...)      \
    template <>                                  \
    struct CardOperation<SSCARD_ID_##name> {     \
        static constexpr auto fn = &::vcard::op; \
    };
SSCARD_ENTRY_POINTS(VCARD_OPERATION_ROW_)
#undef VCARD_OPERATION_ROW_

}  // namespace vcard

#endif
