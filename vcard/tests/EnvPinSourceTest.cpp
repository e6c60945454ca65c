// How the DLL picks its PIN source from QUORVEX_CARD_PROMPT.
#include "dll/EnvPinSource.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace vcard {
namespace {

using Answer = PinSource::Answer;

TEST(EnvPinSource, ModesTable) {
    int windowCalls = 0;
    // The callback stands in for the prompt window: it counts its calls and fills in fixed PINs,
    // so a row can tell a typed PIN from one taken from the environment.
    EnvPinSource source([&](int, bool change, std::string* pin, std::string* newPin) {
        ++windowCalls;
        *pin = "typed";
        if (change) *newPin = "typed-new";
        return Answer::kGiven;
    });
    struct Row {
        const char* mode;  // nullptr: unset
        const char* pin;
        const char* newPin;
        Answer verify, change;
        bool window;
    };
    // Unset or "window" asks the window. "answer" takes the PINs from the environment and answers
    // unavailable where one is unset. "never" and any other value answer unavailable without
    // asking, and mode matching is case-sensitive.
    const Row rows[] = {
        {nullptr, nullptr, nullptr, Answer::kGiven, Answer::kGiven, true},
        {"window", nullptr, nullptr, Answer::kGiven, Answer::kGiven, true},
        {"never", "123456", "654321", Answer::kUnavailable, Answer::kUnavailable, false},
        {"answer", "123456", "654321", Answer::kGiven, Answer::kGiven, false},
        {"answer", "123456", nullptr, Answer::kGiven, Answer::kUnavailable, false},
        {"answer", nullptr, nullptr, Answer::kUnavailable, Answer::kUnavailable, false},
        {"Window", "123456", "654321", Answer::kUnavailable, Answer::kUnavailable, false},  // unknown: never
    };
    for (const Row& r : rows) {
        auto set = [](const char* name, const char* v) { v ? setenv(name, v, 1) : unsetenv(name); };
        set(kPromptEnv, r.mode);
        set(kPinEnv, r.pin);
        set(kNewPinEnv, r.newPin);
        // The same source serves every row, so the count starts again for each row.
        windowCalls = 0;
        std::string pin, oldPin, newPin;
        const char* what = r.mode ? r.mode : "(unset)";
        EXPECT_EQ(source.AskPin(1, &pin), r.verify) << what;
        EXPECT_EQ(source.AskPinChange(1, &oldPin, &newPin), r.change) << what;
        EXPECT_EQ(windowCalls > 0, r.window) << what;
        if (r.verify == Answer::kGiven) {
            EXPECT_EQ(pin, r.window ? "typed" : r.pin) << what;
        }
        if (r.change == Answer::kGiven) {
            EXPECT_EQ(oldPin, r.window ? "typed" : r.pin) << what;
            EXPECT_EQ(newPin, r.window ? "typed-new" : r.newPin) << what;
        }
    }
    unsetenv(kPromptEnv);
    // With no callback and the mode unset, the default window mode has nothing to ask, so it
    // answers unavailable.
    EnvPinSource headless(nullptr);
    std::string pin;
    EXPECT_EQ(headless.AskPin(1, &pin), Answer::kUnavailable);
}

}  // namespace
}  // namespace vcard
