#include "card/Secrets.h"

#include "crypto/Kdf.h"
#include "crypto/Random.h"

namespace vcard {

bool MakeSecretHash(const void* secret, size_t size, uint32_t iterations, SecretHash* out) {
    SecretHash h;
    h.iterations = iterations;
    if (!RandomBytes(h.salt.data(), h.salt.size())) return false;
    if (!Pbkdf2Sm3(secret, size, h.salt.data(), h.salt.size(), iterations, &h.hash)) return false;
    *out = h;
    return true;
}

bool MakeSecretHash(const std::string& secret, uint32_t iterations, SecretHash* out) {
    return MakeSecretHash(secret.data(), secret.size(), iterations, out);
}

bool SecretMatches(const SecretHash& stored, const void* candidate, size_t size) {
    if (stored.iterations == 0 || stored.iterations > kMaxKdfIterations) return false;
    Sm3Digest h;
    if (!Pbkdf2Sm3(candidate, size, stored.salt.data(), stored.salt.size(), stored.iterations, &h)) return false;
    uint8_t diff = 0;
    for (size_t i = 0; i < h.size(); ++i) diff |= uint8_t(h[i] ^ stored.hash[i]);
    return diff == 0;
}

bool SecretMatches(const SecretHash& stored, const std::string& candidate) {
    return SecretMatches(stored, candidate.data(), candidate.size());
}

PinVerdict CheckPin(PinState* pin, const std::string& candidate) {
    if (pin->triesLeft == 0) return PinVerdict::kLocked;
    if (SecretMatches(pin->secret, candidate)) {
        pin->triesLeft = pin->maxTries;
        return PinVerdict::kOk;
    }
    --pin->triesLeft;
    return PinVerdict::kWrong;  // triesLeft tells whether this try locked it
}

void SetPin(PinState* pin, const SecretHash& secret) {
    pin->secret = secret;
    if (pin->maxTries == 0) pin->maxTries = kDefaultPinTries;
    pin->triesLeft = pin->maxTries;
}

}  // namespace vcard
