#include "dll/EnvPinSource.h"

#include <cstdlib>
#include <cstring>

namespace vcard {

const char kPromptEnv[] = "QUORVEX_CARD_PROMPT";
const char kPinEnv[] = "QUORVEX_CARD_PIN";
const char kNewPinEnv[] = "QUORVEX_CARD_NEW_PIN";

namespace {

bool FromEnv(const char* name, std::string* out) {
    const char* v = std::getenv(name);
    if (!v) return false;
    *out = v;
    return true;
}

}  // namespace

EnvPinSource::Mode EnvPinSource::CurrentMode() {
    const char* v = std::getenv(kPromptEnv);
    if (!v || !*v || std::strcmp(v, "window") == 0) return Mode::kWindow;
    if (std::strcmp(v, "answer") == 0) return Mode::kAnswer;
    return Mode::kNever;
}

PinSource::Answer EnvPinSource::AskPin(int appType, std::string* pin) {
    switch (CurrentMode()) {
    case Mode::kWindow: return window_ ? window_(appType, false, pin, nullptr) : Answer::kUnavailable;
    case Mode::kAnswer: return FromEnv(kPinEnv, pin) ? Answer::kGiven : Answer::kUnavailable;
    case Mode::kNever: break;
    }
    return Answer::kUnavailable;
}

PinSource::Answer EnvPinSource::AskPinChange(int appType, std::string* oldPin, std::string* newPin) {
    switch (CurrentMode()) {
    case Mode::kWindow: return window_ ? window_(appType, true, oldPin, newPin) : Answer::kUnavailable;
    case Mode::kAnswer:
        return FromEnv(kPinEnv, oldPin) && FromEnv(kNewPinEnv, newPin) ? Answer::kGiven : Answer::kUnavailable;
    case Mode::kNever: break;
    }
    return Answer::kUnavailable;
}

}  // namespace vcard
