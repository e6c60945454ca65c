// SM4 in ECB mode without padding (GB/T 32907), through libgcrypt.
#ifndef QUORVEX_VCARD_CRYPTO_SM4_H
#define QUORVEX_VCARD_CRYPTO_SM4_H

#include "base/Bytes.h"

#include <array>

namespace vcard {

using Sm4Key = std::array<uint8_t, 16>;

// Both fail (false) unless the input is a whole number of 16-byte blocks.
bool Sm4EcbEncrypt(const Sm4Key& key, const Bytes& in, Bytes* out);
bool Sm4EcbDecrypt(const Sm4Key& key, const Bytes& in, Bytes* out);

}  // namespace vcard

#endif
