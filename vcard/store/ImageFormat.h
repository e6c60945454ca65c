// The card image file:
//   magic "QVXCARD\x1A" (8 bytes), format version (u32 LE, 1), payload length (u32 LE),
//   payload, SM3 of everything before it (32 bytes).
// The payload is the Card in a fixed order of little-endian fields and length-prefixed byte
// strings. A file that doesn't start with the magic is foreign; a wrong length, checksum or
// field is damage.
#ifndef QUORVEX_VCARD_STORE_IMAGEFORMAT_H
#define QUORVEX_VCARD_STORE_IMAGEFORMAT_H

#include "card/Card.h"

namespace vcard {

enum : uint32_t { kImageVersion = 1 };

enum class ImageStatus { kOk, kForeign, kUnsupportedVersion, kDamaged };

Bytes EncodeImage(const Card& card);
ImageStatus DecodeImage(const Bytes& file, Card* card);

}  // namespace vcard

#endif
