/*
 * Wraps the card key under credential wrap keys and seals scalars under the card key, each with a
 * label prefix for its kind. In a migrated image the card key also lies open in the card.
 * OpenCardKey falls back to that open key for a record without a wrap. UpgradeCredential gives a
 * matched credential a derived record that wraps the key, and DropOpenKeyWhenWrapped wipes the
 * open key once AllWrapped holds.
 */
#include "card/CardKey.h"

#include "card/Secrets.h"
#include "crypto/Random.h"

#include <cstring>

namespace vcard {

const char kPendingKeyLabel[] = "pending.sign";
const char kMasterKeyLabel[] = "master";

namespace {

// True only when both PINs of both applications and the master key are of the derived form with a
// non-empty wrap, and step one's record, if present, has a wrap too.
bool AllWrapped(const Card& c) {
    for (const Application& app : c.apps) {
        if (app.userPin.wrappedCardKey.empty() || app.adminPin.wrappedCardKey.empty()) return false;
        if (app.userPin.secret.form != kSecretDerived || app.adminPin.secret.form != kSecretDerived) return false;
    }
    if (c.masterWrappedCardKey.empty() || c.masterKey.form != kSecretDerived) return false;
    return !c.hasStepOneUserPin || !c.stepOneWrappedCardKey.empty();
}

}  // namespace

bool NewCardKey(CardKey* key) { return RandomBytes(key->data(), key->size()); }

bool WrapCardKey(const CardKey& key, const Sm4Key& wrapKey, const std::string& label, Bytes* out) {
    return Sm4GcmSeal(wrapKey, "card-key:" + label, key.data(), key.size(), out);
}

bool UnwrapCardKey(const Bytes& wrapped, const Sm4Key& wrapKey, const std::string& label, CardKey* out) {
    SecretBytes plain;
    if (!Sm4GcmOpen(wrapKey, "card-key:" + label, wrapped, &plain.get()) || plain.get().size() != out->size())
        return false;
    std::memcpy(out->data(), plain.get().data(), out->size());
    return true;
}

bool SealScalar(const CardKey& key, const std::string& label, const Sm2PrivateKey& scalar, Bytes* out) {
    return Sm4GcmSeal(key, "scalar:" + label, scalar.d.data(), scalar.d.size(), out);
}

bool OpenScalar(const CardKey& key, const std::string& label, const Bytes& sealed, Sm2PrivateKey* out) {
    SecretBytes plain;
    if (!Sm4GcmOpen(key, "scalar:" + label, sealed, &plain.get()) || plain.get().size() != out->d.size())
        return false;
    std::memcpy(out->d.data(), plain.get().data(), out->d.size());
    return true;
}

std::string PinLabel(int app, bool admin) { return "app" + std::to_string(app + 1) + (admin ? ".admin" : ".user"); }
std::string SlotLabel(int app, bool sign) { return "app" + std::to_string(app + 1) + (sign ? ".sign" : ".enc"); }

bool OpenCardKey(const Card& card, const Bytes& wrapped, const Sm4Key& wrapKey, const std::string& label,
                 CardKey* out) {
    // A non-empty wrap is always unwrapped, even while the open key exists. The open key is used
    // only for an empty wrap, and only if it is exactly key-sized.
    if (!wrapped.empty()) return UnwrapCardKey(wrapped, wrapKey, label, out);
    if (card.openCardKey.size() != out->size()) return false;
    std::memcpy(out->data(), card.openCardKey.data(), out->size());
    return true;
}

bool UpgradeCredential(Card& card, SecretHash* hash, Bytes* wrapped, const std::string& label, const void* secret,
                       size_t size, uint32_t kdfIterations) {
    // An open key that is not card-key-sized means the image is not migrated, so there is nothing
    // to upgrade and the call succeeds.
    if (card.openCardKey.size() != sizeof(CardKey)) return true;
    // A record already derived and wrapping is kept as it is. Either way the open key may now be
    // droppable.
    if (hash->form != kSecretDerived || wrapped->empty()) {
        CardKey key;
        std::memcpy(key.data(), card.openCardKey.data(), key.size());
        SecretHash fresh;
        Sm4Key wrapKey;
        Bytes w;
        // The new record and wrap are built aside and replace the old ones only when both steps
        // succeed, so a failure leaves the old record usable.
        bool ok = MakeSecretHash(secret, size, kdfIterations, &fresh, &wrapKey) && WrapCardKey(key, wrapKey, label, &w);
        // Both keys are wiped before the result is checked, so the failure path wipes them too.
        Wipe(key.data(), key.size());
        Wipe(wrapKey.data(), wrapKey.size());
        if (!ok) return false;
        *hash = fresh;
        *wrapped = std::move(w);
    }
    DropOpenKeyWhenWrapped(card);
    return true;
}

void DropOpenKeyWhenWrapped(Card& card) {
    if (card.openCardKey.empty() || !AllWrapped(card)) return;
    Wipe(card.openCardKey);
    card.openCardKey.clear();
}

bool OpenSlotKey(const KeySlot& slot, const CardKey& key, int app, bool sign, Sm2PrivateKey* out) {
    return slot.present && OpenScalar(key, SlotLabel(app, sign), slot.sealedKey, out);
}

bool OpenPendingKey(const Card& card, const CardKey& key, Sm2PrivateKey* out) {
    return card.hasPendingKey && OpenScalar(key, kPendingKeyLabel, card.sealedPendingKey, out);
}

}  // namespace vcard
