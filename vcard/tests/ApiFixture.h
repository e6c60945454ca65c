// A card on a temporary image with a scripted PIN source, and calls that check the message
// buffer: the text ends inside the capacity and the guard bytes behind it stay intact.
#ifndef QUORVEX_VCARD_TESTS_APIFIXTURE_H
#define QUORVEX_VCARD_TESTS_APIFIXTURE_H

#include "TempFolder.h"

#include "api/Codes.h"
#include "api/Operations.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace vcard::test {

class ScriptedPins : public PinSource {
public:
    struct Step {
        Answer answer;
        std::string pin, newPin;
    };
    std::deque<Step> script;
    int asked = 0;
    void Give(const std::string& pin, const std::string& newPin = std::string()) {
        script.push_back({Answer::kGiven, pin, newPin});
    }
    void Refuse(Answer a) { script.push_back({a, "", ""}); }
    Answer AskPin(int, std::string* pin) override { return Next(pin, nullptr, nullptr); }
    Answer AskPinChange(int, std::string* oldPin, std::string* newPin) override {
        return Next(nullptr, oldPin, newPin);
    }
private:
    Answer Next(std::string* pin, std::string* oldPin, std::string* newPin) {
        ++asked;
        if (script.empty()) return Answer::kUnavailable;
        Step s = script.front();
        script.pop_front();
        if (pin) *pin = s.pin;
        if (oldPin) *oldPin = s.pin;
        if (newPin) *newPin = s.newPin;
        return s.answer;
    }
};

struct CallResult {
    int32_t code;
    std::string text;
};

class ApiTest : public ::testing::Test {
protected:
    testsupport::TempFolder dir;
    std::string image = dir.File("card.qvc");
    CardStore store{SystemFileSystem(), image, kFactoryKdfCost};
    ScriptedPins pins;
    Session session;
    Context ctx{store, pins, session};
    // Texts that must never show up in a message (PINs, master keys given in the test).
    std::vector<std::string> secrets{"123456", "12345678", "00112233445566778899AABBCCDDEEFF",
                                     "FFEEDDCCBBAA99887766554433221100"};

    // Runs `call` on a zeroed buffer of `capacity` bytes followed by guard bytes.
    CallResult Call(size_t capacity, const std::function<int32_t(char*)>& call);
};

}  // namespace vcard::test

#endif
