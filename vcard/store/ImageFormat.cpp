#include "store/ImageFormat.h"

#include "card/CardKey.h"
#include "card/Secrets.h"
#include "crypto/Random.h"
#include "crypto/Sm3.h"

#include <cstring>

namespace vcard {
namespace {

const uint8_t kMagic[8] = {'Q', 'V', 'X', 'C', 'A', 'R', 'D', 0x1A};
const size_t kHeaderSize1 = 16;
const size_t kHeaderSize = 20;
// No field of a card comes near this; a larger length is damage, not a big certificate.
const uint32_t kMaxField = 64 * 1024;
const size_t kSealedScalarSize = kGcmOverhead + 32;
const size_t kWrappedKeySize = kGcmOverhead + sizeof(CardKey);

class Writer {
public:
    explicit Writer(Bytes* out) : out_(out) {}
    void U8(uint8_t v) { out_->push_back(v); }
    void U32(uint32_t v) {
        for (int i = 0; i < 4; ++i) out_->push_back(uint8_t(v >> (8 * i)));
    }
    void U64(uint64_t v) {
        for (int i = 0; i < 8; ++i) out_->push_back(uint8_t(v >> (8 * i)));
    }
    void Raw(const uint8_t* p, size_t n) { out_->insert(out_->end(), p, p + n); }
    void Blob(const Bytes& b) {
        U32(uint32_t(b.size()));
        Raw(b.data(), b.size());
    }
    void Secret(const SecretHash& s) {
        U8(s.form);
        U32(s.iterations);
        Raw(s.salt.data(), s.salt.size());
        Raw(s.hash.data(), s.hash.size());
    }
    void Pin(const PinState& p) {
        Secret(p.secret);
        U8(p.triesLeft);
        U8(p.maxTries);
        U64(p.epoch);
        Blob(p.wrappedCardKey);
    }
    void Slot(const KeySlot& k) {
        U8(k.present ? 1 : 0);
        Blob(k.sealedKey);
        Blob(k.certificate);
    }
private:
    Bytes* out_;
};

class Reader {
public:
    Reader(const uint8_t* p, size_t n) : p_(p), end_(p + n) {}
    bool ok() const { return ok_; }
    void Fail() { ok_ = false; }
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
    uint64_t U64() {
        uint64_t lo = U32();
        return lo | uint64_t(U32()) << 32;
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
    // A blob that is either empty or exactly `size` bytes.
    Bytes Sized(size_t size) {
        Bytes b = Blob();
        if (!b.empty() && b.size() != size) ok_ = false;
        return b;
    }
    SecretHash Secret(bool withForm) {
        SecretHash s;
        s.form = withForm ? U8() : uint8_t(kSecretLegacy);
        s.iterations = U32();
        Raw(s.salt.data(), s.salt.size());
        Raw(s.hash.data(), s.hash.size());
        if (s.iterations == 0 || s.iterations > kMaxKdfIterations) ok_ = false;
        if (s.form != kSecretLegacy && s.form != kSecretDerived) ok_ = false;
        return s;
    }
    PinState Pin(bool v2) {
        PinState p;
        p.secret = Secret(v2);
        p.triesLeft = U8();
        p.maxTries = U8();
        if (p.maxTries == 0 || p.triesLeft > p.maxTries) ok_ = false;
        if (v2) {
            p.epoch = U64();
            p.wrappedCardKey = Sized(kWrappedKeySize);
        }
        return p;
    }
    KeySlot Slot() {
        KeySlot k;
        k.present = Bool();
        k.sealedKey = Blob();
        if (k.sealedKey.size() != (k.present ? kSealedScalarSize : 0)) ok_ = false;
        k.certificate = Blob();
        return k;
    }
    // A format 1 slot: its scalar in clear.
    KeySlot Slot1(Sm2PrivateKey* d) {
        KeySlot k;
        k.present = Bool();
        Raw(d->d.data(), d->d.size());
        k.certificate = Blob();
        return k;
    }
private:
    const uint8_t* p_;
    const uint8_t* end_;
    bool ok_ = true;
};

// A card that can be used: every credential wraps the card key, unless the key is open.
bool Usable(const Card& c) {
    if (!c.openCardKey.empty()) return true;
    for (const Application& app : c.apps) {
        for (const PinState* p : {&app.userPin, &app.adminPin})
            if (p->wrappedCardKey.empty() || p->secret.form != kSecretDerived) return false;
    }
    if (c.masterWrappedCardKey.empty() || c.masterKey.form != kSecretDerived) return false;
    return !c.hasStepOneUserPin || !c.stepOneWrappedCardKey.empty();
}

// Format 1: the scalars in clear, sealed here under a new card key that stays open.
ImageStatus DecodePayload1(const uint8_t* p, size_t n, Card* card) {
    Reader r(p, n);
    Card c;
    Sm2PrivateKey scalars[2][2];
    for (int i = 0; i < kAppCount; ++i) {
        Application& app = c.apps[i];
        app.sign = r.Slot1(&scalars[i][0]);
        app.enc = r.Slot1(&scalars[i][1]);
        app.userPin = r.Pin(false);
        app.adminPin = r.Pin(false);
    }
    c.masterKey = r.Secret(false);
    r.Secret(false);  // the default user PIN: always the factory user PIN, which reset now hashes anew
    c.hasPendingKey = r.Bool();
    c.pendingIsFactoryKey = r.Bool();
    Sm2PrivateKey pending;
    r.Raw(pending.d.data(), pending.d.size());
    c.hasStepOneUserPin = r.Bool();
    c.stepOneUserPin = r.Secret(false);  // zeros with iteration count 1 when unused
    if (!r.ok() || !r.AtEnd()) return ImageStatus::kDamaged;
    if (!c.hasStepOneUserPin) c.stepOneUserPin = SecretHash();

    CardKey key;
    if (!NewCardKey(&key)) return ImageStatus::kCryptoFailed;
    bool ok = true;
    for (int i = 0; ok && i < kAppCount; ++i) {
        Application& app = c.apps[i];
        NewEpoch(&app.userPin);
        NewEpoch(&app.adminPin);
        if (app.sign.present) ok = ok && SealScalar(key, SlotLabel(i, true), scalars[i][0], &app.sign.sealedKey);
        if (app.enc.present) ok = ok && SealScalar(key, SlotLabel(i, false), scalars[i][1], &app.enc.sealedKey);
    }
    if (ok && c.hasPendingKey) {
        if (!Sm2PublicFromPrivate(pending, &c.pendingPublicKey)) return ImageStatus::kDamaged;
        ok = SealScalar(key, kPendingKeyLabel, pending, &c.sealedPendingKey);
    }
    c.openCardKey.assign(key.begin(), key.end());
    Wipe(key.data(), key.size());
    if (!ok) return ImageStatus::kCryptoFailed;
    *card = c;
    return ImageStatus::kOk;
}

}  // namespace

void EncodePayload(const Card& c, Bytes* out) {
    Writer w(out);
    for (const Application& app : c.apps) {
        w.Slot(app.sign);
        w.Slot(app.enc);
        w.Pin(app.userPin);
        w.Pin(app.adminPin);
    }
    w.Secret(c.masterKey);
    w.Blob(c.masterWrappedCardKey);
    w.U8(c.hasPendingKey ? 1 : 0);
    w.U8(c.pendingIsFactoryKey ? 1 : 0);
    w.Blob(c.hasPendingKey ? c.sealedPendingKey : Bytes());
    const Sm2PublicKey none{};
    const Sm2PublicKey& pub = c.hasPendingKey ? c.pendingPublicKey : none;
    w.Raw(pub.x.data(), 32);
    w.Raw(pub.y.data(), 32);
    w.U8(c.hasStepOneUserPin ? 1 : 0);
    // An unused step-one record is stored as zeros with iteration count 1.
    w.Secret(c.hasStepOneUserPin ? c.stepOneUserPin : SecretHash{kSecretDerived, {}, {}, 1});
    w.Blob(c.hasStepOneUserPin ? c.stepOneWrappedCardKey : Bytes());
    w.Blob(c.openCardKey);
}

bool DecodePayload(const uint8_t* p, size_t n, Card* card) {
    Reader r(p, n);
    Card c;
    for (Application& app : c.apps) {
        app.sign = r.Slot();
        app.enc = r.Slot();
        app.userPin = r.Pin(true);
        app.adminPin = r.Pin(true);
    }
    c.masterKey = r.Secret(true);
    c.masterWrappedCardKey = r.Sized(kWrappedKeySize);
    c.hasPendingKey = r.Bool();
    c.pendingIsFactoryKey = r.Bool();
    c.sealedPendingKey = r.Blob();
    if (c.sealedPendingKey.size() != (c.hasPendingKey ? kSealedScalarSize : 0)) r.Fail();
    r.Raw(c.pendingPublicKey.x.data(), 32);
    r.Raw(c.pendingPublicKey.y.data(), 32);
    c.hasStepOneUserPin = r.Bool();
    c.stepOneUserPin = r.Secret(true);
    c.stepOneWrappedCardKey = r.Sized(kWrappedKeySize);
    if (!c.hasStepOneUserPin && !c.stepOneWrappedCardKey.empty()) r.Fail();
    c.openCardKey = r.Sized(sizeof(CardKey));
    if (!r.ok() || !r.AtEnd() || !Usable(c)) return false;
    if (!c.hasStepOneUserPin) c.stepOneUserPin = SecretHash();
    *card = c;
    return true;
}

bool EncodeImage(const Card& card, Bytes* out, uint32_t seal) {
    SecretBytes payload;
    EncodePayload(card, &payload.get());
    Bytes body;
    if (seal == kSealUser) {
        if (!SealForUser(payload.get(), &body)) return false;
    } else {
        body = payload.get();
    }
    Bytes file(kMagic, kMagic + sizeof kMagic);
    Writer w(&file);
    w.U32(kImageVersion);
    w.U32(seal);
    w.U32(uint32_t(body.size()));
    w.Raw(body.data(), body.size());
    Wipe(body);
    Sm3Digest sum;
    if (!Sm3(file.data(), file.size(), &sum)) {
        Wipe(file);
        return false;
    }
    w.Raw(sum.data(), sum.size());
    Wipe(*out);
    *out = std::move(file);
    return true;
}

ImageStatus DecodeImage(const Bytes& file, Card* card, uint32_t seal) {
    if (file.size() < sizeof kMagic || std::memcmp(file.data(), kMagic, sizeof kMagic) != 0)
        return ImageStatus::kForeign;
    if (file.size() < kHeaderSize1 + 32) return ImageStatus::kDamaged;
    Reader header(file.data() + sizeof kMagic, file.size() - sizeof kMagic);
    const uint32_t version = header.U32();
    if (version != kImageVersion && version != kImageVersion1) return ImageStatus::kUnsupportedVersion;
    const uint32_t fileSeal = version == kImageVersion ? header.U32() : kSealNone;
    const uint32_t length = header.U32();
    const size_t headerSize = version == kImageVersion ? kHeaderSize : kHeaderSize1;
    if (!header.ok() || file.size() < headerSize + 32 || length != file.size() - headerSize - 32)
        return ImageStatus::kDamaged;
    Sm3Digest sum;
    if (!Sm3(file.data(), headerSize + length, &sum)) return ImageStatus::kCryptoFailed;
    if (std::memcmp(sum.data(), file.data() + headerSize + length, 32) != 0) return ImageStatus::kDamaged;
    const uint8_t* body = file.data() + headerSize;
    if (version == kImageVersion1) return DecodePayload1(body, length, card);
    // A format 2 image must carry this platform's seal: on Windows an unsealed one was made or
    // edited outside the card.
    if (fileSeal != seal) return ImageStatus::kDamaged;
    if (seal == kSealNone) return DecodePayload(body, length, card) ? ImageStatus::kOk : ImageStatus::kDamaged;
    SecretBytes payload;
    if (!UnsealForUser(Bytes(body, body + length), &payload.get())) return ImageStatus::kDamaged;
    return DecodePayload(payload.get().data(), payload.get().size(), card) ? ImageStatus::kOk : ImageStatus::kDamaged;
}

}  // namespace vcard
