// The card's contents: two applications with their key pairs, certificates and PINs, the master
// key, and what write step one leaves for step two. PINs and the master key are kept only as
// salted PBKDF2-SM3 hashes.
#ifndef QUORVEX_VCARD_CARD_CARD_H
#define QUORVEX_VCARD_CARD_CARD_H

#include "crypto/Sm2.h"

#include <array>

namespace vcard {

struct SecretHash {
    std::array<uint8_t, 16> salt{};
    Sm3Digest hash{};
    uint32_t iterations = 0;
    bool operator==(const SecretHash& o) const {
        return salt == o.salt && hash == o.hash && iterations == o.iterations;
    }
};

struct PinState {
    SecretHash secret;
    uint8_t triesLeft = 0;  // 0: locked
    uint8_t maxTries = 0;
};

struct KeySlot {
    bool present = false;
    Sm2PrivateKey key;
    Bytes certificate;  // DER; may be empty while the key is present
};

struct Application {
    KeySlot sign;
    KeySlot enc;
    PinState userPin;
    PinState adminPin;
};

struct Card {
    // [0] the social-security application (code 1), [1] the local one (code 2).
    std::array<Application, 2> apps;
    SecretHash masterKey;
    // What PKI_ReloadPIN puts back: the card's default user PIN.
    SecretHash defaultUserPin;
    // The signature key pair that write step one (or PKI_GetPublicKey mode 1) made and whose
    // certificate step two writes.
    bool hasPendingKey = false;
    bool pendingIsFactoryKey = false;  // the factory's pending key, not yet handed out by step one
    Sm2PrivateKey pendingKey;
    // The user PIN that step one was given, which step two sets.
    bool hasStepOneUserPin = false;
    SecretHash stepOneUserPin;
};

enum : int { kAppCount = 2 };
// Application index of an application type code (1, 2); -1 for any other code.
int AppIndex(int appType);

}  // namespace vcard

#endif
