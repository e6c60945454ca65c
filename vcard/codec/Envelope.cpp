/*
 * Reads and writes the fixed 388-byte envelope field by field, with the same order on both sides:
 * little-endian 32-bit words, 32-byte values right-aligned in 64-byte fields, then raw hash and
 * cipher bytes. Parsing fills a local Envelope and copies it out only when every fixed word
 * matched, every padding byte was zero and the blob was used up exactly.
 */
#include "codec/Envelope.h"

#include <cstring>

namespace vcard {
namespace {

class Cursor {
public:
    explicit Cursor(const Bytes& b) : b_(b) {}
    // The word is consumed even when it differs from `expected`; callers stop at the first false,
    // so the position then no longer matters.
    bool Word(uint32_t expected) {
        // The cursor never passes the end, so this subtraction can't wrap.
        if (b_.size() - pos_ < 4) return false;
        uint32_t v = uint32_t(b_[pos_]) | uint32_t(b_[pos_ + 1]) << 8 | uint32_t(b_[pos_ + 2]) << 16 |
                     uint32_t(b_[pos_ + 3]) << 24;
        pos_ += 4;
        return v == expected;
    }
    // A 64-byte field holding a 32-byte value right-aligned.
    bool Padded32(uint8_t* out) {
        if (b_.size() - pos_ < 64) return false;
        for (size_t i = 0; i < 32; ++i)
            if (b_[pos_ + i] != 0) return false;
        std::memcpy(out, &b_[pos_ + 32], 32);
        pos_ += 64;
        return true;
    }
    bool Raw(uint8_t* out, size_t n) {
        if (b_.size() - pos_ < n) return false;
        std::memcpy(out, &b_[pos_], n);
        pos_ += n;
        return true;
    }
    bool AtEnd() const { return pos_ == b_.size(); }
private:
    const Bytes& b_;
    size_t pos_ = 0;
};

void PutWord(Bytes* out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out->push_back(uint8_t(v >> (8 * i)));
}

void PutPadded32(Bytes* out, const uint8_t* v) {
    out->insert(out->end(), 32, 0);
    out->insert(out->end(), v, v + 32);
}

}  // namespace

bool ParseEnvelope(const Bytes& blob, Envelope* env) {
    if (blob.size() != kEnvelopeSize) return false;
    Cursor c(blob);
    Envelope parsed;
    // Sized before parsing because Padded32 and Raw copy into existing storage.
    parsed.encryptedPrivateKey.resize(32);
    parsed.sessionKey.cipher.resize(16);
    bool ok = c.Word(1) && c.Word(0x401) && c.Word(256) && c.Padded32(parsed.encryptedPrivateKey.data()) &&
              c.Word(256) && c.Padded32(parsed.publicKey.x.data()) && c.Padded32(parsed.publicKey.y.data()) &&
              c.Padded32(parsed.sessionKey.x.data()) && c.Padded32(parsed.sessionKey.y.data()) &&
              c.Raw(parsed.sessionKey.hash.data(), 32) && c.Word(16) && c.Raw(parsed.sessionKey.cipher.data(), 16) &&
              c.AtEnd();
    if (!ok) return false;
    *env = std::move(parsed);
    return true;
}

Bytes EncodeEnvelope(const Envelope& env) {
    Bytes out;
    out.reserve(kEnvelopeSize);
    PutWord(&out, 1);
    PutWord(&out, 0x401);
    PutWord(&out, 256);
    // The copies are resized to the fixed widths, so a shorter field is zero-filled and a longer
    // one truncated, and the output is always kEnvelopeSize bytes.
    Bytes key = env.encryptedPrivateKey;
    key.resize(32);
    PutPadded32(&out, key.data());
    PutWord(&out, 256);
    PutPadded32(&out, env.publicKey.x.data());
    PutPadded32(&out, env.publicKey.y.data());
    PutPadded32(&out, env.sessionKey.x.data());
    PutPadded32(&out, env.sessionKey.y.data());
    out.insert(out.end(), env.sessionKey.hash.begin(), env.sessionKey.hash.end());
    PutWord(&out, 16);
    Bytes cipher = env.sessionKey.cipher;
    cipher.resize(16);
    out.insert(out.end(), cipher.begin(), cipher.end());
    return out;
}

}  // namespace vcard
