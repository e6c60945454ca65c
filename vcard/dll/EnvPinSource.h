// Where the DLL takes PINs from, chosen by QUORVEX_CARD_PROMPT:
//   window (or unset)  the library's own modal prompt;
//   never              no prompt: an unverified PIN is an error;
//   answer             QUORVEX_CARD_PIN (and QUORVEX_CARD_NEW_PIN for a change' new PIN).
// Any other value behaves like never.
#ifndef QUORVEX_VCARD_DLL_ENVPINSOURCE_H
#define QUORVEX_VCARD_DLL_ENVPINSOURCE_H

#include "api/Context.h"

#include <functional>

namespace vcard {

extern const char kPromptEnv[];
extern const char kPinEnv[];
extern const char kNewPinEnv[];

class EnvPinSource : public PinSource {
public:
    // `window` asks the user; it is empty where there is no window system.
    using WindowPrompt = std::function<Answer(int appType, bool change, std::string* pin, std::string* newPin)>;
    explicit EnvPinSource(WindowPrompt window) : window_(std::move(window)) {}
    Answer AskPin(int appType, std::string* pin) override;
    Answer AskPinChange(int appType, std::string* oldPin, std::string* newPin) override;
private:
    enum class Mode { kWindow, kNever, kAnswer };
    static Mode CurrentMode();
    WindowPrompt window_;
};

}  // namespace vcard

#endif
