// The applications' keys: making one, wrapping it to a credential's record, sealing the private
// scalars under it, and replacing it. Every sealed scalar carries a label naming its place in the
// card, so a value copied to another place doesn't open there.
#ifndef QUORVEX_VCARD_CARD_APPKEYS_H
#define QUORVEX_VCARD_CARD_APPKEYS_H

#include "card/Card.h"
#include "card/Secrets.h"

#include <string>
#include <vector>

namespace vcard {

bool NewAppKey(AppKey* key);
bool SealScalar(const AppKey& key, const std::string& label, const Sm2PrivateKey& scalar, Bytes* out);
bool OpenScalar(const AppKey& key, const std::string& label, const Bytes& sealed, Sm2PrivateKey* out);

// Labels: "app1.user", "app2.admin", ... for PIN records (write step one's record carries the
// label of the record it becomes), "master", and "app1.sign", "app2.enc", ..., "pending.sign"
// for sealed scalars.
std::string PinLabel(int app, bool admin);
std::string SlotLabel(int app, bool sign);
extern const char kPendingKeyLabel[];
extern const char kMasterKeyLabel[];

// A credential record of an application and the application's key wrapped to it.
struct Wrapper {
    SecretHash* secret;
    Bytes* wrapped;
    std::string label;
};
// A record of the card being finished whose secret is at hand (just set or just matched), with
// what it gave: the key is wrapped to it with SM4-GCM instead of SM2.
struct KnownCredential {
    const SecretHash* secret;
    const CredentialKey* key;
};
// Application `app`'s credentials: its user and administrator PIN; for application 1 also the
// master key and, while step one waits, step one's user PIN.
std::vector<Wrapper> Wrappers(Card& card, int app);
// Whether a credential of `app` is still of image format 1 or 2 (a migrated image).
bool HasOldCredential(const Card& card, int app);

// The key of application `app`, given the record `secret` with its wrap and what a matching
// secret gave for it; a format 1 record gives the open key.
bool OpenAppKey(const Card& card, int app, const SecretHash& secret, const Bytes& wrapped, const CredentialKey& key,
                const std::string& label, AppKey* out);

// Ends every change of an application's credentials or keys (`key` is its key, opened): with
// `renew`, or once the application has no credential of an older format left while its key is
// still open or shared (a migrated image), the application gets a new key: its scalars (for
// application 1 also the pending key) are sealed anew under it, `key` becomes it and the user
// PIN gets a new epoch (so no session elsewhere keeps the old key) and the key is wrapped anew to
// every credential of format 3; otherwise only to those without a wrap (records just set). A
// record in `known` gets an SM4-GCM wrap, any other an SM2 one. False if libgcrypt fails or a
// scalar doesn't open (the card then half changed: the caller drops it).
bool FinishKeys(Card& card, int app, AppKey* key, bool renew, const std::vector<KnownCredential>& known = {});

// The private scalar of a slot, opened with its application's key; false if absent or not opening.
bool OpenSlotKey(const KeySlot& slot, const AppKey& key, int app, bool sign, Sm2PrivateKey* out);
bool OpenPendingKey(const Card& card, const AppKey& key, Sm2PrivateKey* out);

}  // namespace vcard

#endif
