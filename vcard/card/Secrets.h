// Salted hashes of PINs and master keys, the PIN try counter, and the key each of them wraps
// the card key with.
#ifndef QUORVEX_VCARD_CARD_SECRETS_H
#define QUORVEX_VCARD_CARD_SECRETS_H

#include "card/Card.h"

#include <string>

namespace vcard {

// About 1.5 ms per check natively and 2 ms under Wine: a PIN operation stays within the time
// of a fast real card's PIN check. The six-try counter, not the hash cost, is what stops guessing
// on the card; whoever copies the image can try PINs offline at this cost per try. Images record
// their own count.
enum : uint32_t { kDefaultKdfIterations = 3000, kMaxKdfIterations = 10000000 };
enum : uint8_t { kDefaultPinTries = 6 };

// One PBKDF2 run D of a secret gives both the stored check and the key that wraps the card key
// (HMAC-SM3 of D with two labels), so the check in the image tells nothing about the wrap key.
// A fresh random salt, the hash of `secret` and, if asked, its wrap key; false if libgcrypt fails.
bool MakeSecretHash(const void* secret, size_t size, uint32_t iterations, SecretHash* out,
                    Sm4Key* wrapKey = nullptr);
bool MakeSecretHash(const std::string& secret, uint32_t iterations, SecretHash* out, Sm4Key* wrapKey = nullptr);
// Constant-time comparison of the candidate's hash with the stored one; on a match `wrapKey`
// (if given) gets the secret's wrap key.
bool SecretMatches(const SecretHash& stored, const void* candidate, size_t size, Sm4Key* wrapKey = nullptr);
bool SecretMatches(const SecretHash& stored, const std::string& candidate, Sm4Key* wrapKey = nullptr);

enum class PinVerdict { kOk, kWrong, kLocked };
// Checks a PIN against its state: right resets the tries (and gives the wrap key), wrong costs
// one (kWrong; triesLeft 0 means this try locked it, and the lock gives the PIN a new epoch), and
// a locked PIN is refused without looking at the candidate.
PinVerdict CheckPin(PinState* pin, const std::string& candidate, Sm4Key* wrapKey = nullptr);
// A new random epoch, never the old one.
void NewEpoch(PinState* pin);
// Sets the PIN to `secret` with full tries and a new epoch, the card key wrapped under `wrapKey`
// with `label` (where the record sits); false if sealing fails, the PIN then unchanged.
bool SetPin(PinState* pin, const SecretHash& secret, const Sm4Key& wrapKey, const CardKey& cardKey,
            const std::string& label);
// Full tries again and a new epoch, keeping the PIN.
void UnlockPin(PinState* pin);

}  // namespace vcard

#endif
