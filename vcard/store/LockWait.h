// How long a call waits for the card image's lock that another process holds:
// QUORVEX_CARD_LOCK_WAIT milliseconds (0 to 600000), 5000 when unset or not such a number.
// Read at every lock, so a changed setting takes effect at once.
#ifndef QUORVEX_VCARD_STORE_LOCKWAIT_H
#define QUORVEX_VCARD_STORE_LOCKWAIT_H

#include <string>

namespace vcard {

extern const char kLockWaitEnv[];
const long kDefaultLockWaitMs = 5000;
const long kMaxLockWaitMs = 600000;

long LockWaitMilliseconds();

// The failure text of a lock still held when the wait ended.
std::string LockTimeoutText(const std::string& lockPath, long waitedMs);

}  // namespace vcard

#endif
