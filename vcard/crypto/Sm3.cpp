#include "crypto/Sm3.h"

#include "crypto/Gcrypt.h"

#include <cstring>

namespace vcard {

// Through a handle rather than gcry_md_hash_buffer, which has no way to report a failure.
bool Sm3(const void* data, size_t size, Sm3Digest* out) {
    Sm3Hasher h;
    h.Update(data, size);
    return h.Final(out);
}

Sm3Hasher::Sm3Hasher() {
    if (EnsureGcrypt() && gcry_md_open(&md_, GCRY_MD_SM3, 0) != 0) md_ = nullptr;
}

Sm3Hasher::~Sm3Hasher() { gcry_md_close(md_); }

void Sm3Hasher::Update(const void* data, size_t size) {
    if (md_ && size) gcry_md_write(md_, data, size);
}

bool Sm3Hasher::Final(Sm3Digest* out) {
    if (!md_) return false;
    const unsigned char* p = gcry_md_read(md_, GCRY_MD_SM3);
    if (p) std::memcpy(out->data(), p, out->size());
    gcry_md_reset(md_);
    return p != nullptr;
}

}  // namespace vcard
