// Argon2id (how the card image keeps PINs and the master key), PBKDF2 with HMAC-SM3 (how images
// of formats 1 and 2 kept them, and the export passphrase), and HMAC-SM3 itself.
#ifndef QUORVEX_VCARD_CRYPTO_KDF_H
#define QUORVEX_VCARD_CRYPTO_KDF_H

#include "crypto/Sm3.h"

#include <cstdint>

namespace vcard {

bool Pbkdf2Sm3(const void* secret, size_t secretSize, const uint8_t* salt, size_t saltSize, uint32_t iterations,
               Sm3Digest* out);
// Argon2id (RFC 9106) with one lane: `passes` passes over `memoryKiB` KiB (at least 8), 32 bytes out.
// False if libgcrypt fails (also when the memory can't be had).
bool Argon2id(const void* secret, size_t secretSize, const uint8_t* salt, size_t saltSize, uint32_t passes,
              uint32_t memoryKiB, Sm3Digest* out);
// HMAC-SM3 of `data` under `key`.
bool HmacSm3(const void* key, size_t keySize, const void* data, size_t size, Sm3Digest* out);

}  // namespace vcard

#endif
