// PBKDF2 with HMAC-SM3: how the card image keeps PINs and the master key.
#ifndef QUORVEX_VCARD_CRYPTO_KDF_H
#define QUORVEX_VCARD_CRYPTO_KDF_H

#include "crypto/Sm3.h"

#include <cstdint>

namespace vcard {

bool Pbkdf2Sm3(const void* secret, size_t secretSize, const uint8_t* salt, size_t saltSize, uint32_t iterations,
               Sm3Digest* out);

}  // namespace vcard

#endif
