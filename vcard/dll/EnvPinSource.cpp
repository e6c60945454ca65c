/*
 * Supplies PINs according to QUORVEX_CARD_PROMPT, which is read again on every request. The PIN
 * comes from the window callback, from the PIN environment variables, or not at all.
 */
#include "dll/EnvPinSource.h"

#include "base/Env.h"

namespace vcard {

const char kPromptEnv[] = "QUORVEX_CARD_PROMPT";
const char kPinEnv[] = "QUORVEX_CARD_PIN";
const char kNewPinEnv[] = "QUORVEX_CARD_NEW_PIN";

namespace {

bool FromEnv(const char* name, std::string* out) { return GetEnv(name, out); }

}  // namespace

EnvPinSource::Mode EnvPinSource::CurrentMode() {
    std::string v;
    // Unset, empty or "window" all choose the window; any other unrecognised value means never.
    if (!GetEnv(kPromptEnv, &v) || v.empty() || v == "window") return Mode::kWindow;
    if (v == "answer") return Mode::kAnswer;
    return Mode::kNever;
}

PinSource::Answer EnvPinSource::AskPin(int appType, std::string* pin) {
    switch (CurrentMode()) {
    // Without a window callback the answer is kUnavailable.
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
        // Both variables are needed; oldPin may already be filled when the new PIN is missing.
        return FromEnv(kPinEnv, oldPin) && FromEnv(kNewPinEnv, newPin) ? Answer::kGiven : Answer::kUnavailable;
    case Mode::kNever: break;
    }
    return Answer::kUnavailable;
}

}  // namespace vcard
