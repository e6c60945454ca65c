// The card's operation behind each row of driver/SSCardEntryPoints.h: CardOperation<Entry>::fn
// is GetCert for SSCARD_ID_PKI_GetCert, ..., WriteStep2 for SSCARD_ID_iWriteCA_HSM_Step2, with
// the entry point's arguments after the Context; CallOperation runs the operation of a row
// chosen at run time with arguments held in any form.
#ifndef QUORVEX_VCARD_API_ENTRYOPERATIONS_H
#define QUORVEX_VCARD_API_ENTRYOPERATIONS_H

#include "api/Operations.h"

#include <SSCardEntryPoints.h>

#include <cstddef>
#include <type_traits>
#include <utility>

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

namespace entryops {

template <class P, class Source>
P ArgFrom(const Source& source, size_t index, char* msg) {
    if constexpr (std::is_same_v<P, char*>)
        return msg;
    else if constexpr (std::is_same_v<P, int32_t>)
        return source.Code(index);
    else
        return source.Text(index);
}

template <class Source, class... P, size_t... I>
int32_t Apply(int32_t (*op)(Context&, P...), Context& ctx, const Source& source, char* msg,
              std::index_sequence<I...>) {
    return op(ctx, ArgFrom<P>(source, I, msg)...);
}

template <class Source, class... P>
int32_t Apply(int32_t (*op)(Context&, P...), Context& ctx, const Source& source, char* msg) {
    return Apply(op, ctx, source, msg, std::index_sequence_for<P...>());
}

}  // namespace entryops

// Runs the operation of row `entry` (SSCARD_ID_...) with the message buffer `msg` and the
// arguments of `source`: source.Code(i) gives argument i when the row has a code there
// (int32_t), source.Text(i) when it has a text (const char*). -1 for a row that does not exist.
template <class Source>
int32_t CallOperation(int entry, Context& ctx, const Source& source, char* msg) {
    switch (entry) {
#define VCARD_CALL_ROW_(name, ...) \
    case SSCARD_ID_##name:         \
        return entryops::Apply(CardOperation<SSCARD_ID_##name>::fn, ctx, source, msg);
        SSCARD_ENTRY_POINTS(VCARD_CALL_ROW_)
#undef VCARD_CALL_ROW_
    }
    return -1;
}

}  // namespace vcard

#endif
