#include "crypto/Sm2.h"

#include "crypto/Gcrypt.h"

#include <cstring>

namespace vcard {

const char kSm2DefaultId[] = "1234567812345678";

namespace {

const char kCurve[] = "sm2p256v1";

// Curve parameters a, b, xG, yG of sm2p256v1, the fixed inputs of Z.
const uint8_t kCurveParams[128] = {
    0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFC,
    0x28, 0xE9, 0xFA, 0x9E, 0x9D, 0x9F, 0x5E, 0x34, 0x4D, 0x5A, 0x9E, 0x4B, 0xCF, 0x65, 0x09, 0xA7,
    0xF3, 0x97, 0x89, 0xF5, 0x15, 0xAB, 0x8F, 0x92, 0xDD, 0xBC, 0xBD, 0x41, 0x4D, 0x94, 0x0E, 0x93,
    0x32, 0xC4, 0xAE, 0x2C, 0x1F, 0x19, 0x81, 0x19, 0x5F, 0x99, 0x04, 0x46, 0x6A, 0x39, 0xC9, 0x94,
    0x8F, 0xE3, 0x0B, 0xBF, 0xF2, 0x66, 0x0B, 0xE1, 0x71, 0x5A, 0x45, 0x89, 0x33, 0x4C, 0x74, 0xC7,
    0xBC, 0x37, 0x36, 0xA2, 0xF4, 0xF6, 0x77, 0x9C, 0x59, 0xBD, 0xCE, 0xE3, 0x6B, 0x69, 0x21, 0x53,
    0xD0, 0xA9, 0x87, 0x7C, 0xC6, 0x2A, 0x47, 0x40, 0x02, 0xDF, 0x32, 0xE5, 0x21, 0x39, 0xF0, 0xA0,
};

Bytes Uncompressed(const Sm2PublicKey& pub) {
    Bytes q(65);
    q[0] = 0x04;
    std::memcpy(&q[1], pub.x.data(), 32);
    std::memcpy(&q[33], pub.y.data(), 32);
    return q;
}

bool SplitUncompressed(const Bytes& q, Sm2PublicKey* pub) {
    if (q.size() != 65 || q[0] != 0x04) return false;
    std::memcpy(pub->x.data(), &q[1], 32);
    std::memcpy(pub->y.data(), &q[33], 32);
    return true;
}

bool PublicSexp(const Sm2PublicKey& pub, Sexp* out) {
    Bytes q = Uncompressed(pub);
    return gcry_sexp_build(out->out(), nullptr, "(public-key (ecc (curve %s) (q %b)))", kCurve, (int)q.size(),
                           q.data()) == 0;
}

bool PrivateSexp(const Sm2PrivateKey& key, Sexp* out) {
    return gcry_sexp_build(out->out(), nullptr, "(private-key (ecc (curve %s) (d %b)))", kCurve,
                           (int)key.d.size(), key.d.data()) == 0;
}

struct EcContext {
    gcry_ctx_t ctx = nullptr;
    EcContext() { gcry_mpi_ec_new(&ctx, nullptr, kCurve); }
    ~EcContext() { gcry_ctx_release(ctx); }
};

}  // namespace

bool Sm2PublicFromPrivate(const Sm2PrivateKey& key, Sm2PublicKey* pub) {
    if (!EnsureGcrypt()) return false;
    EcContext ec;
    if (!ec.ctx) return false;
    Mpi d = MpiFromFixed(key.d);
    Mpi n(gcry_mpi_ec_get_mpi("n", ec.ctx, 1));
    if (!d || !n) return false;
    Mpi limit(gcry_mpi_new(0));
    gcry_mpi_sub_ui(limit.get(), n.get(), 2);
    if (gcry_mpi_cmp_ui(d.get(), 1) < 0 || gcry_mpi_cmp(d.get(), limit.get()) > 0) return false;
    gcry_mpi_point_t g = gcry_mpi_ec_get_point("g", ec.ctx, 1);
    gcry_mpi_point_t q = gcry_mpi_point_new(0);
    gcry_mpi_ec_mul(q, d.get(), g, ec.ctx);
    Mpi x(gcry_mpi_new(0)), y(gcry_mpi_new(0));
    bool ok = gcry_mpi_ec_get_affine(x.get(), y.get(), q, ec.ctx) == 0 && MpiToFixed(x.get(), &pub->x) &&
              MpiToFixed(y.get(), &pub->y);
    gcry_mpi_point_release(q);
    gcry_mpi_point_release(g);
    return ok;
}

bool Sm2IsValidPublicKey(const Sm2PublicKey& pub) {
    if (!EnsureGcrypt()) return false;
    EcContext ec;
    if (!ec.ctx) return false;
    Mpi x = MpiFromFixed(pub.x), y = MpiFromFixed(pub.y), p(gcry_mpi_ec_get_mpi("p", ec.ctx, 1));
    if (!x || !y || !p) return false;
    if (gcry_mpi_cmp(x.get(), p.get()) >= 0 || gcry_mpi_cmp(y.get(), p.get()) >= 0) return false;
    Mpi one(gcry_mpi_set_ui(nullptr, 1));
    gcry_mpi_point_t point = gcry_mpi_point_set(nullptr, x.get(), y.get(), one.get());
    bool on = gcry_mpi_ec_curve_point(point, ec.ctx) != 0;
    gcry_mpi_point_release(point);
    return on;
}

bool Sm2GenerateKey(Sm2PrivateKey* key, Sm2PublicKey* pub) {
    if (!EnsureGcrypt()) return false;
    Sexp params, pair;
    if (gcry_sexp_build(params.out(), nullptr, "(genkey (ecc (curve %s)))", kCurve) != 0) return false;
    if (gcry_pk_genkey(pair.out(), params.get()) != 0) return false;
    Sexp priv(gcry_sexp_find_token(pair.get(), "private-key", 0));
    if (!priv) return false;
    Sexp dList(gcry_sexp_find_token(priv.get(), "d", 0));
    if (!dList) return false;
    Mpi d(gcry_sexp_nth_mpi(dList.get(), 1, GCRYMPI_FMT_USG));
    Bytes q;
    Sm2PublicKey generated;
    if (!MpiToFixed(d.get(), &key->d) || !SexpTokenBytes(priv.get(), "q", &q) || !SplitUncompressed(q, &generated))
        return false;
    *pub = generated;
    return true;
}

Sm3Digest Sm2SignatureDigest(const Sm2PublicKey& pub, const void* message, size_t size) {
    const size_t idLen = sizeof kSm2DefaultId - 1;
    const uint8_t entl[2] = {uint8_t((idLen * 8) >> 8), uint8_t(idLen * 8)};
    Sm3Hasher z;
    z.Update(entl, 2);
    z.Update(kSm2DefaultId, idLen);
    z.Update(kCurveParams, sizeof kCurveParams);
    z.Update(pub.x.data(), 32);
    z.Update(pub.y.data(), 32);
    Sm3Digest zValue = z.Final();
    Sm3Hasher e;
    e.Update(zValue.data(), zValue.size());
    e.Update(message, size);
    return e.Final();
}

bool Sm2Sign(const Sm2PrivateKey& key, const Sm2PublicKey& pub, const void* message, size_t size,
             Sm2Signature* sig) {
    if (!EnsureGcrypt()) return false;
    Sm3Digest e = Sm2SignatureDigest(pub, message, size);
    Sexp data, skey, result;
    if (gcry_sexp_build(data.out(), nullptr, "(data (flags sm2 rfc6979) (hash sm3 %b))", (int)e.size(),
                        e.data()) != 0 ||
        !PrivateSexp(key, &skey) || gcry_pk_sign(result.out(), data.get(), skey.get()) != 0)
        return false;
    Sexp r(gcry_sexp_find_token(result.get(), "r", 0)), s(gcry_sexp_find_token(result.get(), "s", 0));
    if (!r || !s) return false;
    Mpi rm(gcry_sexp_nth_mpi(r.get(), 1, GCRYMPI_FMT_USG)), sm(gcry_sexp_nth_mpi(s.get(), 1, GCRYMPI_FMT_USG));
    return MpiToFixed(rm.get(), &sig->r) && MpiToFixed(sm.get(), &sig->s);
}

bool Sm2Verify(const Sm2PublicKey& pub, const void* message, size_t size, const Sm2Signature& sig) {
    if (!EnsureGcrypt()) return false;
    Sm3Digest e = Sm2SignatureDigest(pub, message, size);
    Sexp data, pkey, sexpSig;
    if (gcry_sexp_build(data.out(), nullptr, "(data (flags sm2) (hash sm3 %b))", (int)e.size(), e.data()) != 0 ||
        !PublicSexp(pub, &pkey) ||
        gcry_sexp_build(sexpSig.out(), nullptr, "(sig-val (sm2 (r %b) (s %b)))", 32, sig.r.data(), 32,
                        sig.s.data()) != 0)
        return false;
    return gcry_pk_verify(sexpSig.get(), data.get(), pkey.get()) == 0;
}

bool Sm2Encrypt(const Sm2PublicKey& pub, const void* message, size_t size, Sm2Ciphertext* out) {
    if (!EnsureGcrypt() || size == 0 || static_cast<const uint8_t*>(message)[0] == 0) return false;
    Sexp data, pkey, result;
    if (gcry_sexp_build(data.out(), nullptr, "(data (flags sm2) (value %b))", (int)size, message) != 0 ||
        !PublicSexp(pub, &pkey) || gcry_pk_encrypt(result.out(), data.get(), pkey.get()) != 0)
        return false;
    Bytes a, b, c;
    Sm2PublicKey c1;
    if (!SexpTokenBytes(result.get(), "a", &a) || !SexpTokenBytes(result.get(), "b", &b) ||
        !SexpTokenBytes(result.get(), "c", &c) || !SplitUncompressed(a, &c1) || b.size() != 32 || c.size() != size)
        return false;
    out->x = c1.x;
    out->y = c1.y;
    std::memcpy(out->hash.data(), b.data(), 32);
    out->cipher = std::move(c);
    return true;
}

bool Sm2Decrypt(const Sm2PrivateKey& key, const Sm2Ciphertext& in, Bytes* plain) {
    if (!EnsureGcrypt() || in.cipher.empty()) return false;
    Sm2PublicKey c1{in.x, in.y};
    if (!Sm2IsValidPublicKey(c1)) return false;
    Bytes a = Uncompressed(c1);
    Sexp data, skey, result;
    if (gcry_sexp_build(data.out(), nullptr, "(enc-val (flags sm2) (sm2 (a %b) (b %b) (c %b)))", (int)a.size(),
                        a.data(), (int)in.hash.size(), in.hash.data(), (int)in.cipher.size(), in.cipher.data()) != 0 ||
        !PrivateSexp(key, &skey) || gcry_pk_decrypt(result.out(), data.get(), skey.get()) != 0)
        return false;
    // The plaintext comes back as a number: it may have lost leading zero bytes or gained a
    // sign byte, so it is written out again at the length of C2.
    Sexp valueList(gcry_sexp_find_token(result.get(), "value", 0));
    if (!valueList) return false;
    Mpi value(gcry_sexp_nth_mpi(valueList.get(), 1, GCRYMPI_FMT_USG));
    if (!value) return false;
    Bytes full(in.cipher.size() + 1, 0);
    size_t n = 0;
    if (gcry_mpi_print(GCRYMPI_FMT_USG, full.data(), full.size(), &n, value.get()) != 0 || n > in.cipher.size()) {
        Wipe(full);
        return false;
    }
    full.resize(n);
    full.insert(full.begin(), in.cipher.size() - n, 0);
    Wipe(*plain);
    *plain = std::move(full);
    return true;
}

}  // namespace vcard
