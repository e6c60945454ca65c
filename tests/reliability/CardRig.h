// One card image and a context to call the 13 operations on it, with PINs answered from a
// script instead of a prompt: what the reliability tests and their worker program share.
#ifndef QUORVEX_TESTS_RELIABILITY_CARDRIG_H
#define QUORVEX_TESTS_RELIABILITY_CARDRIG_H

#include "api/Context.h"
#include "store/CardStore.h"

#include <deque>
#include <string>

namespace rel {

// Cheap hashing: the cost of a PIN check is not what these tests are about.
constexpr vcard::KdfCost kFastKdf = vcard::kFactoryKdfCost;

// The PINs a PIN prompt would be given, in order; an empty queue answers "no prompt".
class ScriptedPins : public vcard::PinSource {
public:
    void Push(const std::string& pin) { pins_.push_back(pin); }
    Answer AskPin(int, std::string* pin) override;
    Answer AskPinChange(int, std::string* oldPin, std::string* newPin) override;
private:
    std::deque<std::string> pins_;
};

struct Outcome {
    int32_t code;
    std::string message;  // the message buffer's text
};

class CardRig {
public:
    explicit CardRig(const std::string& image, vcard::FileSystem& fs = vcard::SystemFileSystem());

    Outcome VerifyPin(int app, const std::string& pin);
    Outcome ChangePin(int app, const std::string& oldPin, const std::string& newPin);
    Outcome ReloadPin(int app, const std::string& adminPin);
    Outcome WriteStep1(const std::string& adminPin, const std::string& userPin);
    Outcome WriteStep2(const std::string& signCert, const std::string& encCert, const std::string& envelope,
                       const std::string& newMasterKey, const std::string& newAdminPin,
                       const std::string& oldMasterKey);
    Outcome CardPersonInit(const std::string& userPin, const std::string& envelope, const std::string& encCert,
                           const std::string& signCert, const std::string& oldMasterKey,
                           const std::string& newMasterKey, const std::string& newUserPin,
                           const std::string& newAdminPin);
    Outcome GetPublicKey(const std::string& userPin, int mode);
    Outcome SignData(int certType, const std::string& data, const std::string& pin);
    // Signs with no PIN to give: succeeds only while this rig's session holds the PIN verified.
    Outcome SignUnasked(int certType, const std::string& data);

    vcard::CardStore& store() { return store_; }

private:
    vcard::CardStore store_;
    ScriptedPins pins_;
    vcard::Session session_;
    vcard::Context ctx_;
};

// The numbered PIN of a chain of changes: "pin<app>-0000", "pin<app>-0001", ...
std::string ChainPin(int app, int index);

}  // namespace rel

#endif
