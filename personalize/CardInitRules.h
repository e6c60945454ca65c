// Window-free rules of the personalization window: the index -> application type code rule.
// Its buffer sizes and read capacities are the driver interface's (SSCardDriver.h). Built
// natively and tested there.
#ifndef QUORVEX_CARDINIT_CARDINITRULES_H
#define QUORVEX_CARDINIT_CARDINITRULES_H

#include <cstdint>

#include "SSCardDriver.h"

namespace cardinit {

// Verify, change and reset PIN take the application type from a list's selected index:
// the second item is the local application, anything else (the first item, or -1 when
// nothing is selected) the social-security one.
constexpr std::int32_t AppTypeCode(int selectedIndex) {
    return selectedIndex == 1 ? kAppLocal : kAppSocialSecurity;
}

// The reads fit their buffers (the capacities are the driver interface's).
static_assert(kPinReadCap <= kPinBufferSize && kGetPublicKeyPinReadCap <= kPinBufferSize, "PIN read");
static_assert(kMasterKeyReadCap <= kMasterKeyBufferSize, "master-key read");
static_assert(kCertReadCap <= kCertBufferSize && kEncKeyReadCap <= kEncKeyBufferSize, "certificate/key read");

}  // namespace cardinit

#endif
