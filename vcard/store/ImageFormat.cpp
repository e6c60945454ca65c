/*
 * Converts a Card to its on-disk image and back. EncodePayload serialises the card in a fixed
 * order. EncodeImage adds magic, version, seal kind and body length, then the body (sealed for the
 * user when asked), then an SM3 sum over everything before it. DecodeImage checks those fields in
 * order, then passes the body to DecodePayload for formats 2 and 3, or to DecodePayload1 for
 * format 1, which reseals format 1's clear scalars under new application keys. Reader keeps a
 * sticky failure flag, so a whole payload is parsed first and judged once.
 */
#include "store/ImageFormat.h"

#include "card/AppKeys.h"
#include "card/Secrets.h"
#include "crypto/Random.h"
#include "crypto/Sm3.h"

#include <cstring>

namespace vcard {
namespace {

const uint8_t kMagic[8] = {'Q', 'V', 'X', 'C', 'A', 'R', 'D', 0x1A};
// Format 1 has magic, version and length; later formats add a seal word, giving 20 bytes.
const size_t kHeaderSize1 = 16;
const size_t kHeaderSize = 20;
// No field of a card comes near this; a larger length is damage, not a big certificate.
const uint32_t kMaxField = 64 * 1024;
// One 32-byte scalar sealed with SM4-GCM.
const size_t kSealedScalarSize = kGcmOverhead + 32;
const size_t kWrapSize2 = kGcmOverhead + sizeof(AppKey);
// An SM2 wrap of one AppKey: three 32-byte fields plus the key.
const size_t kWrapSize3 = 32 + 32 + 32 + sizeof(AppKey);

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
    // Argon2 records carry passes, memory and a lanes count that is always 1, plus the wrap public
    // point. Other forms carry only an iteration count.
    void Secret(const SecretHash& s) {
        U8(s.form);
        if (s.form == kSecretArgon2) {
            U32(s.cost.passes);
            U32(s.cost.memoryKiB);
            U32(1);  // lanes
        } else {
            U32(s.iterations);
        }
        Raw(s.salt.data(), s.salt.size());
        Raw(s.hash.data(), s.hash.size());
        if (s.form == kSecretArgon2) {
            Raw(s.wrapPublic.x.data(), 32);
            Raw(s.wrapPublic.y.data(), 32);
        }
    }
    void Pin(const PinState& p) {
        Secret(p.secret);
        U8(p.triesLeft);
        U8(p.maxTries);
        U64(p.epoch);
        Blob(p.wrappedKey);
    }
    void Slot(const KeySlot& k) {
        U8(k.present ? 1 : 0);
        Blob(k.sealedKey);
        Blob(k.certificate);
    }
private:
    Bytes* out_;
};

// After the first short read or out-of-range value, ok() stays false. Later reads then return
// zeros or empty blobs without advancing.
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
        // Short input zero-fills `out`, so callers never see stale bytes.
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
        // A length over kMaxField, such as 0xFFFFFFFF, fails before any allocation.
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
    // A record of image format `version`: format 1 without the form byte, format 2 only PBKDF2.
    SecretHash Secret(uint32_t version) {
        SecretHash s;
        s.form = version == kImageVersion1 ? uint8_t(kSecretLegacy) : U8();
        // An Argon2 form is accepted only in format 3; in format 2 it falls to the last branch and
        // fails.
        if (s.form == kSecretArgon2 && version >= kImageVersion) {
            s.cost.passes = U32();
            s.cost.memoryKiB = U32();
            if (U32() != 1) ok_ = false;
            // Memory must be at least 8 KiB.
            if (s.cost.passes == 0 || s.cost.passes > kMaxKdfPasses || s.cost.memoryKiB < 8 ||
                s.cost.memoryKiB > kMaxKdfMemoryKiB)
                ok_ = false;
        } else if (s.form == kSecretLegacy || s.form == kSecretPbkdf2) {
            s.iterations = U32();
            if (s.iterations == 0 || s.iterations > kMaxKdfIterations) ok_ = false;
        } else {
            ok_ = false;
        }
        Raw(s.salt.data(), s.salt.size());
        Raw(s.hash.data(), s.hash.size());
        if (s.form == kSecretArgon2) {
            Raw(s.wrapPublic.x.data(), 32);
            Raw(s.wrapPublic.y.data(), 32);
        }
        return s;
    }
    // The wrap of a record: format 3's SM2 ciphertext, format 2's SM4-GCM, or none (format 1 only
    // while the key is open; checked with the card).
    Bytes Wrap(const SecretHash& s) {
        Bytes b = Blob();
        // Format 3 records: the SM2 wrap, or the SM4-GCM one made while the secret was at hand.
        const bool sized = b.size() == kWrapSize2 || (s.form == kSecretArgon2 && b.size() == kWrapSize3);
        if (!b.empty() && (!sized || s.form == kSecretLegacy)) ok_ = false;
        return b;
    }
    PinState Pin(uint32_t version) {
        PinState p;
        p.secret = Secret(version);
        p.triesLeft = U8();
        p.maxTries = U8();
        if (p.maxTries == 0 || p.triesLeft > p.maxTries) ok_ = false;
        // In format 1, a PIN record ends after the tries counts.
        if (version != kImageVersion1) {
            p.epoch = U64();
            p.wrappedKey = Wrap(p.secret);
        }
        return p;
    }
    KeySlot Slot() {
        KeySlot k;
        k.present = Bool();
        k.sealedKey = Blob();
        // A present slot holds exactly one sealed scalar, and an absent slot holds none.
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

// A card that can be used: every credential wraps its application's key, unless the key is open
// (format 1 records).
bool Usable(Card& c) {
    for (int app = 0; app < kAppCount; ++app) {
        const bool open = !c.apps[app].openKey.get().empty();
        for (const Wrapper& w : Wrappers(c, app))
            if (w.wrapped->empty() && !(open && w.secret->form == kSecretLegacy)) return false;
    }
    return true;
}

// Format 1: the scalars in clear, sealed here under a new key per application that stays open.
ImageStatus DecodePayload1(const uint8_t* p, size_t n, Card* card) {
    Reader r(p, n);
    Card c;
    Sm2PrivateKey scalars[2][2];
    for (int i = 0; i < kAppCount; ++i) {
        Application& app = c.apps[i];
        app.sign = r.Slot1(&scalars[i][0]);
        app.enc = r.Slot1(&scalars[i][1]);
        app.userPin = r.Pin(kImageVersion1);
        app.adminPin = r.Pin(kImageVersion1);
    }
    c.masterKey = r.Secret(kImageVersion1);
    r.Secret(kImageVersion1);  // the default user PIN: always the factory user PIN, which reset now hashes anew
    c.hasPendingKey = r.Bool();
    c.pendingIsFactoryKey = r.Bool();
    Sm2PrivateKey pending;
    r.Raw(pending.d.data(), pending.d.size());
    c.hasStepOneUserPin = r.Bool();
    c.stepOneUserPin = r.Secret(kImageVersion1);  // zeros with iteration count 1 when unused
    // The whole payload is parsed and checked before any key is made.
    if (!r.ok() || !r.AtEnd()) return ImageStatus::kDamaged;
    if (!c.hasStepOneUserPin) c.stepOneUserPin = SecretHash();

    bool ok = true;
    for (int i = 0; ok && i < kAppCount; ++i) {
        Application& app = c.apps[i];
        AppKey key;
        // Each application gets its own new key, kept in openKey, because Usable requires it for
        // the unwrapped legacy records.
        if (!NewAppKey(&key)) return ImageStatus::kCryptoFailed;
        NewEpoch(&app.userPin);
        NewEpoch(&app.adminPin);
        if (app.sign.present) ok = ok && SealScalar(key, SlotLabel(i, true), scalars[i][0], &app.sign.sealedKey);
        if (app.enc.present) ok = ok && SealScalar(key, SlotLabel(i, false), scalars[i][1], &app.enc.sealedKey);
        // The pending key is sealed under application 0's key. Its public point is recomputed
        // because format 1 stored only the scalar.
        if (ok && i == 0 && c.hasPendingKey) {
            if (!Sm2PublicFromPrivate(pending, &c.pendingPublicKey)) return ImageStatus::kDamaged;
            ok = SealScalar(key, kPendingKeyLabel, pending, &c.sealedPendingKey);
        }
        app.openKey.get().assign(key.begin(), key.end());
        Wipe(key.data(), key.size());
    }
    // *card is written only when every application succeeded.
    if (!ok) return ImageStatus::kCryptoFailed;
    *card = c;
    return ImageStatus::kOk;
}

}  // namespace

// Always writes the format 3 layout. A missing pending key still takes an empty blob and a zero
// point; the step-one record is written only when its flag is set.
void EncodePayload(const Card& c, Bytes* out) {
    Writer w(out);
    for (const Application& app : c.apps) {
        w.Slot(app.sign);
        w.Slot(app.enc);
        w.Pin(app.userPin);
        w.Pin(app.adminPin);
        w.U8(app.keyShared ? 1 : 0);
        w.Blob(app.openKey.get());
    }
    w.Secret(c.masterKey);
    w.Blob(c.masterWrappedKey);
    w.U8(c.hasPendingKey ? 1 : 0);
    w.U8(c.pendingIsFactoryKey ? 1 : 0);
    w.Blob(c.hasPendingKey ? c.sealedPendingKey : Bytes());
    const Sm2PublicKey none{};
    const Sm2PublicKey& pub = c.hasPendingKey ? c.pendingPublicKey : none;
    w.Raw(pub.x.data(), 32);
    w.Raw(pub.y.data(), 32);
    w.U8(c.hasStepOneUserPin ? 1 : 0);
    if (c.hasStepOneUserPin) {
        w.Secret(c.stepOneUserPin);
        w.Blob(c.stepOneWrappedKey);
    }
}

bool DecodePayload(const uint8_t* p, size_t n, Card* card, uint32_t version) {
    if (version != kImageVersion && version != kImageVersion2) return false;
    Reader r(p, n);
    Card c;
    for (Application& app : c.apps) {
        app.sign = r.Slot();
        app.enc = r.Slot();
        app.userPin = r.Pin(version);
        app.adminPin = r.Pin(version);
        // Format 3 keeps keyShared and an open key per application, while format 2 keeps one
        // shared key at the end.
        if (version == kImageVersion) {
            app.keyShared = r.Bool();
            app.openKey.get() = r.Sized(sizeof(AppKey));
        }
    }
    c.masterKey = r.Secret(version);
    c.masterWrappedKey = r.Wrap(c.masterKey);
    c.hasPendingKey = r.Bool();
    c.pendingIsFactoryKey = r.Bool();
    c.sealedPendingKey = r.Blob();
    if (c.sealedPendingKey.size() != (c.hasPendingKey ? kSealedScalarSize : 0)) r.Fail();
    r.Raw(c.pendingPublicKey.x.data(), 32);
    r.Raw(c.pendingPublicKey.y.data(), 32);
    c.hasStepOneUserPin = r.Bool();
    // Format 2 always holds a step-one record, format 3 only when the flag is set. A cleared flag
    // together with a wrap is damage.
    if (version == kImageVersion2 || c.hasStepOneUserPin) {
        c.stepOneUserPin = r.Secret(version);
        c.stepOneWrappedKey = r.Wrap(c.stepOneUserPin);
        if (!c.hasStepOneUserPin && !c.stepOneWrappedKey.empty()) r.Fail();
    }
    if (version == kImageVersion2) {
        // One card key for both applications, open only in an image migrated from format 1.
        Bytes open = r.Sized(sizeof(AppKey));
        for (Application& app : c.apps) {
            app.keyShared = true;
            app.openKey.get() = open;
        }
        Wipe(open);
    }
    if (!r.ok() || !r.AtEnd()) return false;
    if (!c.hasStepOneUserPin) {
        c.stepOneUserPin = SecretHash();
        c.stepOneWrappedKey.clear();
    }
    // Format 3 writes only format 3 records but for the ones migrated images still carry.
    if (!Usable(c)) return false;
    *card = c;
    return true;
}

bool EncodeImage(const Card& card, Bytes* out, uint32_t seal) {
    SecretBytes payload;
    EncodePayload(card, &payload.get());
    Bytes body;
    // Any seal other than kSealUser stores the payload as it is.
    if (seal == kSealUser) {
        if (!SealForUser(payload.get(), &body)) return false;
    } else {
        body = payload.get();
    }
    Bytes file(kMagic, kMagic + sizeof kMagic);
    Writer w(&file);
    w.U32(kImageVersion);
    // DecodeImage later demands this same seal value.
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
    // *out is replaced only on success; on failure it keeps its old contents.
    Wipe(*out);
    *out = std::move(file);
    return true;
}

ImageStatus DecodeImage(const Bytes& file, Card* card, uint32_t seal, Format1 format1) {
    if (file.size() < sizeof kMagic || std::memcmp(file.data(), kMagic, sizeof kMagic) != 0)
        return ImageStatus::kForeign;
    // The shortest possible image is a format 1 header plus the 32-byte sum.
    if (file.size() < kHeaderSize1 + 32) return ImageStatus::kDamaged;
    Reader header(file.data() + sizeof kMagic, file.size() - sizeof kMagic);
    const uint32_t version = header.U32();
    if (version != kImageVersion && version != kImageVersion2 && version != kImageVersion1)
        return ImageStatus::kUnsupportedVersion;
    // Format 1 has no seal: on Windows such an image could be anyone's plant, so it is read only
    // when the caller asks to migrate it (qvx-card migrate), never by the driver.
    if (version == kImageVersion1 && seal != kSealNone && format1 != Format1::kMigrate)
        return ImageStatus::kNeedsMigration;
    const uint32_t fileSeal = version == kImageVersion1 ? kSealNone : header.U32();
    const uint32_t length = header.U32();
    const size_t headerSize = version == kImageVersion1 ? kHeaderSize1 : kHeaderSize;
    // For example, a 100-byte format 3 file must carry a length of 100 - 20 - 32 = 48.
    if (!header.ok() || file.size() < headerSize + 32 || length != file.size() - headerSize - 32)
        return ImageStatus::kDamaged;
    Sm3Digest sum;
    if (!Sm3(file.data(), headerSize + length, &sum)) return ImageStatus::kCryptoFailed;
    if (std::memcmp(sum.data(), file.data() + headerSize + length, 32) != 0) return ImageStatus::kDamaged;
    const uint8_t* body = file.data() + headerSize;
    // Format 1 gets here only when no seal is expected or migration is asked for.
    if (version == kImageVersion1) return DecodePayload1(body, length, card);
    // A format 2 or 3 image must carry this platform's seal: on Windows an unsealed one was made
    // or edited outside the card.
    if (fileSeal != seal) return ImageStatus::kDamaged;
    if (seal == kSealNone)
        return DecodePayload(body, length, card, version) ? ImageStatus::kOk : ImageStatus::kDamaged;
    SecretBytes payload;
    // An unseal failure is reported as damage, not as a crypto failure.
    if (!UnsealForUser(Bytes(body, body + length), &payload.get())) return ImageStatus::kDamaged;
    return DecodePayload(payload.get().data(), payload.get().size(), card, version) ? ImageStatus::kOk
                                                                                    : ImageStatus::kDamaged;
}

}  // namespace vcard
