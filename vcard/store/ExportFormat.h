// A card moved between machines on purpose (qvx-card export/import):
//   magic "QVXEXPT\x1A" (8 bytes), version (u32 LE, 2; 1 held a format 2 payload), PBKDF2
//   iterations (u32 LE), salt (16), the card's format 3 payload sealed with SM4-GCM under PBKDF2-HMAC-SM3(passphrase, salt)
//   (12-byte nonce, ciphertext, 16-byte tag).
// The payload keeps every private scalar sealed under its application's key and that key wrapped
// to the application's credentials: the passphrase protects the rest (PIN records, tries) on the way.
#ifndef QUORVEX_VCARD_STORE_EXPORTFORMAT_H
#define QUORVEX_VCARD_STORE_EXPORTFORMAT_H

#include "card/Card.h"

#include <string>

namespace vcard {

enum : uint32_t { kExportVersion = 2, kExportVersion1 = 1, kExportKdfIterations = 200000 };
enum : size_t { kMinPassphrase = 8 };

enum class ImportStatus { kOk, kForeign, kUnsupportedVersion, kWrongPassphraseOrDamaged, kDamaged };

bool ExportCard(const Card& card, const std::string& passphrase, Bytes* out,
                uint32_t iterations = kExportKdfIterations);
ImportStatus ImportCard(const Bytes& file, const std::string& passphrase, Card* card);

}  // namespace vcard

#endif
