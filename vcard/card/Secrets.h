// Salted hashes of PINs and master keys, and the PIN try counter.
#ifndef QUORVEX_VCARD_CARD_SECRETS_H
#define QUORVEX_VCARD_CARD_SECRETS_H

#include "card/Card.h"

#include <string>

namespace vcard {

// About 5 ms per check on a current PC.
enum : uint32_t { kDefaultKdfIterations = 10000, kMaxKdfIterations = 10000000 };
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
