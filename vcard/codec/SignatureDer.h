// An SM2 signature as DER: SEQUENCE { r INTEGER, s INTEGER }.
#ifndef QUORVEX_VCARD_CODEC_SIGNATUREDER_H
#define QUORVEX_VCARD_CODEC_SIGNATUREDER_H

#include "crypto/Sm2.h"

namespace vcard {

Bytes EncodeSignatureDer(const Sm2Signature& sig);
// False unless the bytes are exactly one such SEQUENCE.
bool ParseSignatureDer(const Bytes& der, Sm2Signature* sig);

}  // namespace vcard

#endif
