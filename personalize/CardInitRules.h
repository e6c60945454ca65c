// Window-free rules of the personalization window: the index -> application type code rule
// and the buffer sizes and read capacities of its operations. Built natively and tested there.
#ifndef QUORVEX_PERSONALIZE_CARDINITRULES_H
#define QUORVEX_PERSONALIZE_CARDINITRULES_H

#include <cstdint>

#include "SSCardDriver.h"

namespace personalize {

// Verify, change and reset PIN take the application type from a list's selected index:
// the second item is the local application, anything else (the first item, or -1 when
// nothing is selected) the social-security one.
constexpr std::int32_t AppTypeCode(int selectedIndex) {
    return selectedIndex == 1 ? kAppLocal : kAppSocialSecurity;
}

// Buffer sizes. The PIN and master-key buffers are larger than their reads can fill; the
// bytes behind the text stay zero.
constexpr int kPinBufferSize = 32;
constexpr int kMasterKeyBufferSize = 64;
constexpr int kCertBufferSize = 2048;
constexpr int kEncKeyBufferSize = 1024;

// Bounded-read capacities, NUL included.
constexpr int kPinReadCap = 17;               // 16 bytes of PIN
constexpr int kGetPublicKeyPinReadCap = 16;   // get public key reads one byte less
constexpr int kMasterKeyReadCap = 33;         // 32 hexadecimal digits
constexpr int kCertReadCap = 2048;
constexpr int kEncKeyReadCap = 1024;

static_assert(kPinReadCap <= kPinBufferSize && kGetPublicKeyPinReadCap <= kPinBufferSize, "PIN read");
static_assert(kMasterKeyReadCap <= kMasterKeyBufferSize, "master-key read");
static_assert(kCertReadCap <= kCertBufferSize && kEncKeyReadCap <= kEncKeyBufferSize, "certificate/key read");

}  // namespace personalize

#endif
