// The card's contents: two applications with their key pairs, certificates and PINs, the master
// key, and what write step one leaves for step two. PINs and the master key are kept only as
// salted PBKDF2-SM3 hashes; every private scalar is sealed under the card key, which itself is
// kept only wrapped under a key derived from each PIN and from the master key.
#ifndef QUORVEX_VCARD_CARD_CARD_H
#define QUORVEX_VCARD_CARD_CARD_H

#include "crypto/Sm2.h"
#include "crypto/Sm4.h"

#include <array>

namespace vcard {

// How a stored hash relates to the PBKDF2 output D of the secret.
enum : uint8_t {
    kSecretLegacy = 1,   // the hash is D itself (image format 1); it wraps nothing
    kSecretDerived = 2,  // the hash is HMAC-SM3(D, "check"); HMAC-SM3(D, "wrap") wraps the card key
};

struct SecretHash {
    uint8_t form = kSecretDerived;
    std::array<uint8_t, 16> salt{};
    Sm3Digest hash{};
    uint32_t iterations = 0;
    bool operator==(const SecretHash& o) const {
        return form == o.form && salt == o.salt && hash == o.hash && iterations == o.iterations;
    }
};

// The random key that seals every private scalar of the card.
using CardKey = Sm4Key;

struct PinState {
    SecretHash secret;
    uint8_t triesLeft = 0;  // 0: locked
    uint8_t maxTries = 0;
    // Random, new at every set, reset, lock and unlock: what a session's verification is tied to.
    uint64_t epoch = 0;
    // The card key sealed under this PIN's key; empty only in an image migrated from format 1
    // until this PIN is first presented.
    Bytes wrappedCardKey;
};

struct KeySlot {
    bool present = false;
    Bytes sealedKey;    // the private scalar d sealed under the card key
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
    Bytes masterWrappedCardKey;  // the card key under the master key's key, for write step two
    // The signature key pair that write step one (or PKI_GetPublicKey mode 1) made and whose
    // certificate step two writes.
    bool hasPendingKey = false;
    bool pendingIsFactoryKey = false;  // the factory's pending key, not yet handed out by step one
    Bytes sealedPendingKey;
    Sm2PublicKey pendingPublicKey;
    // The user PIN that step one was given, which step two sets, with the card key under it.
    bool hasStepOneUserPin = false;
    SecretHash stepOneUserPin;
    Bytes stepOneWrappedCardKey;
    // Only in an image migrated from format 1: the card key in clear until every PIN and the
    // master key wrap it (the keys of such an image were in clear already).
    Bytes openCardKey;
};

enum : int { kAppCount = 2 };
// Application index of an application type code (1, 2); -1 for any other code.
int AppIndex(int appType);

}  // namespace vcard

#endif
