/*
 * Derives keys and MACs through libgcrypt with SM3 as the hash: PBKDF2 and HMAC in one call each,
 * Argon2id through an open, compute, final and close sequence on a KDF handle. Each function first
 * checks EnsureGcrypt, treats any nonzero libgcrypt return as failure and fills exactly the 32
 * bytes of an Sm3Digest.
 */
#include "crypto/Kdf.h"

#include "crypto/Gcrypt.h"

#include <cstring>

namespace vcard {

bool Pbkdf2Sm3(const void* secret, size_t secretSize, const uint8_t* salt, size_t saltSize, uint32_t iterations,
               Sm3Digest* out) {
    // An empty secret or zero iterations is refused before libgcrypt is reached.
    if (!EnsureGcrypt() || secretSize == 0 || iterations == 0) return false;
    return gcry_kdf_derive(secret, secretSize, GCRY_KDF_PBKDF2, GCRY_MD_SM3, salt, saltSize, iterations,
                           out->size(), out->data()) == 0;
}

bool Argon2id(const void* secret, size_t secretSize, const uint8_t* salt, size_t saltSize, uint32_t passes,
              uint32_t memoryKiB, Sm3Digest* out) {
    if (!EnsureGcrypt() || secretSize == 0 || passes == 0 || memoryKiB < 8) return false;
    // The order is output length, passes, memory in KiB and lanes, with lanes fixed at 1.
    const unsigned long params[4] = {(unsigned long)out->size(), passes, memoryKiB, 1};
    gcry_kdf_hd_t h = nullptr;
    if (gcry_kdf_open(&h, GCRY_KDF_ARGON2, GCRY_KDF_ARGON2ID, params, 4, secret, secretSize, salt, saltSize, nullptr,
                      0, nullptr, 0) != 0)
        return false;
    // Final can only read the result after compute succeeds; the handle is closed on both outcomes
    // once open succeeded.
    bool ok = gcry_kdf_compute(h, nullptr) == 0 && gcry_kdf_final(h, out->size(), out->data()) == 0;
    gcry_kdf_close(h);
    return ok;
}

bool HmacSm3(const void* key, size_t keySize, const void* data, size_t size, Sm3Digest* out) {
    if (!EnsureGcrypt()) return false;
    gcry_md_hd_t md = nullptr;
    // GCRY_MD_FLAG_SECURE places the keyed hash state in libgcrypt's secure memory.
    if (gcry_md_open(&md, GCRY_MD_SM3, GCRY_MD_FLAG_HMAC | GCRY_MD_FLAG_SECURE) != 0) return false;
    bool ok = gcry_md_setkey(md, key, keySize) == 0;
    if (ok) {
        gcry_md_write(md, data, size);
        const unsigned char* p = gcry_md_read(md, GCRY_MD_SM3);
        ok = p != nullptr;
        if (ok) std::memcpy(out->data(), p, out->size());
    }
    gcry_md_close(md);
    return ok;
}

}  // namespace vcard
