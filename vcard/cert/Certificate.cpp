/*
 * Reads a DER certificate into CertificateInfo. The bytes are first checked for structure alone,
 * then parsed by libksba, and the public key libksba returns is rescanned with libgcrypt so its
 * curve and point q can be pulled out. The result is built in a local and copied to `info` only
 * when every step succeeds, so `info` is left as it was on any other status.
 */
#include "cert/Certificate.h"

#include "codec/Der.h"
#include "crypto/Gcrypt.h"

#include <ksba.h>

#include <cstring>

namespace vcard {
namespace {

// Owns one libksba certificate handle and releases it on every return path; `cert` stays null if
// ksba_cert_new fails, which ParseCertificate checks.
struct KsbaCert {
    ksba_cert_t cert = nullptr;
    KsbaCert() { ksba_cert_new(&cert); }
    ~KsbaCert() { ksba_cert_release(cert); }
};

// The curve is accepted under either its OID or libgcrypt's name for it.
bool CurveIsSm2(gcry_sexp_t key) {
    Sexp curve(gcry_sexp_find_token(key, "curve", 0));
    if (!curve) return false;
    size_t n = 0;
    const char* name = gcry_sexp_nth_data(curve.get(), 1, &n);
    if (!name) return false;
    std::string s(name, n);
    return s == "1.2.156.10197.1.301" || s == "sm2p256v1";
}

}  // namespace

CertStatus ParseCertificate(const Bytes& der, CertificateInfo* info) {
    if (der.empty() || !EnsureGcrypt()) return CertStatus::kMalformed;
    // libksba 1.6 leaks its parse tree when its decoder meets a broken length, so the
    // structure is checked here first.
    if (!DerIsWellFormed(der.data(), der.size())) return CertStatus::kMalformed;
    KsbaCert c;
    if (!c.cert || ksba_cert_init_from_mem(c.cert, der.data(), der.size()) != 0) return CertStatus::kMalformed;
    // libksba stops at the end of the certificate; bytes behind it make the text no certificate.
    size_t imageLen = 0;
    if (!ksba_cert_get_image(c.cert, &imageLen) || imageLen != der.size()) return CertStatus::kMalformed;
    ksba_sexp_t key = ksba_cert_get_public_key(c.cert);
    if (!key) return CertStatus::kMalformed;
    // A zero length means the key libksba returned is not a canonical S-expression.
    size_t keyLen = gcry_sexp_canon_len(key, 0, nullptr, nullptr);
    Sexp keySexp;
    bool parsed = keyLen && gcry_sexp_sscan(keySexp.out(), nullptr, reinterpret_cast<const char*>(key), keyLen) == 0;
    ksba_free(key);
    if (!parsed) return CertStatus::kMalformed;
    CertificateInfo result;
    Bytes q;
    // Only an uncompressed point is taken: 0x04, then 32 bytes of x and 32 of y, 1 + 32 + 32 = 65.
    if (!CurveIsSm2(keySexp.get()) || !SexpTokenBytes(keySexp.get(), "q", &q) || q.size() != 65 || q[0] != 0x04)
        return CertStatus::kNotSm2Key;
    std::memcpy(result.publicKey.x.data(), &q[1], 32);
    std::memcpy(result.publicKey.y.data(), &q[33], 32);
    if (!Sm2IsValidPublicKey(result.publicKey)) return CertStatus::kNotSm2Key;
    unsigned usage = 0;
    if (ksba_cert_get_key_usage(c.cert, &usage) == 0) {
        result.hasKeyUsage = true;
        result.keyUsage = usage;
    }
    *info = result;
    return CertStatus::kOk;
}

}  // namespace vcard
