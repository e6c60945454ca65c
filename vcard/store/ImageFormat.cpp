#include "store/ImageFormat.h"

#include "card/Secrets.h"
#include "crypto/Sm3.h"

#include <cstring>

namespace vcard {
namespace {

const uint8_t kMagic[8] = {'Q', 'V', 'X', 'C', 'A', 'R', 'D', 0x1A};
const size_t kHeaderSize = 16;
// No field of a card comes near this; a larger length is damage, not a big certificate.
const uint32_t kMaxField = 64 * 1024;

class Writer {
public:
    explicit Writer(Bytes* out) : out_(out) {}
    void U8(uint8_t v) { out_->push_back(v); }
    void U32(uint32_t v) {
        for (int i = 0; i < 4; ++i) out_->push_back(uint8_t(v >> (8 * i)));
    }
    void Raw(const uint8_t* p, size_t n) { out_->insert(out_->end(), p, p + n); }
    void Blob(const Bytes& b) {
        U32(uint32_t(b.size()));
        Raw(b.data(), b.size());
    }
    void Secret(const SecretHash& s) {
        U32(s.iterations);
        Raw(s.salt.data(), s.salt.size());
        Raw(s.hash.data(), s.hash.size());
    }
    void Pin(const PinState& p) {
        Secret(p.secret);
        U8(p.triesLeft);
        U8(p.maxTries);
    }
    void Slot(const KeySlot& k) {
        U8(k.present ? 1 : 0);
        Raw(k.key.d.data(), k.key.d.size());
        Blob(k.certificate);
    }
private:
    Bytes* out_;
};

class Reader {
public:
    Reader(const uint8_t* p, size_t n) : p_(p), end_(p + n) {}
    bool ok() const { return ok_; }
    bool AtEnd() const { return p_ == end_; }
    uint8_t U8() {
        uint8_t v = 0;
        Raw(&v, 1);
        return v;
    }
    uint32_t U32() {
        uint8_t b[4] = {};
        Raw(b, 4);
        return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    }
    bool Bool() {
        uint8_t v = U8();
        if (v > 1) ok_ = false;
        return v == 1;
    }
    void Raw(uint8_t* out, size_t n) {
        if (!ok_ || size_t(end_ - p_) < n) {
            ok_ = false;
            std::memset(out, 0, n);
            return;
        }
        std::memcpy(out, p_, n);
        p_ += n;
    }
    Bytes Blob() {
        uint32_t n = U32();
        if (!ok_ || n > kMaxField || size_t(end_ - p_) < n) {
            ok_ = false;
            return Bytes();
        }
        Bytes b(p_, p_ + n);
        p_ += n;
        return b;
    }
    SecretHash Secret() {
        SecretHash s;
        s.iterations = U32();
        Raw(s.salt.data(), s.salt.size());
        Raw(s.hash.data(), s.hash.size());
        if (s.iterations == 0 || s.iterations > kMaxKdfIterations) ok_ = false;
        return s;
    }
    PinState Pin() {
        PinState p;
        p.secret = Secret();
        p.triesLeft = U8();
        p.maxTries = U8();
        if (p.maxTries == 0 || p.triesLeft > p.maxTries) ok_ = false;
        return p;
    }
    KeySlot Slot() {
        KeySlot k;
        k.present = Bool();
        Raw(k.key.d.data(), k.key.d.size());
        k.certificate = Blob();
        return k;
    }
private:
    const uint8_t* p_;
    const uint8_t* end_;
    bool ok_ = true;
};

void EncodePayload(const Card& c, Bytes* out) {
    Writer w(out);
    for (const Application& app : c.apps) {
        w.Slot(app.sign);
        w.Slot(app.enc);
        w.Pin(app.userPin);
        w.Pin(app.adminPin);
    }
    w.Secret(c.masterKey);
    w.Secret(c.defaultUserPin);
    w.U8(c.hasPendingKey ? 1 : 0);
    w.U8(c.pendingIsFactoryKey ? 1 : 0);
    w.Raw(c.pendingKey.d.data(), c.pendingKey.d.size());
    w.U8(c.hasStepOneUserPin ? 1 : 0);
    w.Secret(c.stepOneUserPin);
}

bool DecodePayload(const uint8_t* p, size_t n, Card* card) {
    Reader r(p, n);
    Card c;
    for (Application& app : c.apps) {
        app.sign = r.Slot();
        app.enc = r.Slot();
        app.userPin = r.Pin();
        app.adminPin = r.Pin();
    }
    c.masterKey = r.Secret();
    c.defaultUserPin = r.Secret();
    c.hasPendingKey = r.Bool();
    c.pendingIsFactoryKey = r.Bool();
    r.Raw(c.pendingKey.d.data(), c.pendingKey.d.size());
    c.hasStepOneUserPin = r.Bool();
    // An unused step-one record is stored as zeros with iteration count 1.
    c.stepOneUserPin = r.Secret();
    if (!r.ok() || !r.AtEnd()) return false;
    *card = c;
    return true;
}

}  // namespace

Bytes EncodeImage(const Card& card) {
    Card c = card;
    if (!c.hasStepOneUserPin) c.stepOneUserPin = SecretHash{{}, {}, 1};
    Bytes payload;
    EncodePayload(c, &payload);
    Bytes out(kMagic, kMagic + sizeof kMagic);
    Writer w(&out);
    w.U32(kImageVersion);
    w.U32(uint32_t(payload.size()));
    w.Raw(payload.data(), payload.size());
    Wipe(payload);
    Sm3Digest sum = Sm3(out.data(), out.size());
    w.Raw(sum.data(), sum.size());
    return out;
}

ImageStatus DecodeImage(const Bytes& file, Card* card) {
    if (file.size() < sizeof kMagic || std::memcmp(file.data(), kMagic, sizeof kMagic) != 0)
        return ImageStatus::kForeign;
    if (file.size() < kHeaderSize + 32) return ImageStatus::kDamaged;
    Reader header(file.data() + sizeof kMagic, 8);
    uint32_t version = header.U32();
    uint32_t length = header.U32();
    if (version != kImageVersion) return ImageStatus::kUnsupportedVersion;
    if (length != file.size() - kHeaderSize - 32) return ImageStatus::kDamaged;
    Sm3Digest sum = Sm3(file.data(), kHeaderSize + length);
    if (std::memcmp(sum.data(), file.data() + kHeaderSize + length, 32) != 0) return ImageStatus::kDamaged;
    Card c;
    if (!DecodePayload(file.data() + kHeaderSize, length, &c)) return ImageStatus::kDamaged;
    if (!c.hasStepOneUserPin) c.stepOneUserPin = SecretHash();
    *card = c;
    return ImageStatus::kOk;
}

}  // namespace vcard
