/*
 * Parses the lock wait from the environment at each call and words its timeout.
 */
#include "store/LockWait.h"

#include "base/Env.h"

namespace vcard {

const char kLockWaitEnv[] = "QUORVEX_CARD_LOCK_WAIT";

long LockWaitMilliseconds() {
    std::string v;
    // At most six digits, so ms stays below 1000000 and never overflows.
    if (!GetEnv(kLockWaitEnv, &v) || v.empty() || v.size() > 6) return kDefaultLockWaitMs;
    long ms = 0;
    for (char c : v) {
        if (c < '0' || c > '9') return kDefaultLockWaitMs;
        ms = ms * 10 + (c - '0');
    }
    // So 700000 gives 5000, not the 600000 cap.
    return ms > kMaxLockWaitMs ? kDefaultLockWaitMs : ms;
}

std::string LockTimeoutText(const std::string& lockPath, long waitedMs) {
    return "the lock file " + lockPath + " is held by another process; gave up after " + std::to_string(waitedMs) +
           " ms";
}

}  // namespace vcard
