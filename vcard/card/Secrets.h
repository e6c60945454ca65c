// Salted hashes of PINs and master keys, and the PIN try counter.
#ifndef QUORVEX_VCARD_CARD_SECRETS_H
#define QUORVEX_VCARD_CARD_SECRETS_H

#include "card/Card.h"

#include <string>

namespace vcard {

// About 1.5 ms per check natively and 2 ms under Wine: a PIN operation stays within the time
// of a fast real card's PIN check. The six-try counter, not the hash cost, is what stops guessing;
// the salted hash keeps the PINs out of the image. Images record their own count.
enum : uint32_t { kDefaultKdfIterations = 3000, kMaxKdfIterations = 10000000 };
enum : uint8_t { kDefaultPinTries = 6 };

// A fresh random salt and the hash of `secret`; false if libgcrypt fails.
bool MakeSecretHash(const void* secret, size_t size, uint32_t iterations, SecretHash* out);
bool MakeSecretHash(const std::string& secret, uint32_t iterations, SecretHash* out);
// Constant-time comparison of the candidate's hash with the stored one.
bool SecretMatches(const SecretHash& stored, const void* candidate, size_t size);
bool SecretMatches(const SecretHash& stored, const std::string& candidate);

enum class PinVerdict { kOk, kWrong, kLocked };
// Checks a PIN against its state: right resets the tries, wrong costs one (kWrong; triesLeft 0
// means this try locked it), and a locked PIN is refused without looking at the candidate.
PinVerdict CheckPin(PinState* pin, const std::string& candidate);
// Sets the PIN to `secret` with full tries.
void SetPin(PinState* pin, const SecretHash& secret);

}  // namespace vcard

#endif
