/*
 * Fills buffers from libgcrypt's strong generator; the Bytes form returns an empty vector when
 * libgcrypt is unusable.
 */
#include "crypto/Random.h"

#include "crypto/Gcrypt.h"

namespace vcard {

bool RandomBytes(void* out, size_t size) {
    if (!EnsureGcrypt()) return false;
    gcry_randomize(out, size, GCRY_STRONG_RANDOM);
    return true;
}

Bytes RandomBytes(size_t size) {
    Bytes b(size);
    if (!RandomBytes(b.data(), b.size())) b.clear();
    return b;
}

}  // namespace vcard
