// The card image file, format 3:
//   magic "QVXCARD\x1A" (8 bytes), format version (u32 LE, 3), seal (u32 LE: 0 none, 1 DPAPI for
//   the current user), body length (u32 LE), body, SM3 of everything before it (32 bytes).
// The body is the payload, or on Windows the payload sealed with DPAPI. The payload is the Card
// in a fixed order of little-endian fields and length-prefixed byte strings; private scalars
// only sealed under their application's key. Format 2 (one card key for both applications,
// PBKDF2) is still read, and format 1 (no seal, scalars in clear) as a card whose keys are open
// until its PINs are presented (on Windows only to migrate it); writing always gives format 3.
// A file that doesn't start with the magic is foreign; a wrong length, checksum, seal or field
// is damage.
#ifndef QUORVEX_VCARD_STORE_IMAGEFORMAT_H
#define QUORVEX_VCARD_STORE_IMAGEFORMAT_H

#include "card/Card.h"
#include "store/ImageSeal.h"

namespace vcard {

enum : uint32_t { kImageVersion = 3, kImageVersion2 = 2, kImageVersion1 = 1 };

enum class ImageStatus { kOk, kForeign, kUnsupportedVersion, kDamaged, kCryptoFailed, kNeedsMigration };

// Whether an unsealed format 1 image is read where images are sealed (Windows).
enum class Format1 { kRefuse, kMigrate };

// False only if SM3 or the seal fails.
bool EncodeImage(const Card& card, Bytes* out, uint32_t seal = PlatformSeal());
ImageStatus DecodeImage(const Bytes& file, Card* card, uint32_t seal = PlatformSeal(),
                        Format1 format1 = Format1::kRefuse);

// The payload alone (format 3; read also of format 2), for what wraps the card in another
// container (qvx-card export).
void EncodePayload(const Card& card, Bytes* out);
bool DecodePayload(const uint8_t* p, size_t n, Card* card, uint32_t version = kImageVersion);

}  // namespace vcard

#endif
