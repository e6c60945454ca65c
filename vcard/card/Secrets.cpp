/*
 * Hashes and checks secrets and keeps PIN state. The record's KDF stretches a secret to D. The
 * stored hash is D itself for form 1 and HMAC-SM3(D, "check") otherwise. The same D gives what
 * opens the wrap: for form 2 an SM4 key from "wrap", and for form 3 an SM4 key from "seal" plus an
 * SM2 key pair whose public part the record keeps. MakeSecretHash builds a form 3 record with a
 * fresh salt, SecretMatches derives D again and compares, and the PIN functions update tries and
 * epochs.
 */
#include "card/Secrets.h"

#include "crypto/Kdf.h"
#include "crypto/Random.h"

#include <cstring>

namespace vcard {
namespace {

const char kCheckLabel[] = "check";
const char kWrapLabel[] = "wrap";
const char kSealLabel[] = "seal";

// The key pair a format 3 record wraps to: d = HMAC-SM3(D, "wrap" || n) for the first n from 0
// that gives a valid scalar (1 <= d <= n - 2; all but about one in 2^32 are).
bool WrapKeyPair(const Sm3Digest& d, Sm2PrivateKey* key, Sm2PublicKey* pub) {
    // Only eight counters are tried. If none gives a valid scalar, the record can't be made or
    // opened.
    for (uint8_t n = 0; n < 8; ++n) {
        uint8_t label[sizeof kWrapLabel];
        std::memcpy(label, kWrapLabel, sizeof kWrapLabel - 1);
        // The label is "wrap" without its terminator, followed by the counter byte.
        label[sizeof kWrapLabel - 1] = n;
        if (!HmacSm3(d.data(), d.size(), label, sizeof label, &key->d)) return false;
        if (Sm2PublicFromPrivate(*key, pub)) return true;
    }
    return false;
}

// The stored check of D and, if asked, what opens the record's wrap.
bool FromDerived(const Sm3Digest& d, uint8_t form, Sm3Digest* hash, CredentialKey* key, Sm2PublicKey* pub) {
    if (form == kSecretLegacy) *hash = d;
    else if (!HmacSm3(d.data(), d.size(), kCheckLabel, sizeof kCheckLabel - 1, hash)) return false;
    if (form == kSecretArgon2) {
        // A plain check that wants no key skips the point multiplications.
        if (!key && !pub) return true;
        Sm2PrivateKey priv;
        Sm2PublicKey p;
        if (!WrapKeyPair(d, &priv, &p)) return false;
        if (key) {
            key->unwrap = priv;
            Sm3Digest w;
            if (!HmacSm3(d.data(), d.size(), kSealLabel, sizeof kSealLabel - 1, &w)) return false;
            // The SM4 key is the first key-sized bytes of the 32-byte HMAC.
            std::memcpy(key->wrapKey.data(), w.data(), key->wrapKey.size());
            Wipe(w.data(), w.size());
        }
        if (pub) *pub = p;
        return true;
    }
    // Form 1 wraps nothing, and form 2 fills only wrapKey, leaving unwrap as it was.
    if (!key || form != kSecretPbkdf2) return true;
    Sm3Digest w;
    if (!HmacSm3(d.data(), d.size(), kWrapLabel, sizeof kWrapLabel - 1, &w)) return false;
    std::memcpy(key->wrapKey.data(), w.data(), key->wrapKey.size());
    Wipe(w.data(), w.size());
    return true;
}

bool Derive(const SecretHash& s, const void* secret, size_t size, Sm3Digest* d) {
    if (s.form == kSecretArgon2) {
        // A stored cost outside these limits is refused before any KDF runs.
        if (s.cost.passes == 0 || s.cost.passes > kMaxKdfPasses || s.cost.memoryKiB < 8 ||
            s.cost.memoryKiB > kMaxKdfMemoryKiB)
            return false;
        return Argon2id(secret, size, s.salt.data(), s.salt.size(), s.cost.passes, s.cost.memoryKiB, d);
    }
    if (s.form != kSecretLegacy && s.form != kSecretPbkdf2) return false;
    if (s.iterations == 0 || s.iterations > kMaxKdfIterations) return false;
    return Pbkdf2Sm3(secret, size, s.salt.data(), s.salt.size(), s.iterations, d);
}

}  // namespace

bool IsFullCost(const SecretHash& secret) {
    return secret.form == kSecretArgon2 && secret.cost.passes >= kFullKdfCost.passes &&
           secret.cost.memoryKiB >= kFullKdfCost.memoryKiB;
}

bool MakeSecretHash(const void* secret, size_t size, const KdfCost& cost, SecretHash* out, CredentialKey* key) {
    SecretHash h;
    h.form = kSecretArgon2;
    h.cost = cost;
    Sm3Digest d;
    bool ok = RandomBytes(h.salt.data(), h.salt.size()) && Derive(h, secret, size, &d) &&
              FromDerived(d, h.form, &h.hash, key, &h.wrapPublic);
    Wipe(d.data(), d.size());
    if (ok) *out = h;
    return ok;
}

bool MakeSecretHash(const std::string& secret, const KdfCost& cost, SecretHash* out, CredentialKey* key) {
    return MakeSecretHash(secret.data(), secret.size(), cost, out, key);
}

bool SecretMatches(const SecretHash& stored, const void* candidate, size_t size, CredentialKey* key) {
    Sm3Digest d{}, h{};
    CredentialKey got;
    Sm2PublicKey pub;
    bool ok = Derive(stored, candidate, size, &d) &&
              FromDerived(d, stored.form, &h, key ? &got : nullptr, key && stored.form == kSecretArgon2 ? &pub : nullptr);
    Wipe(d.data(), d.size());
    // Every byte is compared with no early exit. A failed derivation starts diff at 1, so it fails
    // after the same loop.
    uint8_t diff = ok ? 0 : 1;
    for (size_t i = 0; i < h.size(); ++i) diff |= uint8_t(h[i] ^ stored.hash[i]);
    if (diff != 0) return false;
    if (key) {
        // For form 3 the public key derived again must also equal the record's, or no key is given
        // even though the hash matched.
        if (stored.form == kSecretArgon2 && pub != stored.wrapPublic) return false;
        key->wrapKey = got.wrapKey;
        key->unwrap = got.unwrap;
    }
    return true;
}

bool SecretMatches(const SecretHash& stored, const std::string& candidate, CredentialKey* key) {
    return SecretMatches(stored, candidate.data(), candidate.size(), key);
}

PinVerdict CheckPin(PinState* pin, const std::string& candidate, CredentialKey* key) {
    // A locked PIN is refused without running the KDF and without touching the count.
    if (pin->triesLeft == 0) return PinVerdict::kLocked;
    if (SecretMatches(pin->secret, candidate, key)) {
        pin->triesLeft = pin->maxTries;
        return PinVerdict::kOk;
    }
    // The try that locks the PIN also gets a new epoch, so sessions tied to the old one lapse.
    if (--pin->triesLeft == 0) NewEpoch(pin);
    return PinVerdict::kWrong;  // triesLeft tells whether this try locked it
}

void NewEpoch(PinState* pin) {
    uint64_t e = 0;
    // If random fails or repeats the old value, the epoch becomes old plus one (the maximum wraps
    // to 0), so it always changes.
    if (!RandomBytes(&e, sizeof e) || e == pin->epoch) e = pin->epoch + 1;
    pin->epoch = e;
}

void SetPin(PinState* pin, const SecretHash& secret) {
    pin->secret = secret;
    // The wrap is cleared, so the application key must be wrapped to the new record again, as
    // FinishKeys does for empty wraps.
    Wipe(pin->wrappedKey);
    pin->wrappedKey.clear();
    // A PIN with no limit set gets kDefaultPinTries, and the tries are then refilled to the limit.
    if (pin->maxTries == 0) pin->maxTries = kDefaultPinTries;
    pin->triesLeft = pin->maxTries;
    NewEpoch(pin);
}

void UnlockPin(PinState* pin) {
    pin->triesLeft = pin->maxTries;
    NewEpoch(pin);
}

}  // namespace vcard
