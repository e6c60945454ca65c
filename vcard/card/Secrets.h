// Salted hashes of PINs and master keys, the PIN try counter, and what a matching secret gives:
// the key that opens what its record wraps.
#ifndef QUORVEX_VCARD_CARD_SECRETS_H
#define QUORVEX_VCARD_CARD_SECRETS_H

#include "card/Card.h"

#include <string>

namespace vcard {

// Every PIN a user sets, the master keys of personalization and the PINs of `qvx-card reset
// --fresh-keys` are hashed at the full cost: Argon2id over 32 MiB, 3 passes, about 100 ms of one
// core per try (see bench/README.md), so whoever copies the image pays that much per guess.
// The factory card's published PINs (and the factory user PIN a reset gives back) cost next to
// nothing: their keys are the published samples, or open with a published PIN anyway. Each
// record keeps its own cost, so images made with other costs open.
constexpr KdfCost kFullKdfCost{3, 32 * 1024};
constexpr KdfCost kFactoryKdfCost{1, 64};
// What an image may ask for; more is damage (and would only make every verification slow).
enum : uint32_t { kMaxKdfPasses = 64, kMaxKdfMemoryKiB = 1024 * 1024, kMaxKdfIterations = 10000000 };
enum : uint8_t { kDefaultPinTries = 6 };

// Whether a record is hashed at least at the full cost.
bool IsFullCost(const SecretHash& secret);

// What a matching secret opens with: the SM4 key of a format 2 record; for a format 3 record the
// private key its public key belongs to (for a wrap made without the secret) and an SM4 key (for
// a wrap made while the secret was at hand, cheaper by two point multiplications). Wiped when it
// goes.
struct CredentialKey {
    Sm4Key wrapKey{};
    Sm2PrivateKey unwrap;
    CredentialKey() = default;
    CredentialKey(const CredentialKey&) = delete;
    CredentialKey& operator=(const CredentialKey&) = delete;
    ~CredentialKey() { Wipe(wrapKey.data(), wrapKey.size()); }
};

// One Argon2id run D of a secret gives both the stored check and the key pair the application's
// key is wrapped to (HMAC-SM3 of D with two labels), so the check in the image tells nothing about
// the wrap. A fresh random salt, the record of `secret` and, if asked, its key; false if
// libgcrypt fails.
bool MakeSecretHash(const void* secret, size_t size, const KdfCost& cost, SecretHash* out,
                    CredentialKey* key = nullptr);
bool MakeSecretHash(const std::string& secret, const KdfCost& cost, SecretHash* out, CredentialKey* key = nullptr);
// Constant-time comparison of the candidate's hash with the stored one (one KDF run); on a match
// `key` (if given) gets what opens the record's wrap.
bool SecretMatches(const SecretHash& stored, const void* candidate, size_t size, CredentialKey* key = nullptr);
bool SecretMatches(const SecretHash& stored, const std::string& candidate, CredentialKey* key = nullptr);

enum class PinVerdict { kOk, kWrong, kLocked };
// Checks a PIN against its state: right resets the tries (and gives the record's key), wrong
// costs one (kWrong; triesLeft 0 means this try locked it, and the lock gives the PIN a new
// epoch), and a locked PIN is refused without looking at the candidate (no KDF run).
PinVerdict CheckPin(PinState* pin, const std::string& candidate, CredentialKey* key = nullptr);
// A new random epoch, never the old one.
void NewEpoch(PinState* pin);
// Sets the PIN to the record `secret` with full tries and a new epoch. Its wrap stays empty
// until the application's key is wrapped to it (FinishKeys).
void SetPin(PinState* pin, const SecretHash& secret);
// Full tries again and a new epoch, keeping the PIN.
void UnlockPin(PinState* pin);

}  // namespace vcard

#endif
