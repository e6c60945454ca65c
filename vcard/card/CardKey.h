// The card key: making it, wrapping it under a credential's key, and sealing the private
// scalars under it. Every sealed value carries a label naming its place in the card, so a value
// copied to another place doesn't open there.
#ifndef QUORVEX_VCARD_CARD_CARDKEY_H
#define QUORVEX_VCARD_CARD_CARDKEY_H

#include "card/Card.h"

#include <string>

namespace vcard {

bool NewCardKey(CardKey* key);
bool WrapCardKey(const CardKey& key, const Sm4Key& wrapKey, const std::string& label, Bytes* out);
// False if the wrap key, the label or the wrapped bytes are wrong.
bool UnwrapCardKey(const Bytes& wrapped, const Sm4Key& wrapKey, const std::string& label, CardKey* out);
bool SealScalar(const CardKey& key, const std::string& label, const Sm2PrivateKey& scalar, Bytes* out);
bool OpenScalar(const CardKey& key, const std::string& label, const Bytes& sealed, Sm2PrivateKey* out);

// Labels: "app1.user", "app2.admin", ... for PIN records (write step one wraps under the label of
// the record its PIN becomes), "app1.sign", "app2.enc", ... for key slots.
std::string PinLabel(int app, bool admin);
std::string SlotLabel(int app, bool sign);
extern const char kPendingKeyLabel[];
extern const char kMasterKeyLabel[];

// The card key, given a credential that matched: unwrapped from its record, or, in an image
// migrated from format 1, the open key.
bool OpenCardKey(const Card& card, const Bytes& wrapped, const Sm4Key& wrapKey, const std::string& label,
                 CardKey* out);

// In a migrated image: gives a credential that just matched (`secret` is its text) a record of
// its own (fresh salt, derived form) that wraps the card key, and drops the open key once every
// credential has one. Nothing to do (true) in any other image.
bool UpgradeCredential(Card& card, SecretHash* hash, Bytes* wrapped, const std::string& label, const void* secret,
                       size_t size, uint32_t kdfIterations);

// In a migrated image: drops the open key once every credential wraps the card key.
void DropOpenKeyWhenWrapped(Card& card);

// The private scalar of a slot, opened with the card key; false if absent or not opening.
bool OpenSlotKey(const KeySlot& slot, const CardKey& key, int app, bool sign, Sm2PrivateKey* out);
bool OpenPendingKey(const Card& card, const CardKey& key, Sm2PrivateKey* out);

}  // namespace vcard

#endif
