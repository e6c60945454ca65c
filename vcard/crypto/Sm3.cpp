#include "crypto/Sm3.h"

#include "crypto/Gcrypt.h"

#include <cstring>

namespace vcard {

Sm3Digest Sm3(const void* data, size_t size) {
    // One call, no handle: opening one costs more than hashing a kilobyte.
    Sm3Digest d{};
    if (EnsureGcrypt()) gcry_md_hash_buffer(GCRY_MD_SM3, d.data(), data, size);
    return d;
}

Sm3Hasher::Sm3Hasher() {
    if (EnsureGcrypt()) gcry_md_open(&md_, GCRY_MD_SM3, 0);
}

Sm3Hasher::~Sm3Hasher() { gcry_md_close(md_); }

void Sm3Hasher::Update(const void* data, size_t size) {
    if (md_ && size) gcry_md_write(md_, data, size);
}

Sm3Digest Sm3Hasher::Final() {
    Sm3Digest d{};
    if (md_) {
        const unsigned char* p = gcry_md_read(md_, GCRY_MD_SM3);
        if (p) std::memcpy(d.data(), p, d.size());
        gcry_md_reset(md_);
    }
    return d;
}

}  // namespace vcard
