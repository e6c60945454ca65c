// SM4 (GB/T 32907) through libgcrypt: ECB without padding for the key envelope, and GCM for
// what the card keeps sealed in its image.
#ifndef QUORVEX_VCARD_CRYPTO_SM4_H
#define QUORVEX_VCARD_CRYPTO_SM4_H

#include "base/Bytes.h"

#include <array>
#include <string>

namespace vcard {

using Sm4Key = std::array<uint8_t, 16>;

// Both fail (false) unless the input is a whole number of 16-byte blocks.
bool Sm4EcbEncrypt(const Sm4Key& key, const Bytes& in, Bytes* out);
bool Sm4EcbDecrypt(const Sm4Key& key, const Bytes& in, Bytes* out);

enum : size_t { kGcmNonceSize = 12, kGcmTagSize = 16, kGcmOverhead = kGcmNonceSize + kGcmTagSize };
// SM4-GCM with a random nonce: `out` = nonce (12) || ciphertext || tag (16); `label` is
// authenticated with it, so a sealed value moved to another place doesn't open there.
bool Sm4GcmSeal(const Sm4Key& key, const std::string& label, const uint8_t* plain, size_t size, Bytes* out);
// False if the key, the label or any byte is wrong; `plain` is then left as it was.
bool Sm4GcmOpen(const Sm4Key& key, const std::string& label, const Bytes& sealed, Bytes* plain);

}  // namespace vcard

#endif
