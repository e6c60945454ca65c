/*
 * Writes and reads the passphrase-protected export file. ExportCard builds the header (magic,
 * version, iteration count and a fresh random salt), derives an SM4 key with PBKDF2-HMAC-SM3 and
 * seals the card payload with SM4-GCM. ImportCard checks the header in the same order and opens
 * the body with a key derived from the stored salt and count. Both functions wipe the derived key
 * whatever the outcome.
 */
#include "store/ExportFormat.h"

#include "card/Secrets.h"
#include "crypto/Kdf.h"
#include "crypto/Random.h"
#include "store/ImageFormat.h"

#include <cstring>

namespace vcard {
namespace {

const uint8_t kMagic[8] = {'Q', 'V', 'X', 'E', 'X', 'P', 'T', 0x1A};
// 8 + 4 + 4 + 16 = 32 bytes; the sealed payload starts at offset 32.
const size_t kHeaderSize = 8 + 4 + 4 + 16;
const char kLabel[] = "qvx-card export";

// Little-endian, low byte first: 200000 (0x00030D40) is written as 40 0D 03 00.
void PutU32(Bytes* out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out->push_back(uint8_t(v >> (8 * i)));
}

uint32_t GetU32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The key is the first key->size() bytes of the 32-byte PBKDF2 output; the rest is wiped along
// with the digest.
bool PassphraseKey(const std::string& passphrase, const uint8_t* salt, uint32_t iterations, Sm4Key* key) {
    Sm3Digest d;
    if (!Pbkdf2Sm3(passphrase.data(), passphrase.size(), salt, 16, iterations, &d)) return false;
    std::memcpy(key->data(), d.data(), key->size());
    Wipe(d.data(), d.size());
    return true;
}

}  // namespace

bool ExportCard(const Card& card, const std::string& passphrase, Bytes* out, uint32_t iterations) {
    // The length is counted in bytes, not characters.
    if (passphrase.size() < kMinPassphrase) return false;
    Bytes file(kMagic, kMagic + sizeof kMagic);
    PutU32(&file, kExportVersion);
    PutU32(&file, iterations);
    uint8_t salt[16];
    // A new salt for each export, so the same passphrase yields a different key every time.
    if (!RandomBytes(salt, sizeof salt)) return false;
    file.insert(file.end(), salt, salt + sizeof salt);
    Sm4Key key;
    SecretBytes payload;
    EncodePayload(card, &payload.get());
    Bytes sealed;
    bool ok = PassphraseKey(passphrase, salt, iterations, &key) &&
              Sm4GcmSeal(key, kLabel, payload.get().data(), payload.get().size(), &sealed);
    Wipe(key.data(), key.size());
    if (!ok) return false;
    file.insert(file.end(), sealed.begin(), sealed.end());
    *out = std::move(file);
    return true;
}

ImportStatus ImportCard(const Bytes& file, const std::string& passphrase, Card* card) {
    if (file.size() < sizeof kMagic || std::memcmp(file.data(), kMagic, sizeof kMagic) != 0)
        return ImportStatus::kForeign;
    // Anything shorter cannot hold even an empty sealed payload.
    if (file.size() < kHeaderSize + kGcmOverhead) return ImportStatus::kDamaged;
    const uint32_t version = GetU32(&file[8]);
    if (version != kExportVersion && version != kExportVersion1) return ImportStatus::kUnsupportedVersion;
    const uint32_t iterations = GetU32(&file[12]);
    // The cap bounds the derivation work that any import can be asked to do.
    if (iterations == 0 || iterations > kMaxKdfIterations) return ImportStatus::kDamaged;
    Sm4Key key;
    SecretBytes payload;
    bool ok = PassphraseKey(passphrase, &file[16], iterations, &key) &&
              Sm4GcmOpen(key, kLabel, Bytes(file.begin() + kHeaderSize, file.end()), &payload.get());
    Wipe(key.data(), key.size());
    // A wrong passphrase and a corrupted body both fail the GCM check and cannot be told apart.
    if (!ok) return ImportStatus::kWrongPassphraseOrDamaged;
    // Version 1 carries a card of image format 2, version 2 one of format 3.
    const uint32_t format = version == kExportVersion1 ? kImageVersion2 : kImageVersion;
    return DecodePayload(payload.get().data(), payload.get().size(), card, format) ? ImportStatus::kOk
                                                                                   : ImportStatus::kDamaged;
}

}  // namespace vcard
