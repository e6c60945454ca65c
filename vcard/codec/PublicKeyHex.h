// An SM2 public key as the 128 hexadecimal digits X || Y that PKI_GetPublicKey answers with (and
// the runner reads back): upper case when written, either case when read.
#ifndef QUORVEX_VCARD_CODEC_PUBLICKEYHEX_H
#define QUORVEX_VCARD_CODEC_PUBLICKEYHEX_H

#include "crypto/Sm2.h"

#include <string>

namespace vcard {

std::string PublicKeyHex(const Sm2PublicKey& pub);
// False unless `hex` is 128 digits naming a point of sm2p256v1.
bool PublicKeyFromHex(const std::string& hex, Sm2PublicKey* pub);

}  // namespace vcard

#endif
