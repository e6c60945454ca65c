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

// A user PIN counts as verified while the card still holds the very PIN record that was
// verified: a change, reset or personalization (here or in another process) ends it.
class Session {
public:
    bool IsVerified(int appIndex, const PinState& pin) const {
        return verified_[appIndex] && pin.triesLeft > 0 && against_[appIndex] == pin.secret;
    }
    void SetVerified(int appIndex, const PinState& pin) {
        verified_[appIndex] = true;
        against_[appIndex] = pin.secret;
    }
    void Clear(int appIndex) { verified_[appIndex] = false; }
private:
    std::array<bool, kAppCount> verified_{};
    std::array<SecretHash, kAppCount> against_{};
};

struct Context {
    CardStore& store;
    PinSource& pins;
    Session& session;
};

}  // namespace vcard

#endif
