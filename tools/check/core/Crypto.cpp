/*
 * Judges a driver's answers with the runner's own SM2 and SM3 code. It decodes base64 DER
 * certificates, signatures and ciphertexts, checks their shape, key usage and validity, and
 * verifies signatures. It also makes its own encryptions and signatures, tampered and truncated
 * copies, and random printable text. Certificate facts come from the card library's parser for the
 * key and key usage, and from libksba for the serial and dates; callers pass the resulting
 * CertFacts to CheckKeyUsage and CheckValidity. Failures come back as an empty string or false,
 * and the only shared state is the fresh key pair made once per process.
 */
#include "Crypto.h"

#include "cert/Certificate.h"
#include "codec/Base64.h"
#include "codec/CiphertextDer.h"
#include "codec/Hex.h"
#include "codec/PublicKeyHex.h"
#include "codec/SignatureDer.h"
#include "crypto/Gcrypt.h"
#include "crypto/Random.h"
#include "crypto/Sm2.h"
#include "crypto/Sm3.h"

#include <ksba.h>

#include <cstring>
#include <mutex>

namespace qvxcheck {
namespace {

// Filled at most once per process by FreshPublicKey; ok stays false if generation failed, and then
// every call returns an empty string.
struct Fresh {
    vcard::Sm2PrivateKey key;
    vcard::Sm2PublicKey pub;
    bool ok = false;
};

}  // namespace

bool CryptoReady() { return vcard::EnsureGcrypt(); }

// Stops at the first problem and leaves parsed false. A certificate the card library accepts gets
// its serial and dates only if libksba also parses it; otherwise those fields stay empty, which
// CheckValidity treats as no warning.
CertFacts ReadCertificate(const std::string& b64) {
    CertFacts f;
    vcard::Bytes der;
    if (!vcard::Base64Decode(b64, &der)) {
        f.problem = "not one line of base64";
        return f;
    }
    vcard::CertificateInfo info;
    switch (vcard::ParseCertificate(der, &info)) {
    case vcard::CertStatus::kMalformed:
        f.problem = "not a DER X.509 certificate";
        return f;
    case vcard::CertStatus::kNotSm2Key:
        f.problem = "its key is not an SM2 key on sm2p256v1";
        return f;
    case vcard::CertStatus::kOk:
        break;
    }
    f.parsed = true;
    f.publicKeyHex = vcard::PublicKeyHex(info.publicKey);
    f.hasKeyUsage = info.hasKeyUsage;
    f.keyUsage = info.keyUsage;
    // The serial number and validity, which the card's reader does not need.
    ksba_cert_t cert = nullptr;
    if (ksba_cert_new(&cert) == 0 && ksba_cert_init_from_mem(cert, der.data(), der.size()) == 0) {
        ksba_sexp_t serial = ksba_cert_get_serial(cert);
        if (serial) {
            // A canonical S-expression "(N:bytes)".
            const char* p = reinterpret_cast<const char*>(serial);
            if (*p == '(') {
                char* end = nullptr;
                unsigned long n = std::strtoul(p + 1, &end, 10);
                if (end && *end == ':') {
                    const auto* bytes = reinterpret_cast<const uint8_t*>(end + 1);
                    // n is the byte count after the colon. Leading zero bytes are dropped, but the
                    // last byte always stays, so "(3:" followed by 00 12 34 gives 1234, and "(1:"
                    // followed by 00 gives 00.
                    size_t start = 0;
                    while (start + 1 < n && bytes[start] == 0) ++start;
                    f.serialHex = vcard::HexEncode(bytes + start, n - start);
                }
            }
            ksba_free(serial);
        }
        // Index 0 asks for the notBefore time and 1 for the notAfter time; a failing call leaves
        // that field empty.
        ksba_isotime_t t;
        if (ksba_cert_get_validity(cert, 0, t) == 0) f.notBefore = t;
        if (ksba_cert_get_validity(cert, 1, t) == 0) f.notAfter = t;
    }
    // Reached on both the success and the failure path of the block above.
    ksba_cert_release(cert);
    return f;
}

// Either of the listed bits is enough for a purpose. A purpose other than sign or encrypt passes
// as long as the extension exists.
std::string CheckKeyUsage(const CertFacts& c, const std::string& purpose) {
    if (purpose.empty()) return "";
    if (!c.hasKeyUsage) return "it has no key usage extension";
    if (purpose == "sign" && !(c.keyUsage & (KSBA_KEYUSAGE_DIGITAL_SIGNATURE | KSBA_KEYUSAGE_NON_REPUDIATION)))
        return "its key usage allows no signing (digitalSignature or nonRepudiation)";
    if (purpose == "encrypt" &&
        !(c.keyUsage & (KSBA_KEYUSAGE_KEY_ENCIPHERMENT | KSBA_KEYUSAGE_DATA_ENCIPHERMENT | KSBA_KEYUSAGE_KEY_AGREEMENT)))
        return "its key usage allows no encryption (keyEncipherment, dataEncipherment or keyAgreement)";
    return "";
}

// Fixed-width YYYYMMDDTHHMMSS strings order the same way as the times they spell, so plain string
// comparison works. A certificate without both dates gives no warning.
std::string CheckValidity(const CertFacts& c, const std::string& now) {
    if (c.notBefore.empty() || c.notAfter.empty()) return "";
    if (now < c.notBefore) return "not valid before " + c.notBefore;
    if (now > c.notAfter) return "expired on " + c.notAfter;
    return "";
}

std::string Sm3Hex(const std::string& data) {
    vcard::Sm3Digest d{};
    if (!vcard::Sm3(data.data(), data.size(), &d)) return "";  // no digest: matches no expected value
    return vcard::HexEncode(d.data(), d.size());
}

// Empty text is rejected before decoding. decoded may be null and is filled only on success.
bool IsBase64(const std::string& text, std::vector<unsigned char>* decoded) {
    vcard::Bytes b;
    if (text.empty() || !vcard::Base64Decode(text, &b)) return false;
    if (decoded) decoded->assign(b.begin(), b.end());
    return true;
}

// Requires exactly `digits` characters, upper or lower case, for example 128 for a public key.
bool IsHex(const std::string& text, size_t digits) {
    return text.size() == digits && text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

std::string CheckSignatureShape(const std::string& b64) {
    vcard::Bytes der;
    if (!vcard::Base64Decode(b64, &der)) return "the signature is not one line of base64";
    vcard::Sm2Signature sig;
    if (!vcard::ParseSignatureDer(der, &sig))
        return "the signature is not DER SEQUENCE{r INTEGER, s INTEGER} (minimal, non-negative, at most 32 bytes)";
    return "";
}

std::string CheckCiphertextShape(const std::string& b64) {
    vcard::Bytes der;
    if (!vcard::Base64Decode(b64, &der)) return "the ciphertext is not one line of base64";
    vcard::Sm2Ciphertext c;
    if (!vcard::ParseCiphertextDer(der, &c)) return "the ciphertext is not DER SEQUENCE{x, y, hash(32), cipher}";
    return "";
}

// Any decode or parse failure gives false, the same as a signature that does not verify, so
// callers cannot tell the two apart.
bool VerifySignature(const std::string& publicKeyHex, const std::string& data, const std::string& sigB64) {
    vcard::Sm2PublicKey pub;
    vcard::Bytes der;
    vcard::Sm2Signature sig;
    if (!vcard::PublicKeyFromHex(publicKeyHex, &pub) || !vcard::Base64Decode(sigB64, &der) || !vcard::ParseSignatureDer(der, &sig))
        return false;
    return vcard::Sm2Verify(pub, data.data(), data.size(), sig);
}

std::string EncryptTo(const std::string& publicKeyHex, const std::string& data) {
    vcard::Sm2PublicKey pub;
    vcard::Sm2Ciphertext c;
    if (!vcard::PublicKeyFromHex(publicKeyHex, &pub) || !vcard::Sm2Encrypt(pub, data.data(), data.size(), &c)) return "";
    return vcard::Base64Encode(vcard::EncodeCiphertextDer(c));
}

// std::call_once makes concurrent first callers share one generation. Every later call returns the
// same public key, and the private half is never returned.
std::string FreshPublicKey() {
    static Fresh fresh;
    static std::once_flag once;
    std::call_once(once, [] { fresh.ok = vcard::Sm2GenerateKey(&fresh.key, &fresh.pub); });
    return fresh.ok ? vcard::PublicKeyHex(fresh.pub) : "";
}

// Accepts only 64 hex digits, which decode to the 32 bytes copied into the key. The decoded buffer
// is wiped right after the copy.
std::string PublicOf(const std::string& privateKeyHex) {
    vcard::Bytes b;
    if (privateKeyHex.size() != 64 || !vcard::HexDecode(privateKeyHex, &b)) return "";
    vcard::Sm2PrivateKey key;
    std::memcpy(key.d.data(), b.data(), 32);
    vcard::Wipe(b);
    vcard::Sm2PublicKey pub;
    if (!vcard::Sm2PublicFromPrivate(key, &pub)) return "";
    return vcard::PublicKeyHex(pub);
}

// Derives the public key first because Sm2Sign takes it alongside the private key; any failing
// step gives an empty string.
std::string SignWith(const std::string& privateKeyHex, const std::string& data) {
    vcard::Bytes b;
    if (privateKeyHex.size() != 64 || !vcard::HexDecode(privateKeyHex, &b)) return "";
    vcard::Sm2PrivateKey key;
    std::memcpy(key.d.data(), b.data(), 32);
    vcard::Wipe(b);
    vcard::Sm2PublicKey pub;
    vcard::Sm2Signature sig;
    if (!vcard::Sm2PublicFromPrivate(key, &pub) || !vcard::Sm2Sign(key, pub, data.data(), data.size(), &sig)) return "";
    return vcard::Base64Encode(vcard::EncodeSignatureDer(sig));
}

// Undecodable or empty input comes back with an extra A, so the result still differs from the
// input. An `at` out of range falls back to the middle byte: with 10 bytes that is index 5, whose
// lowest bit is flipped.
std::string TamperBase64(const std::string& b64, size_t at) {
    vcard::Bytes b;
    if (!vcard::Base64Decode(b64, &b) || b.empty()) return b64 + "A";
    if (at == std::string::npos || at >= b.size()) at = b.size() / 2;
    b[at] ^= 0x01;
    return vcard::Base64Encode(b);
}

// Text that does not decode is cut to half its characters. Otherwise half keeps size/2 bytes, and
// a keep at or beyond the length leaves the bytes whole, only re-encoded.
std::string TruncateBase64(const std::string& b64, size_t keep, bool half) {
    vcard::Bytes b;
    if (!vcard::Base64Decode(b64, &b)) return b64.substr(0, b64.size() / 2);
    if (half) keep = b.size() / 2;
    if (keep < b.size()) b.resize(keep);
    return vcard::Base64Encode(b);
}

// Each random byte maps to 0x21 + r % 94, a character from '!' to '~'. Positions past what
// RandomBytes returned keep 'a'.
std::string RandomPrintable(size_t n) {
    vcard::Bytes r = vcard::RandomBytes(n);
    std::string s(n, 'a');
    for (size_t i = 0; i < n && i < r.size(); ++i) s[i] = static_cast<char>(0x21 + r[i] % 94);
    return s;
}

}  // namespace qvxcheck
