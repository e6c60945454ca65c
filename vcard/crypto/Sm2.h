// SM2 (GB/T 32918) on the curve sm2p256v1 through libgcrypt: keys, signatures with
// e = SM3(Z || M) and the default user ID, and public-key encryption (C1, C3, C2).
#ifndef QUORVEX_VCARD_CRYPTO_SM2_H
#define QUORVEX_VCARD_CRYPTO_SM2_H

#include "base/Bytes.h"
#include "crypto/Sm3.h"

#include <array>

namespace vcard {

using Sm2Scalar = std::array<uint8_t, 32>;

struct Sm2PublicKey {
    Sm2Scalar x{};
    Sm2Scalar y{};
    bool operator==(const Sm2PublicKey& o) const { return x == o.x && y == o.y; }
    bool operator!=(const Sm2PublicKey& o) const { return !(*this == o); }
};

struct Sm2PrivateKey {
    Sm2Scalar d{};
    Sm2PrivateKey() = default;
    Sm2PrivateKey(const Sm2PrivateKey&) = default;
    Sm2PrivateKey& operator=(const Sm2PrivateKey&) = default;
    ~Sm2PrivateKey() { Wipe(d.data(), d.size()); }
};

struct Sm2Signature {
    Sm2Scalar r{};
    Sm2Scalar s{};
};

struct Sm2Ciphertext {
    Sm2Scalar x{};     // C1
    Sm2Scalar y{};
    Sm3Digest hash{};  // C3 = SM3(x2 || M || y2)
    Bytes cipher;      // C2, as long as the message
};

// The default signer ID of GM/T 0009.
extern const char kSm2DefaultId[];

// The public key d*G of a private key; false unless 1 <= d <= n - 2.
bool Sm2PublicFromPrivate(const Sm2PrivateKey& key, Sm2PublicKey* pub);
// True if the point is on the curve (and so not the point at infinity).
bool Sm2IsValidPublicKey(const Sm2PublicKey& pub);
bool Sm2GenerateKey(Sm2PrivateKey* key, Sm2PublicKey* pub);

// e = SM3(Z || M), Z = SM3(ENTL || ID || a || b || xG || yG || xA || yA) with the default ID;
// false if SM3 fails.
bool Sm2SignatureDigest(const Sm2PublicKey& pub, const void* message, size_t size, Sm3Digest* e);

// Deterministic nonce (RFC 6979 with SM3): the signature is an ordinary SM2 signature.
bool Sm2Sign(const Sm2PrivateKey& key, const Sm2PublicKey& pub, const void* message, size_t size,
             Sm2Signature* sig);
bool Sm2Verify(const Sm2PublicKey& pub, const void* message, size_t size, const Sm2Signature& sig);

// GM/T 0003.4 encryption with a random k; an empty message is refused (false).
bool Sm2Encrypt(const Sm2PublicKey& pub, const void* message, size_t size, Sm2Ciphertext* out);
// The same with a given k in [1, n - 1], for known-answer tests.
bool Sm2EncryptWithNonce(const Sm2PublicKey& pub, const void* message, size_t size, const Sm2Scalar& k,
                         Sm2Ciphertext* out);
// False if C1 is not on the curve or C3 does not match.
bool Sm2Decrypt(const Sm2PrivateKey& key, const Sm2Ciphertext& in, Bytes* plain);

}  // namespace vcard

#endif
