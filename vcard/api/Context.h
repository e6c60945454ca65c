// What every operation works with: the card store, where PINs come from, and what this
// process has verified since the library was loaded.
#ifndef QUORVEX_VCARD_API_CONTEXT_H
#define QUORVEX_VCARD_API_CONTEXT_H

#include "card/Card.h"
#include "store/CardStore.h"

#include <array>
#include <string>

namespace vcard {

class PinSource {
public:
    enum class Answer { kGiven, kCancelled, kUnavailable };
    virtual ~PinSource() = default;
    // The user PIN of the application (1 or 2).
    virtual Answer AskPin(int appType, std::string* pin) = 0;
    // The current and the new user PIN of the application, for a change.
    virtual Answer AskPinChange(int appType, std::string* oldPin, std::string* newPin) = 0;
};

// A user PIN counts as verified while the card's PIN record still has the epoch it had when it
// was verified: a change, reset, lock, unlock or personalization (here or in another process)
// gives it a new random epoch and ends the verification, and so does a new key of the
// application. The session keeps, for a verified application only, that application's key as
// the PIN unwrapped it (never the PIN), for the operations it gates; it opens nothing of the
// other application.
class Session {
public:
    bool IsVerified(int appIndex, const PinState& pin) const {
        return verified_[appIndex] && pin.triesLeft > 0 && epoch_[appIndex] == pin.epoch;
    }
    void SetVerified(int appIndex, const PinState& pin, const AppKey& key) {
        verified_[appIndex] = true;
        epoch_[appIndex] = pin.epoch;
        key_[appIndex] = key;
    }
    const AppKey& appKey(int appIndex) const { return key_[appIndex]; }
    void Clear(int appIndex) {
        verified_[appIndex] = false;
        epoch_[appIndex] = 0;
        Wipe(key_[appIndex].data(), key_[appIndex].size());
    }
    ~Session() {
        for (int app = 0; app < kAppCount; ++app) Clear(app);
    }
private:
    std::array<bool, kAppCount> verified_{};
    std::array<uint64_t, kAppCount> epoch_{};
    std::array<AppKey, kAppCount> key_{};
};

struct Context {
    CardStore& store;
    PinSource& pins;
    Session& session;
};

}  // namespace vcard

#endif
