// Shared steps of the operations: running a change on the card with failures carried out of
// the transaction, PIN verdict messages, and the user-PIN gate of signing and decryption.
#ifndef QUORVEX_VCARD_API_CARDACCESS_H
#define QUORVEX_VCARD_API_CARDACCESS_H

#include "api/Args.h"
#include "api/Context.h"
#include "card/AppKeys.h"
#include "card/Secrets.h"

#include <functional>

namespace vcard {

// `change` returns true to write the card back; it may fail by setting `f`, and still ask
// for a write (a wrong PIN's lost try is written, the rest of the change is not).
// `committed` tells whether the transaction itself went through (read, and written if asked):
// only then may the session note a verified PIN.
bool UpdateCard(Context& ctx, const std::function<bool(Card&, Failure*)>& change, Failure* f,
                bool* committed = nullptr);
bool ReadCard(Context& ctx, Card* card, Failure* f);

// The failure for a PIN check that didn't pass; `admin` picks the administrator wording.
bool PinCheckFailed(PinVerdict verdict, const PinState& after, bool admin, Failure* f);

// Reads the card and refuses a locked user PIN of application index `app` (the lock message).
bool ReadCardWithUsableUserPin(Context& ctx, int app, Card* card, Failure* f);

// What runs once a user PIN is verified: the card as read and the application's key.
using PinGatedUse = std::function<bool(const Card&, const AppKey&, Failure*)>;

// Runs `use` on the card once the user PIN of the application is verified in this session,
// asking the PIN source for it if it isn't.
bool WithVerifiedUserPin(Context& ctx, int appType, const PinGatedUse& use, Failure* f);

// Checks the user PIN text `candidate` (wiped afterwards) of application index `app` in one card
// transaction that writes the verdict: a wrong PIN's lost try, or a right one's full tries. Only
// once that is written does a right PIN unwrap the application's key, count as verified and run `use`
// (if any): an image that can't be written tells nothing about the PIN, not even by timing.
bool CheckUserPin(Context& ctx, int app, std::string& candidate, const PinGatedUse& use, Failure* f);

// The key of application index `app`, given a credential record that just matched and what it
// gave; a damaged-image failure if it doesn't open.
bool OpenAppKeyOrFail(const Card& card, int app, const SecretHash& secret, const Bytes& wrapped,
                      const CredentialKey& key, const std::string& label, AppKey* out, Failure* f);

// After the credential `record` of application `app` matched (`secret` its text, `matched` what
// it gave): a record of an older format gets one of format 3 at `cost` (and no wrap yet); then
// FinishKeys (`renew` as there) with this record and `known` at hand. On failure sets `f`.
bool UpgradeAndFinish(Card& card, int app, SecretHash* record, const CredentialKey& matched, const std::string& secret,
                      const KdfCost& cost, bool renew, AppKey* key, Failure* f,
                      std::vector<KnownCredential> known = {});

}  // namespace vcard

#endif
