/*
 * Makes, wraps, opens and replaces each application's random key, and seals the private scalars
 * under it. A key reaches a credential record in one of two ways. It is either an SM2 ciphertext
 * to the record's public key (WrapTo, opened by UnwrapFrom) or an SM4-GCM seal under the
 * credential's wrap key (SealTo, OpenSealed). OpenAppKey picks the way from the record's form and
 * the wrap's size. FinishKeys may replace the key, resealing each scalar through Reseal, and then
 * wraps the key to the records that Wrappers lists. Each seal's label carries a prefix for its
 * kind of value.
 */
#include "card/AppKeys.h"

#include "crypto/Random.h"

#include <cstring>

namespace vcard {

const char kPendingKeyLabel[] = "pending.sign";
const char kMasterKeyLabel[] = "master";

namespace {

// A format 3 wrap: the SM2 ciphertext of the key to the record's public key, C1 (x, y), C3, C2.
const size_t kWrapSize = 32 + 32 + 32 + sizeof(AppKey);

// The wrap is x, y, C3, then C2, which comes to 96 bytes plus the key size, or kWrapSize. A C2 of
// any other length is refused, so OpenAppKey's size test can still tell an SM2 wrap from an
// SM4-GCM one.
bool WrapTo(const AppKey& key, const SecretHash& record, Bytes* out) {
    Sm2Ciphertext c;
    if (!Sm2Encrypt(record.wrapPublic, key.data(), key.size(), &c) || c.cipher.size() != key.size()) return false;
    Bytes w;
    w.insert(w.end(), c.x.begin(), c.x.end());
    w.insert(w.end(), c.y.begin(), c.y.end());
    w.insert(w.end(), c.hash.begin(), c.hash.end());
    w.insert(w.end(), c.cipher.begin(), c.cipher.end());
    *out = std::move(w);
    return true;
}

bool SealTo(const AppKey& key, const CredentialKey& credential, const std::string& label, Bytes* out) {
    return Sm4GcmSeal(credential.wrapKey, "app-key:" + label, key.data(), key.size(), out);
}

bool OpenSealed(const Bytes& wrapped, const Sm4Key& wrapKey, const std::string& label, AppKey* out) {
    SecretBytes plain;
    if (!Sm4GcmOpen(wrapKey, label, wrapped, &plain.get()) || plain.get().size() != out->size()) return false;
    std::memcpy(out->data(), plain.get().data(), out->size());
    return true;
}

// Any size other than kWrapSize fails before the fixed offsets 32, 64 and 96 are used, so they
// stay inside the buffer.
bool UnwrapFrom(const Bytes& wrapped, const Sm2PrivateKey& unwrap, AppKey* out) {
    if (wrapped.size() != kWrapSize) return false;
    Sm2Ciphertext c;
    std::memcpy(c.x.data(), &wrapped[0], 32);
    std::memcpy(c.y.data(), &wrapped[32], 32);
    std::memcpy(c.hash.data(), &wrapped[64], 32);
    c.cipher.assign(wrapped.begin() + 96, wrapped.end());
    SecretBytes plain;
    if (!Sm2Decrypt(unwrap, c, &plain.get()) || plain.get().size() != out->size()) return false;
    std::memcpy(out->data(), plain.get().data(), out->size());
    return true;
}

// Wipes the referenced key when the scope ends, on every return path of FinishKeys, early failures
// included.
struct KeyWipe {
    AppKey& k;
    ~KeyWipe() { Wipe(k.data(), k.size()); }
};

// Moves one sealed scalar from the old key to the new one in place, under the same label.
bool Reseal(const AppKey& from, const AppKey& to, const std::string& label, Bytes* sealed) {
    Sm2PrivateKey d;
    return OpenScalar(from, label, *sealed, &d) && SealScalar(to, label, d, sealed);
}

}  // namespace

bool NewAppKey(AppKey* key) { return RandomBytes(key->data(), key->size()); }

bool SealScalar(const AppKey& key, const std::string& label, const Sm2PrivateKey& scalar, Bytes* out) {
    return Sm4GcmSeal(key, "scalar:" + label, scalar.d.data(), scalar.d.size(), out);
}

bool OpenScalar(const AppKey& key, const std::string& label, const Bytes& sealed, Sm2PrivateKey* out) {
    SecretBytes plain;
    if (!Sm4GcmOpen(key, "scalar:" + label, sealed, &plain.get()) || plain.get().size() != out->d.size())
        return false;
    std::memcpy(out->d.data(), plain.get().data(), out->d.size());
    return true;
}

// Indices are 0-based and labels 1-based: app 0 with admin gives "app1.admin".
std::string PinLabel(int app, bool admin) { return "app" + std::to_string(app + 1) + (admin ? ".admin" : ".user"); }
std::string SlotLabel(int app, bool sign) { return "app" + std::to_string(app + 1) + (sign ? ".sign" : ".enc"); }

// The returned pointers point into c and stay valid only while its records stay in place. Step
// one's record reuses application 1's user label.
std::vector<Wrapper> Wrappers(Card& c, int app) {
    Application& a = c.apps[app];
    std::vector<Wrapper> w{{&a.userPin.secret, &a.userPin.wrappedKey, PinLabel(app, false)},
                           {&a.adminPin.secret, &a.adminPin.wrappedKey, PinLabel(app, true)}};
    if (app == 0) {
        w.push_back({&c.masterKey, &c.masterWrappedKey, kMasterKeyLabel});
        if (c.hasStepOneUserPin) w.push_back({&c.stepOneUserPin, &c.stepOneWrappedKey, PinLabel(0, false)});
    }
    return w;
}

// Any record not of form 3 counts as old; the const_cast only lets Wrappers be reused, and nothing
// is written.
bool HasOldCredential(const Card& card, int app) {
    for (const Wrapper& w : Wrappers(const_cast<Card&>(card), app))
        if (w.secret->form != kSecretArgon2) return true;
    return false;
}

// For form 3, a wrap of exactly kWrapSize bytes is opened as SM2 and any other as SM4-GCM. For
// form 2, a wrap is opened under the "card-key:" prefix. Form 2 without a wrap, and form 1, fall
// through to the application's open key, which must be exactly key-sized.
bool OpenAppKey(const Card& card, int app, const SecretHash& secret, const Bytes& wrapped, const CredentialKey& key,
                const std::string& label, AppKey* out) {
    const Application& a = card.apps[app];
    switch (secret.form) {
    case kSecretArgon2:
        if (wrapped.size() == kWrapSize) return UnwrapFrom(wrapped, key.unwrap, out);
        return OpenSealed(wrapped, key.wrapKey, "app-key:" + label, out);
    case kSecretPbkdf2:
        if (!wrapped.empty()) return OpenSealed(wrapped, key.wrapKey, "card-key:" + label, out);
        break;
    case kSecretLegacy: break;
    default: return false;
    }
    if (a.openKey.get().size() != out->size()) return false;
    std::memcpy(out->data(), a.openKey.get().data(), out->size());
    return true;
}

bool FinishKeys(Card& c, int app, AppKey* key, bool renew, const std::vector<KnownCredential>& known) {
    Application& a = c.apps[app];
    bool all = false;
    // A new key is made only once no credential of an older form is left, and then only on
    // request, for a key still shared, or for a key still held open.
    if (!HasOldCredential(c, app) && (renew || a.keyShared || !a.openKey.get().empty())) {
        all = true;
        AppKey next;
        KeyWipe wipe{next};
        if (!NewAppKey(&next)) return false;
        if (a.sign.present && !Reseal(*key, next, SlotLabel(app, true), &a.sign.sealedKey)) return false;
        if (a.enc.present && !Reseal(*key, next, SlotLabel(app, false), &a.enc.sealedKey)) return false;
        // The pending key is sealed under application 1's key, so it moves together with that key.
        if (app == 0 && c.hasPendingKey && !Reseal(*key, next, kPendingKeyLabel, &c.sealedPendingKey)) return false;
        *key = next;
        Wipe(a.openKey.get());
        a.openKey.get().clear();
        a.keyShared = false;
        NewEpoch(&a.userPin);
    }
    for (const Wrapper& w : Wrappers(c, app)) {
        // Only form 3 records are wrapped. With a new key every one is wrapped again; otherwise
        // only those whose wrap is empty, such as a record SetPin just cleared.
        if (w.secret->form != kSecretArgon2 || (!all && !w.wrapped->empty())) continue;
        const CredentialKey* credential = nullptr;
        // Records are matched by address, so `known` must point into this very card; if two
        // entries match, the last one wins.
        for (const KnownCredential& k : known)
            if (k.secret == w.secret) credential = k.key;
        if (!(credential ? SealTo(*key, *credential, w.label, w.wrapped) : WrapTo(*key, *w.secret, w.wrapped)))
            return false;
    }
    return true;
}

bool OpenSlotKey(const KeySlot& slot, const AppKey& key, int app, bool sign, Sm2PrivateKey* out) {
    return slot.present && OpenScalar(key, SlotLabel(app, sign), slot.sealedKey, out);
}

bool OpenPendingKey(const Card& card, const AppKey& key, Sm2PrivateKey* out) {
    return card.hasPendingKey && OpenScalar(key, kPendingKeyLabel, card.sealedPendingKey, out);
}

}  // namespace vcard
