// The card's contents: two applications with their key pairs, certificates and PINs, the master
// key, and what write step one leaves for step two. PINs and the master key are kept only as
// salted, memory-hard hashes. Each application has a random key of its own that seals its
// private scalars (application 1's also the pending key); it is kept only wrapped to that
// application's credentials: its user and administrator PIN, and for application 1 also the
// master key and the user PIN that step one was given.
#ifndef QUORVEX_VCARD_CARD_CARD_H
#define QUORVEX_VCARD_CARD_CARD_H

#include "crypto/Sm2.h"
#include "crypto/Sm4.h"

#include <array>

namespace vcard {

// How a stored hash was made and what it wraps.
enum : uint8_t {
    kSecretLegacy = 1,  // image format 1: PBKDF2-HMAC-SM3, the hash is D itself; wraps nothing
    kSecretPbkdf2 = 2,  // image format 2: PBKDF2-HMAC-SM3, HMAC-SM3(D, "check"); HMAC-SM3(D, "wrap") wraps
                        // the key with SM4-GCM
    kSecretArgon2 = 3,  // Argon2id, HMAC-SM3(D, "check"); the key is wrapped to an SM2 key pair derived
                        // from D (public part in the record), so a new key can be wrapped to the record
                        // without its secret
};

// The cost of an Argon2id run (one lane): passes over memoryKiB KiB.
struct KdfCost {
    uint32_t passes = 0;
    uint32_t memoryKiB = 0;
    bool operator==(const KdfCost& o) const { return passes == o.passes && memoryKiB == o.memoryKiB; }
};

struct SecretHash {
    uint8_t form = kSecretArgon2;
    std::array<uint8_t, 16> salt{};
    Sm3Digest hash{};
    uint32_t iterations = 0;  // PBKDF2 rounds (forms 1 and 2)
    KdfCost cost;             // form 3
    Sm2PublicKey wrapPublic;  // form 3: what the application's key is wrapped to
    bool operator==(const SecretHash& o) const {
        return form == o.form && salt == o.salt && hash == o.hash && iterations == o.iterations && cost == o.cost &&
               wrapPublic == o.wrapPublic;
    }
};

// The random key of an application that seals its private scalars.
using AppKey = Sm4Key;

struct PinState {
    SecretHash secret;
    uint8_t triesLeft = 0;  // 0: locked
    uint8_t maxTries = 0;
    // Random, new at every set, reset, lock, unlock and new application key: what a session's
    // verification is tied to.
    uint64_t epoch = 0;
    // The application's key wrapped to this record; empty only for a record of format 1, while
    // the application's key is open.
    Bytes wrappedKey;
};

struct KeySlot {
    bool present = false;
    Bytes sealedKey;    // the private scalar d sealed under the application's key
    Bytes certificate;  // DER; may be empty while the key is present
};

struct Application {
    KeySlot sign;
    KeySlot enc;
    PinState userPin;
    PinState adminPin;
    // Only in an image migrated from format 1: the application's key in clear until every
    // credential of the application wraps it (the scalars of such an image were in clear already).
    SecretBytes openKey;
    // Only in an image migrated from format 2: the key is still the one card key that both
    // applications shared; it is replaced once no credential of the application is of format 2.
    bool keyShared = false;
};

struct Card {
    // [0] the social-security application (code 1), [1] the local one (code 2).
    std::array<Application, 2> apps;
    SecretHash masterKey;
    Bytes masterWrappedKey;  // application 1's key wrapped to the master key, for write step two
    // The signature key pair that write step one (or PKI_GetPublicKey mode 1) made and whose
    // certificate step two writes; sealed under application 1's key.
    bool hasPendingKey = false;
    bool pendingIsFactoryKey = false;  // the factory's pending key, not yet handed out by step one
    Bytes sealedPendingKey;
    Sm2PublicKey pendingPublicKey;
    // The user PIN that step one was given, which step two sets, with application 1's key
    // wrapped to it.
    bool hasStepOneUserPin = false;
    SecretHash stepOneUserPin;
    Bytes stepOneWrappedKey;
};

enum : int { kAppCount = 2 };
// Application index of an application type code (1, 2); -1 for any other code.
int AppIndex(int appType);

}  // namespace vcard

#endif
