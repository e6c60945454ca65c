// The encryption-key envelope (GM/T 0016 ENVELOPEDKEYBLOB), 388 bytes, little-endian words:
//   Version = 1, SymmAlgID = 0x401 (SM4-ECB), Bits = 256,
//   EncryptedPriKey[64]  the 32-byte SM4-ECB ciphertext of d, right-aligned (the rest zero),
//   PubKey { BitLen = 256, X[64], Y[64] }            32-byte values right-aligned,
//   CipherBlob { X[64], Y[64], HASH[32], CipherLen = 16, Cipher[16] }
//                        the SM4 session key, SM2-encrypted to the card's pending signature key.
#ifndef QUORVEX_VCARD_CODEC_ENVELOPE_H
#define QUORVEX_VCARD_CODEC_ENVELOPE_H

#include "crypto/Sm2.h"

namespace vcard {

enum : size_t { kEnvelopeSize = 388 };

struct Envelope {
    Bytes encryptedPrivateKey;  // 32 bytes
    Sm2PublicKey publicKey;
    Sm2Ciphertext sessionKey;   // cipher is 16 bytes
};

// False unless every fixed field has its value and every padding byte is zero.
bool ParseEnvelope(const Bytes& blob, Envelope* env);
// The inverse, for tests and tools that make envelopes.
Bytes EncodeEnvelope(const Envelope& env);

}  // namespace vcard

#endif
