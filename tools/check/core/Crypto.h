// The runner's own judgement of a driver's answers, with libgcrypt and libksba (the virtual
// card's crypto library), never with the driver.
#ifndef QUORVEX_CHECK_CRYPTO_H
#define QUORVEX_CHECK_CRYPTO_H

#include <map>
#include <string>
#include <vector>

namespace qvxcheck {

struct CertFacts {
    bool parsed = false;
    std::string problem;             // why it did not parse, or has no SM2 key
    std::string publicKeyHex;        // 128 upper-case hex digits X || Y
    bool hasKeyUsage = false;
    unsigned keyUsage = 0;
    std::string serialHex;           // upper case, without leading zero bytes
    std::string notBefore, notAfter; // "YYYYMMDDTHHMMSS"
};

// `b64` is one line of base64 DER.
CertFacts ReadCertificate(const std::string& b64);
// "" if fine, else what is wrong. `purpose` is "", "sign" or "encrypt".
std::string CheckKeyUsage(const CertFacts& c, const std::string& purpose);
// A warning text if `now` ("YYYYMMDDTHHMMSS") is outside the validity, else "".
std::string CheckValidity(const CertFacts& c, const std::string& now);

std::string Sm3Hex(const std::string& data);
bool IsBase64(const std::string& text, std::vector<unsigned char>* decoded = nullptr);
bool IsHex(const std::string& text, size_t digits);
// "" if the base64 text is DER SEQUENCE{r,s}, else what is wrong.
std::string CheckSignatureShape(const std::string& b64);
std::string CheckCiphertextShape(const std::string& b64);
// Verifies a base64 DER signature of `data` under a 128-hex public key.
bool VerifySignature(const std::string& publicKeyHex, const std::string& data, const std::string& sigB64);
// Our SM2 encryption to the key, as one line of base64 DER C1C3C2; "" on failure.
std::string EncryptTo(const std::string& publicKeyHex, const std::string& data);
// The public key (128 hex) of a fresh key pair kept for the process.
std::string FreshPublicKey();
// A base64 DER signature with the private key (64 hex); "" on failure.
std::string SignWith(const std::string& privateKeyHex, const std::string& data);
// The public key (128 hex) of a private key, "" if it is not one.
std::string PublicOf(const std::string& privateKeyHex);
// The base64 text, decoded, with one byte changed (at `at`, or the middle when at == npos), encoded again.
std::string TamperBase64(const std::string& b64, size_t at = std::string::npos);
std::string TruncateBase64(const std::string& b64, size_t keep, bool half);
std::string RandomPrintable(size_t n);
bool CryptoReady();

}  // namespace qvxcheck

#endif
