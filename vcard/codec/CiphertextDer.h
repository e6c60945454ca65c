// An SM2 ciphertext as DER in the C1C3C2 order of GM/T 0009:
// SEQUENCE { x INTEGER, y INTEGER, hash OCTET STRING (32 bytes), cipher OCTET STRING }.
#ifndef QUORVEX_VCARD_CODEC_CIPHERTEXTDER_H
#define QUORVEX_VCARD_CODEC_CIPHERTEXTDER_H

#include "crypto/Sm2.h"

namespace vcard {

Bytes EncodeCiphertextDer(const Sm2Ciphertext& c);
// False unless the bytes are exactly one such SEQUENCE with a 32-byte hash and a non-empty cipher.
bool ParseCiphertextDer(const Bytes& der, Sm2Ciphertext* c);

}  // namespace vcard

#endif
