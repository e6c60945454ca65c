#include "card/Secrets.h"

#include "card/CardKey.h"
#include "crypto/Kdf.h"
#include "crypto/Random.h"

#include <cstring>

namespace vcard {
namespace {

const char kCheckLabel[] = "check";
const char kWrapLabel[] = "wrap";

// The stored form of D, and the wrap key, from the PBKDF2 output D.
bool FromDerived(const Sm3Digest& d, uint8_t form, Sm3Digest* hash, Sm4Key* wrapKey) {
    if (form == kSecretLegacy) *hash = d;
    else if (!HmacSm3(d.data(), d.size(), kCheckLabel, sizeof kCheckLabel - 1, hash)) return false;
    if (!wrapKey) return true;
    Sm3Digest w;
    if (!HmacSm3(d.data(), d.size(), kWrapLabel, sizeof kWrapLabel - 1, &w)) return false;
    std::memcpy(wrapKey->data(), w.data(), wrapKey->size());
    Wipe(w.data(), w.size());
    return true;
}

}  // namespace

bool MakeSecretHash(const void* secret, size_t size, uint32_t iterations, SecretHash* out, Sm4Key* wrapKey) {
    SecretHash h;
    h.form = kSecretDerived;
    h.iterations = iterations;
    Sm3Digest d;
    bool ok = RandomBytes(h.salt.data(), h.salt.size()) &&
              Pbkdf2Sm3(secret, size, h.salt.data(), h.salt.size(), iterations, &d) &&
              FromDerived(d, h.form, &h.hash, wrapKey);
    Wipe(d.data(), d.size());
    if (ok) *out = h;
    return ok;
}

bool MakeSecretHash(const std::string& secret, uint32_t iterations, SecretHash* out, Sm4Key* wrapKey) {
    return MakeSecretHash(secret.data(), secret.size(), iterations, out, wrapKey);
}

bool SecretMatches(const SecretHash& stored, const void* candidate, size_t size, Sm4Key* wrapKey) {
    if (stored.iterations == 0 || stored.iterations > kMaxKdfIterations) return false;
    if (stored.form != kSecretLegacy && stored.form != kSecretDerived) return false;
    Sm3Digest d{}, h{};
    Sm4Key key{};
    bool ok = Pbkdf2Sm3(candidate, size, stored.salt.data(), stored.salt.size(), stored.iterations, &d) &&
              FromDerived(d, stored.form, &h, &key);
    Wipe(d.data(), d.size());
    uint8_t diff = ok ? 0 : 1;
    for (size_t i = 0; i < h.size(); ++i) diff |= uint8_t(h[i] ^ stored.hash[i]);
    if (diff == 0 && wrapKey) *wrapKey = key;
    Wipe(key.data(), key.size());
    return diff == 0;
}

bool SecretMatches(const SecretHash& stored, const std::string& candidate, Sm4Key* wrapKey) {
    return SecretMatches(stored, candidate.data(), candidate.size(), wrapKey);
}

PinVerdict CheckPin(PinState* pin, const std::string& candidate, Sm4Key* wrapKey) {
    if (pin->triesLeft == 0) return PinVerdict::kLocked;
    if (SecretMatches(pin->secret, candidate, wrapKey)) {
        pin->triesLeft = pin->maxTries;
        return PinVerdict::kOk;
    }
    if (--pin->triesLeft == 0) NewEpoch(pin);
    return PinVerdict::kWrong;  // triesLeft tells whether this try locked it
}

void NewEpoch(PinState* pin) {
    uint64_t e = 0;
    if (!RandomBytes(&e, sizeof e) || e == pin->epoch) e = pin->epoch + 1;
    pin->epoch = e;
}

bool SetPin(PinState* pin, const SecretHash& secret, const Sm4Key& wrapKey, const CardKey& cardKey,
            const std::string& label) {
    Bytes wrapped;
    if (!WrapCardKey(cardKey, wrapKey, label, &wrapped)) return false;
    pin->secret = secret;
    pin->wrappedCardKey = std::move(wrapped);
    if (pin->maxTries == 0) pin->maxTries = kDefaultPinTries;
    pin->triesLeft = pin->maxTries;
    NewEpoch(pin);
    return true;
}

void UnlockPin(PinState* pin) {
    pin->triesLeft = pin->maxTries;
    NewEpoch(pin);
}

}  // namespace vcard
