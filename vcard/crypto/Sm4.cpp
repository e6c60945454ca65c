/*
 * Wraps libgcrypt's SM4 in ECB and GCM modes, opening a cipher handle for each call and closing it
 * before return. Both ECB directions go through one helper that accepts only whole 16-byte blocks.
 * Sealing writes nonce || ciphertext || tag with the label authenticated as associated data, and
 * opening reads that layout back and replaces its output only when the tag checks.
 */
#include "crypto/Sm4.h"

#include "crypto/Gcrypt.h"

namespace vcard {
namespace {

bool Sm4Ecb(const Sm4Key& key, const Bytes& in, Bytes* out, bool encrypt) {
    // Empty input is refused as well: 20 bytes fails, and 32 bytes is two blocks.
    if (!EnsureGcrypt() || in.empty() || in.size() % 16 != 0) return false;
    gcry_cipher_hd_t hd = nullptr;
    if (gcry_cipher_open(&hd, GCRY_CIPHER_SM4, GCRY_CIPHER_MODE_ECB, 0) != 0) return false;
    Bytes result(in.size());
    bool ok = gcry_cipher_setkey(hd, key.data(), key.size()) == 0 &&
              (encrypt ? gcry_cipher_encrypt(hd, result.data(), result.size(), in.data(), in.size())
                       : gcry_cipher_decrypt(hd, result.data(), result.size(), in.data(), in.size())) == 0;
    gcry_cipher_close(hd);
    if (!ok) {
        Wipe(result);
        return false;
    }
    // The output is replaced only on success, and its old contents are wiped first.
    Wipe(*out);
    *out = std::move(result);
    return true;
}

}  // namespace

bool Sm4GcmSeal(const Sm4Key& key, const std::string& label, const uint8_t* plain, size_t size, Bytes* out) {
    if (!EnsureGcrypt()) return false;
    gcry_cipher_hd_t hd = nullptr;
    if (gcry_cipher_open(&hd, GCRY_CIPHER_SM4, GCRY_CIPHER_MODE_GCM, 0) != 0) return false;
    Bytes result(kGcmNonceSize + size + kGcmTagSize);
    // A fresh random 12-byte nonce leads every sealed value, so the same plaintext sealed twice
    // gives different bytes.
    gcry_randomize(result.data(), kGcmNonceSize, GCRY_STRONG_RANDOM);
    bool ok = gcry_cipher_setkey(hd, key.data(), key.size()) == 0 &&
              gcry_cipher_setiv(hd, result.data(), kGcmNonceSize) == 0 &&
              gcry_cipher_authenticate(hd, label.data(), label.size()) == 0 &&
              (size == 0 || gcry_cipher_encrypt(hd, result.data() + kGcmNonceSize, size, plain, size) == 0) &&
              gcry_cipher_gettag(hd, result.data() + kGcmNonceSize + size, kGcmTagSize) == 0;
    gcry_cipher_close(hd);
    if (!ok) return false;
    *out = std::move(result);
    return true;
}

bool Sm4GcmOpen(const Sm4Key& key, const std::string& label, const Bytes& sealed, Bytes* plain) {
    // The shortest valid input is 28 bytes, which opens to an empty plaintext.
    if (!EnsureGcrypt() || sealed.size() < kGcmOverhead) return false;
    const size_t size = sealed.size() - kGcmOverhead;
    gcry_cipher_hd_t hd = nullptr;
    if (gcry_cipher_open(&hd, GCRY_CIPHER_SM4, GCRY_CIPHER_MODE_GCM, 0) != 0) return false;
    Bytes result(size);
    bool ok = gcry_cipher_setkey(hd, key.data(), key.size()) == 0 &&
              gcry_cipher_setiv(hd, sealed.data(), kGcmNonceSize) == 0 &&
              gcry_cipher_authenticate(hd, label.data(), label.size()) == 0 &&
              (size == 0 || gcry_cipher_decrypt(hd, result.data(), size, sealed.data() + kGcmNonceSize, size) == 0) &&
              gcry_cipher_checktag(hd, sealed.data() + kGcmNonceSize + size, kGcmTagSize) == 0;
    gcry_cipher_close(hd);
    if (!ok) {
        Wipe(result);
        return false;
    }
    Wipe(*plain);
    *plain = std::move(result);
    return true;
}

bool Sm4EcbEncrypt(const Sm4Key& key, const Bytes& in, Bytes* out) { return Sm4Ecb(key, in, out, true); }
bool Sm4EcbDecrypt(const Sm4Key& key, const Bytes& in, Bytes* out) { return Sm4Ecb(key, in, out, false); }

}  // namespace vcard
