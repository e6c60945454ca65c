// The library's own modal PIN prompt (Windows): a dialog built in memory, owned by the
// caller's active window (else the calling thread's own window), with masked edit boxes and
// OK/Cancel. Ids: PinPromptIds.h.
#ifndef QUORVEX_VCARD_DLL_PINPROMPT_H
#define QUORVEX_VCARD_DLL_PINPROMPT_H

#include "api/Context.h"

namespace vcard {

// For a change, `pin` gets the current PIN and `newPin` the new one (typed twice, equal).
PinSource::Answer PromptForPin(int appType, bool change, std::string* pin, std::string* newPin);

}  // namespace vcard

#endif
