// The card image file, format 2:
//   magic "QVXCARD\x1A" (8 bytes), format version (u32 LE, 2), seal (u32 LE: 0 none, 1 DPAPI for
//   the current user), body length (u32 LE), body, SM3 of everything before it (32 bytes).
// The body is the payload, or on Windows the payload sealed with DPAPI. The payload is the Card
// in a fixed order of little-endian fields and length-prefixed byte strings; private scalars
// only sealed under the card key. Format 1 (no seal, scalars in clear) is still read, as a card
// whose card key is open until its PINs are presented; writing always gives format 2.
// A file that doesn't start with the magic is foreign; a wrong length, checksum, seal or field
// is damage.
#ifndef QUORVEX_VCARD_STORE_IMAGEFORMAT_H
#define QUORVEX_VCARD_STORE_IMAGEFORMAT_H

#include "card/Card.h"
#include "store/ImageSeal.h"

namespace vcard {

enum : uint32_t { kImageVersion = 2, kImageVersion1 = 1 };

enum class ImageStatus { kOk, kForeign, kUnsupportedVersion, kDamaged, kCryptoFailed };

// False only if SM3 or the seal fails.
bool EncodeImage(const Card& card, Bytes* out, uint32_t seal = PlatformSeal());
ImageStatus DecodeImage(const Bytes& file, Card* card, uint32_t seal = PlatformSeal());

// The payload of format 2 alone, for what wraps the card in another container (qvx-card export).
void EncodePayload(const Card& card, Bytes* out);
bool DecodePayload(const uint8_t* p, size_t n, Card* card);

}  // namespace vcard

#endif
