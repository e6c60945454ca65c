/*
 * Implements SM2 key handling, signatures and encryption on sm2p256v1 over libgcrypt. Key checks
 * and the C1 and (x2, y2) products use a short-lived EcContext per call, with Multiply and PointOf
 * doing the point arithmetic. Signing and verifying hand libgcrypt a precomputed e = SM3(Z || M).
 * Encryption and decryption are built from point multiplication, KeyStream and MessageHash.
 * Private scalars reach libgcrypt only as secure MPIs, and x2, y2 and the key stream are wiped
 * before return. Failures are reported as false.
 */
#include "crypto/Sm2.h"

#include "crypto/Gcrypt.h"

#include <cstring>

namespace vcard {

const char kSm2DefaultId[] = "1234567812345678";

namespace {

// This name goes into every S-expression and every EcContext, so all of them work on one curve.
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

// SEC1 uncompressed form, 0x04 || x || y, 65 bytes in all: the encoding of the q parameter in
// libgcrypt's ECC S-expressions.
Bytes Uncompressed(const Sm2PublicKey& pub) {
    Bytes q(65);
    q[0] = 0x04;
    std::memcpy(&q[1], pub.x.data(), 32);
    std::memcpy(&q[33], pub.y.data(), 32);
    return q;
}

// The inverse of Uncompressed: only 65 bytes starting with 0x04 are accepted, so any other
// encoding of q fails key generation.
bool SplitUncompressed(const Bytes& q, Sm2PublicKey* pub) {
    if (q.size() != 65 || q[0] != 0x04) return false;
    std::memcpy(pub->x.data(), &q[1], 32);
    std::memcpy(pub->y.data(), &q[33], 32);
    return true;
}

// The %b directive takes an int length followed by a pointer, which is why the size is cast.
bool PublicSexp(const Sm2PublicKey& pub, Sexp* out) {
    Bytes q = Uncompressed(pub);
    return gcry_sexp_build(out->out(), nullptr, "(public-key (ecc (curve %s) (q %b)))", kCurve, (int)q.size(),
                           q.data()) == 0;
}

}  // namespace

bool Sm2PrivateKeySexp(const Sm2PrivateKey& key, Sexp* out) {
    // From a secure MPI, so libgcrypt keeps the S-expression in secure memory too (a %b copy of
    // the bytes would sit in ordinary heap).
    Mpi d = SecretMpiFromFixed(key.d);
    return d && gcry_sexp_build(out->out(), nullptr, "(private-key (ecc (curve %s) (d %m)))", kCurve, d.get()) == 0;
}

namespace {

// If libgcrypt cannot create the context, ctx stays null, and every caller checks for that before
// use.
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
    Mpi d = SecretMpiFromFixed(key.d);
    // Flag 1 returns a copy, which the Mpi owner then releases.
    Mpi n(gcry_mpi_ec_get_mpi("n", ec.ctx, 1));
    if (!d || !n) return false;
    Mpi limit(gcry_mpi_new(0));
    // limit = n - 2, so d is accepted only in [1, n - 2]: both 0 and n - 1 are refused.
    gcry_mpi_sub_ui(limit.get(), n.get(), 2);
    if (gcry_mpi_cmp_ui(d.get(), 1) < 0 || gcry_mpi_cmp(d.get(), limit.get()) > 0) return false;
    // g is a copy, so it is released below together with q.
    gcry_mpi_point_t g = gcry_mpi_ec_get_point("g", ec.ctx, 1);
    gcry_mpi_point_t q = gcry_mpi_point_new(0);
    gcry_mpi_ec_mul(q, d.get(), g, ec.ctx);
    Mpi x(gcry_mpi_new(0)), y(gcry_mpi_new(0));
    // Each coordinate must fit in 32 bytes, or the call fails.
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
    // Each coordinate must be below the field prime p; x = p is refused even though it is
    // congruent to 0.
    if (gcry_mpi_cmp(x.get(), p.get()) >= 0 || gcry_mpi_cmp(y.get(), p.get()) >= 0) return false;
    // gcry_mpi_point_set takes projective coordinates, so z = 1 gives the affine point (x, y).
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
    // libgcrypt generates the whole pair; the private part carries both d and q, so both are read
    // from it.
    if (gcry_pk_genkey(pair.out(), params.get()) != 0) return false;
    Sexp priv(gcry_sexp_find_token(pair.get(), "private-key", 0));
    if (!priv) return false;
    Sexp dList(gcry_sexp_find_token(priv.get(), "d", 0));
    if (!dList) return false;
    // d is read as an unsigned MPI, and MpiToFixed below rejects it if it needs more than 32
    // bytes.
    Mpi d(gcry_sexp_nth_mpi(dList.get(), 1, GCRYMPI_FMT_USG));
    Bytes q;
    Sm2PublicKey generated;
    // pub is assigned only after every step succeeds, but key->d has already been written if a
    // later step fails.
    if (!MpiToFixed(d.get(), &key->d) || !SexpTokenBytes(priv.get(), "q", &q) || !SplitUncompressed(q, &generated))
        return false;
    *pub = generated;
    return true;
}

bool Sm2SignatureDigest(const Sm2PublicKey& pub, const void* message, size_t size, Sm3Digest* e) {
    // sizeof counts the terminator, so idLen is 16 and ENTL is 128 bits, stored big-endian as 0x00
    // 0x80.
    const size_t idLen = sizeof kSm2DefaultId - 1;
    const uint8_t entl[2] = {uint8_t((idLen * 8) >> 8), uint8_t(idLen * 8)};
    Sm3Hasher z;
    z.Update(entl, 2);
    z.Update(kSm2DefaultId, idLen);
    z.Update(kCurveParams, sizeof kCurveParams);
    z.Update(pub.x.data(), 32);
    z.Update(pub.y.data(), 32);
    Sm3Digest zValue;
    // Z depends only on the public key, yet it is recomputed on every call.
    if (!z.Final(&zValue)) return false;
    Sm3Hasher h;
    h.Update(zValue.data(), zValue.size());
    h.Update(message, size);
    return h.Final(e);
}

bool Sm2Sign(const Sm2PrivateKey& key, const Sm2PublicKey& pub, const void* message, size_t size,
             Sm2Signature* sig) {
    Sm3Digest e;
    // e is computed here and passed as the hash, so libgcrypt signs the SM2 digest as it stands.
    if (!EnsureGcrypt() || !Sm2SignatureDigest(pub, message, size, &e)) return false;
    Sexp data, skey, result;
    // rfc6979 derives the nonce from the key and e, so signing the same message with the same key
    // always gives the same (r, s).
    if (gcry_sexp_build(data.out(), nullptr, "(data (flags sm2 rfc6979) (hash sm3 %b))", (int)e.size(),
                        e.data()) != 0 ||
        !Sm2PrivateKeySexp(key, &skey) || gcry_pk_sign(result.out(), data.get(), skey.get()) != 0)
        return false;
    // gcry_sexp_find_token searches nested lists, so r and s are found inside sig-val and sm2.
    Sexp r(gcry_sexp_find_token(result.get(), "r", 0)), s(gcry_sexp_find_token(result.get(), "s", 0));
    if (!r || !s) return false;
    Mpi rm(gcry_sexp_nth_mpi(r.get(), 1, GCRYMPI_FMT_USG)), sm(gcry_sexp_nth_mpi(s.get(), 1, GCRYMPI_FMT_USG));
    // If r or s is wider than 32 bytes, the call fails.
    return MpiToFixed(rm.get(), &sig->r) && MpiToFixed(sm.get(), &sig->s);
}

bool Sm2Verify(const Sm2PublicKey& pub, const void* message, size_t size, const Sm2Signature& sig) {
    Sm3Digest e;
    if (!EnsureGcrypt() || !Sm2SignatureDigest(pub, message, size, &e)) return false;
    Sexp data, pkey, sexpSig;
    // e is rebuilt from pub with the default ID, so a signature over a different Z does not
    // verify.
    if (gcry_sexp_build(data.out(), nullptr, "(data (flags sm2) (hash sm3 %b))", (int)e.size(), e.data()) != 0 ||
        !PublicSexp(pub, &pkey) ||
        gcry_sexp_build(sexpSig.out(), nullptr, "(sig-val (sm2 (r %b) (s %b)))", 32, sig.r.data(), 32,
                        sig.s.data()) != 0)
        return false;
    // Any nonzero return counts as false, whether it is a bad signature or a malformed key or
    // value.
    return gcry_pk_verify(sexpSig.get(), data.get(), pkey.get()) == 0;
}

namespace {

// (x, y) = k * P on the curve, as two 32-byte coordinates; k is always secret (a nonce or a
// private key).
bool Multiply(gcry_ctx_t ctx, const Sm2Scalar& k, gcry_mpi_point_t p, Sm2Scalar* x, Sm2Scalar* y) {
    // Secure, so libgcrypt multiplies in constant time. The result point r is allocated and
    // released here, and p belongs to the caller.
    Mpi km = SecretMpiFromFixed(k);
    if (!km) return false;
    gcry_mpi_point_t r = gcry_mpi_point_new(0);
    gcry_mpi_ec_mul(r, km.get(), p, ctx);
    Mpi xm(gcry_mpi_new(0)), ym(gcry_mpi_new(0));
    bool ok = gcry_mpi_ec_get_affine(xm.get(), ym.get(), r, ctx) == 0 && MpiToFixed(xm.get(), x) &&
              MpiToFixed(ym.get(), y);
    gcry_mpi_point_release(r);
    return ok;
}

// The returned point is new, and the caller must release it with gcry_mpi_point_release.
gcry_mpi_point_t PointOf(const Sm2Scalar& x, const Sm2Scalar& y) {
    Mpi xm = MpiFromFixed(x), ym = MpiFromFixed(y), one(gcry_mpi_set_ui(nullptr, 1));
    return gcry_mpi_point_set(nullptr, xm.get(), ym.get(), one.get());
}

// The key stream t = KDF(x2 || y2, size) of GM/T 0003.4 with SM3 and a 32-bit big-endian
// counter from 1; false if it is all zero (the ciphertext must then not be used) or SM3 fails.
bool KeyStream(const Sm2Scalar& x2, const Sm2Scalar& y2, size_t size, Bytes* t) {
    // Each SM3 block appends 32 bytes; reserve leaves room for the last block before it is cut.
    t->clear();
    t->reserve(size + 32);
    // Worked case: size 40 runs counters 1 and 2, giving 64 bytes, and the resize keeps the first
    // 40.
    for (uint32_t counter = 1; t->size() < size; ++counter) {
        const uint8_t ct[4] = {uint8_t(counter >> 24), uint8_t(counter >> 16), uint8_t(counter >> 8), uint8_t(counter)};
        Sm3Hasher h;
        h.Update(x2.data(), 32);
        h.Update(y2.data(), 32);
        h.Update(ct, 4);
        Sm3Digest d;
        if (!h.Final(&d)) return false;
        t->insert(t->end(), d.begin(), d.end());
        // Each block is wiped once it has been appended.
        Wipe(d.data(), d.size());
    }
    t->resize(size);
    uint8_t any = 0;
    // OR over every byte with no early exit; the result is zero only when the whole stream is
    // zero.
    for (uint8_t b : *t) any |= b;
    return any != 0;
}

// The order x2, M, y2 is the C3 input of the scheme.
bool MessageHash(const Sm2Scalar& x2, const uint8_t* m, size_t size, const Sm2Scalar& y2, Sm3Digest* out) {
    Sm3Hasher h;
    h.Update(x2.data(), 32);
    h.Update(m, size);
    h.Update(y2.data(), 32);
    return h.Final(out);
}

}  // namespace

// libgcrypt 1.10's own SM2 encryption feeds x2 and y2 to the KDF and to C3 without their
// leading zero bytes, so about one ciphertext in 128 differs from every other implementation.
// The scheme is therefore composed here from libgcrypt's point arithmetic and SM3.
bool Sm2EncryptWithNonce(const Sm2PublicKey& pub, const void* message, size_t size, const Sm2Scalar& k,
                         Sm2Ciphertext* out) {
    // An empty message would give an empty key stream, which KeyStream reports as all-zero, so it
    // is refused here. The key is checked for being on the curve before any multiplication.
    if (!EnsureGcrypt() || size == 0 || !Sm2IsValidPublicKey(pub)) return false;
    EcContext ec;
    if (!ec.ctx) return false;
    Sm2Ciphertext c;
    gcry_mpi_point_t g = gcry_mpi_ec_get_point("g", ec.ctx, 1);
    gcry_mpi_point_t p = PointOf(pub.x, pub.y);
    Sm2Scalar x2, y2;
    Bytes t;
    // C1 = k·G goes straight into c.x and c.y, and (x2, y2) = k·P; the && chain skips later steps
    // after a failure, while the points are released either way.
    bool ok = Multiply(ec.ctx, k, g, &c.x, &c.y) && Multiply(ec.ctx, k, p, &x2, &y2) && KeyStream(x2, y2, size, &t);
    gcry_mpi_point_release(g);
    gcry_mpi_point_release(p);
    const uint8_t* m = static_cast<const uint8_t*>(message);
    ok = ok && MessageHash(x2, m, size, y2, &c.hash);
    if (ok) {
        c.cipher.resize(size);
        for (size_t i = 0; i < size; ++i) c.cipher[i] = m[i] ^ t[i];
        *out = std::move(c);
    }
    // Secrets are wiped on every path, including a failure part-way through.
    Wipe(t);
    Wipe(x2.data(), 32);
    Wipe(y2.data(), 32);
    return ok;
}

bool Sm2Encrypt(const Sm2PublicKey& pub, const void* message, size_t size, Sm2Ciphertext* out) {
    if (!EnsureGcrypt() || size == 0) return false;
    EcContext ec;
    if (!ec.ctx) return false;
    Mpi n(gcry_mpi_ec_get_mpi("n", ec.ctx, 1));
    // At most 8 fresh nonces are tried before giving up.
    for (int attempt = 0; attempt < 8; ++attempt) {
        // k uniform enough in [1, n - 1]: 320 random bits reduced mod n - 1, plus one.
        Mpi raw(gcry_mpi_snew(320)), nm1(gcry_mpi_new(0)), k(gcry_mpi_snew(256));
        gcry_mpi_randomize(raw.get(), 320, GCRY_STRONG_RANDOM);
        gcry_mpi_sub_ui(nm1.get(), n.get(), 1);
        // raw mod (n - 1) lies in [0, n - 2], so adding 1 gives k in [1, n - 1].
        gcry_mpi_mod(k.get(), raw.get(), nm1.get());
        gcry_mpi_add_ui(k.get(), k.get(), 1);
        Sm2Scalar kFixed;
        // If k does not fit in 32 bytes, the call gives up at once without a retry.
        if (!MpiToFixed(k.get(), &kFixed)) return false;
        bool ok = Sm2EncryptWithNonce(pub, message, size, kFixed, out);
        Wipe(kFixed.data(), 32);
        if (ok) return true;
        if (!Sm2IsValidPublicKey(pub)) return false;  // only an all-zero key stream is worth a retry
    }
    return false;
}

bool Sm2Decrypt(const Sm2PrivateKey& key, const Sm2Ciphertext& in, Bytes* plain) {
    // An empty C2 is refused, as in encryption.
    if (!EnsureGcrypt() || in.cipher.empty()) return false;
    Sm2PublicKey c1{in.x, in.y};
    // C1 must be on the curve before it is multiplied by the private key.
    if (!Sm2IsValidPublicKey(c1)) return false;
    EcContext ec;
    if (!ec.ctx) return false;
    gcry_mpi_point_t p = PointOf(in.x, in.y);
    Sm2Scalar x2, y2;
    Bytes t;
    // d·C1 equals k·P from encryption, so (x2, y2) and the key stream come out the same.
    bool ok = Multiply(ec.ctx, key.d, p, &x2, &y2) && KeyStream(x2, y2, in.cipher.size(), &t);
    gcry_mpi_point_release(p);
    Bytes m;
    if (ok) {
        m.resize(in.cipher.size());
        for (size_t i = 0; i < m.size(); ++i) m[i] = in.cipher[i] ^ t[i];
        Sm3Digest u;
        uint8_t diff = 0;
        ok = MessageHash(x2, m.data(), m.size(), y2, &u);
        // Differences are accumulated over all 32 bytes with no early exit, so a mismatch in the
        // first byte costs the same time as one in the last.
        for (size_t i = 0; i < u.size(); ++i) diff |= uint8_t(u[i] ^ in.hash[i]);
        ok = ok && diff == 0;
    }
    Wipe(t);
    Wipe(x2.data(), 32);
    Wipe(y2.data(), 32);
    // The recovered bytes are wiped, and plain is left untouched.
    if (!ok) {
        Wipe(m);
        return false;
    }
    // The old contents of plain are wiped before it is replaced.
    Wipe(*plain);
    *plain = std::move(m);
    return true;
}

}  // namespace vcard
