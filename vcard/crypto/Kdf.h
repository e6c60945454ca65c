// PBKDF2 with HMAC-SM3 (how the card image keeps PINs and the master key), and HMAC-SM3 itself.
#ifndef QUORVEX_VCARD_CRYPTO_KDF_H
#define QUORVEX_VCARD_CRYPTO_KDF_H

#include "crypto/Sm3.h"

#include <cstdint>

namespace vcard {

bool Pbkdf2Sm3(const void* secret, size_t secretSize, const uint8_t* salt, size_t saltSize, uint32_t iterations,
               Sm3Digest* out);
// HMAC-SM3 of `data` under `key`.
bool HmacSm3(const void* key, size_t keySize, const void* data, size_t size, Sm3Digest* out);

}  // namespace vcard

#endif
