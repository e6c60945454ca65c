/*
 * Drives the card operations in-process on one image file: each rig holds a store on that image
 * through a replaceable file system, a queue of scripted PINs and a session, all bound into the
 * context every operation takes. Methods whose operation asks the holder for a PIN push it onto
 * the queue first, and the others pass PINs as arguments. Every call gets a zero-filled message
 * buffer of its entry point's capacity and returns the code with the message read up to its first
 * NUL.
 */
#include "CardRig.h"

#include "api/Operations.h"

#include <SSCardDriver.h>

#include <cstdio>
#include <vector>

namespace rel {

// Hands out queued PINs first in, first out, whatever the application. An empty queue answers
// kUnavailable.
vcard::PinSource::Answer ScriptedPins::AskPin(int, std::string* pin) {
    if (pins_.empty()) return Answer::kUnavailable;
    *pin = pins_.front();
    pins_.pop_front();
    return Answer::kGiven;
}

// Needs two queued PINs. With fewer, nothing is taken and the answer is kUnavailable. Otherwise
// the old and new PINs come out in push order, which is how ChangePin queues them.
vcard::PinSource::Answer ScriptedPins::AskPinChange(int app, std::string* oldPin, std::string* newPin) {
    if (pins_.size() < 2) return Answer::kUnavailable;
    AskPin(app, oldPin);
    return AskPin(app, newPin);
}

CardRig::CardRig(const std::string& image, vcard::FileSystem& fs)
    : store_(fs, image, kFastKdf), ctx_{store_, pins_, session_} {}

namespace {

// The buffer starts zeroed, so a message shorter than the capacity still ends at a NUL.
template <typename Call>
Outcome Run(size_t capacity, Call call) {
    std::vector<char> msg(capacity, '\0');
    const int32_t code = call(msg.data());
    return {code, std::string(msg.data())};
}

}  // namespace

Outcome CardRig::VerifyPin(int app, const std::string& pin) {
    // A PIN the operation never asks for stays queued and is handed to the next ask.
    pins_.Push(pin);
    return Run(kVerifyPinMsgCap, [&](char* m) { return vcard::VerifyPin(ctx_, app, m); });
}

Outcome CardRig::ChangePin(int app, const std::string& oldPin, const std::string& newPin) {
    pins_.Push(oldPin);
    pins_.Push(newPin);
    return Run(kChangePinMsgCap, [&](char* m) { return vcard::ChangePin(ctx_, app, m); });
}

// The administrator PIN goes in as an argument, and the queue is left untouched.
Outcome CardRig::ReloadPin(int app, const std::string& adminPin) {
    return Run(kReloadPinMsgCap, [&](char* m) { return vcard::ReloadPin(ctx_, app, adminPin.c_str(), m); });
}

Outcome CardRig::WriteStep1(const std::string& adminPin, const std::string& userPin) {
    return Run(kWriteStep1MsgCap,
               [&](char* m) { return vcard::WriteStep1(ctx_, adminPin.c_str(), userPin.c_str(), m); });
}

Outcome CardRig::WriteStep2(const std::string& signCert, const std::string& encCert, const std::string& envelope,
                            const std::string& newMasterKey, const std::string& newAdminPin,
                            const std::string& oldMasterKey) {
    return Run(kWriteStep2MsgCap, [&](char* m) {
        return vcard::WriteStep2(ctx_, signCert.c_str(), encCert.c_str(), envelope.c_str(), newMasterKey.c_str(),
                                 newAdminPin.c_str(), oldMasterKey.c_str(), m);
    });
}

Outcome CardRig::CardPersonInit(const std::string& userPin, const std::string& envelope, const std::string& encCert,
                                const std::string& signCert, const std::string& oldMasterKey,
                                const std::string& newMasterKey, const std::string& newUserPin,
                                const std::string& newAdminPin) {
    return Run(kCardPersonInitMsgCap, [&](char* m) {
        return vcard::CardPersonInit(ctx_, userPin.c_str(), envelope.c_str(), encCert.c_str(), signCert.c_str(),
                                     oldMasterKey.c_str(), newMasterKey.c_str(), newUserPin.c_str(),
                                     newAdminPin.c_str(), m);
    });
}

Outcome CardRig::GetPublicKey(const std::string& userPin, int mode) {
    return Run(kGetPublicKeyMsgCap, [&](char* m) { return vcard::GetPublicKey(ctx_, userPin.c_str(), mode, m); });
}

Outcome CardRig::SignData(int certType, const std::string& data, const std::string& pin) {
    // Even an empty PIN is queued, so an ask during signing receives "" rather than kUnavailable.
    pins_.Push(pin);
    return Run(kSignDataMsgCap, [&](char* m) { return vcard::SignData(ctx_, certType, data.c_str(), m); });
}

// Queues nothing: any PIN ask during signing sees the queue as earlier calls left it.
Outcome CardRig::SignUnasked(int certType, const std::string& data) {
    return Run(kSignDataMsgCap, [&](char* m) { return vcard::SignData(ctx_, certType, data.c_str(), m); });
}

// The index is padded to four digits, so ChainPin(1, 7) gives "pin1-0007", and each application
// and index gives a distinct PIN.
std::string ChainPin(int app, int index) {
    char pin[32];
    std::snprintf(pin, sizeof pin, "pin%d-%04d", app, index);
    return pin;
}

}  // namespace rel
