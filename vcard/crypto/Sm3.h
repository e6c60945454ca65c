// SM3 hashing (GB/T 32905) through libgcrypt.
#ifndef QUORVEX_VCARD_CRYPTO_SM3_H
#define QUORVEX_VCARD_CRYPTO_SM3_H

#include <array>
#include <cstddef>
#include <cstdint>

struct gcry_md_handle;

namespace vcard {

using Sm3Digest = std::array<uint8_t, 32>;

// False (and `out` untouched) when libgcrypt can't hash: callers fail rather than use zeros.
bool Sm3(const void* data, size_t size, Sm3Digest* out);

// Incremental SM3, for hashes over several pieces (Z of SM2, the card image checksum).
class Sm3Hasher {
public:
    Sm3Hasher();
    ~Sm3Hasher();
    Sm3Hasher(const Sm3Hasher&) = delete;
    Sm3Hasher& operator=(const Sm3Hasher&) = delete;
    void Update(const void* data, size_t size);
    // The digest of everything given since construction or the last Final; false if libgcrypt
    // could not open the hash.
    bool Final(Sm3Digest* out);
private:
    ::gcry_md_handle* md_ = nullptr;
};

}  // namespace vcard

#endif
