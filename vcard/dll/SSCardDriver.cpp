// SSCardDriver.dll of the virtual card: the 13 entry points of driver/SSCardEntryPoints.h,
// each one call into the card's operations through the card's call wrapper (dll/CardCall.h),
// with the library's own PIN prompt.
#include "dll/CardCall.h"
#include "dll/PinPrompt.h"

namespace {

vcard::CardDriver& TheDriver() {
    static vcard::CardDriver d{vcard::PromptForPin};
    return d;
}

template <int Entry, class... Args>
SSCardResult Call(char* msg, Args... args) noexcept {
    return vcard::CallCard<Entry>(TheDriver(), msg, args...);
}

}  // namespace

SSCARD_DEFINE_EXPORTS(Call)
