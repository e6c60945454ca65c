// Random bytes for keys, salts and nonces.
#ifndef QUORVEX_VCARD_CRYPTO_RANDOM_H
#define QUORVEX_VCARD_CRYPTO_RANDOM_H

#include "base/Bytes.h"

namespace vcard {

// False only if libgcrypt is unusable.
bool RandomBytes(void* out, size_t size);
Bytes RandomBytes(size_t size);

}  // namespace vcard

#endif
