// The platform's seal over the card image: on Windows the image's body is protected with DPAPI
// for the current user (CryptProtectData), so a copied image opens on no other account or
// machine and an edited one not at all; elsewhere the owner-only file is the protection and
// there is no seal.
#ifndef QUORVEX_VCARD_STORE_IMAGESEAL_H
#define QUORVEX_VCARD_STORE_IMAGESEAL_H

#include "base/Bytes.h"

#include <cstdint>

namespace vcard {

enum : uint32_t { kSealNone = 0, kSealUser = 1 };

// The seal this build puts on every image it writes and expects on every image it reads.
uint32_t PlatformSeal();
// False where the platform has no seal or the system refuses.
bool SealForUser(const Bytes& plain, Bytes* sealed);
// False unless `sealed` was sealed for this user on this machine and is unchanged.
bool UnsealForUser(const Bytes& sealed, Bytes* plain);

}  // namespace vcard

#endif
