#include "crypto/Kdf.h"

#include "crypto/Gcrypt.h"

namespace vcard {

bool Pbkdf2Sm3(const void* secret, size_t secretSize, const uint8_t* salt, size_t saltSize, uint32_t iterations,
               Sm3Digest* out) {
    if (!EnsureGcrypt() || secretSize == 0 || iterations == 0) return false;
    return gcry_kdf_derive(secret, secretSize, GCRY_KDF_PBKDF2, GCRY_MD_SM3, salt, saltSize, iterations,
                           out->size(), out->data()) == 0;
}

}  // namespace vcard
