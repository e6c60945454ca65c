// Reading the entry points' text arguments: each is checked for NULL, empty, length and form
// before anything else happens, and a failure names the argument.
#ifndef QUORVEX_VCARD_API_ARGS_H
#define QUORVEX_VCARD_API_ARGS_H

#include "api/Codes.h"
#include "cert/Certificate.h"
#include "codec/Envelope.h"
#include "store/CardStore.h"

#include "SSCardDriver.h"

#include <algorithm>
#include <string>

namespace vcard {

// Longest texts accepted, in bytes without the NUL: the largest buffer a caller passes for
// each kind of argument (the capacities of the driver interface), less one.
enum : size_t {
    kMaxCertText = std::max({size_t(kVerifyCertCap), size_t(kEncryptCertCap), size_t(kCertReadCap)}) - 1,
    kMaxDataText =
        std::max({size_t(kHashDataCap), size_t(kSignDataCap), size_t(kVerifyDataCap), size_t(kEncryptDataCap)}) - 1,
    kMaxSignatureText = size_t(kVerifySignatureCap) - 1,
    kMaxCiphertextText = size_t(kDecryptCiphertextCap) - 1,
    kMaxEnvelopeText = size_t(kEncKeyReadCap) - 1,
    kMinPinText = 4,
    kMaxPinText = std::max(size_t(kPinReadCap), size_t(kGetPublicKeyPinReadCap)) - 1,
    kMasterKeyHexDigits = size_t(kMasterKeyReadCap) - 1,
};

struct Failure {
    int32_t code = kOk;
    std::string message;
    bool Set(int32_t c, std::string m) {
        code = c;
        message = std::move(m);
        return false;
    }
};

// Any text: not NULL, not empty, at most maxLen bytes (reading no further than maxLen + 1).
bool ReadText(const char* p, const char* name, size_t maxLen, std::string* out, Failure* f);
// A one-line base64 DER X.509 certificate with an SM2 key.
bool ReadCertificate(const char* p, const char* name, Bytes* der, CertificateInfo* info, Failure* f);
// A PIN: 4 to 16 printable ASCII characters (no space).
bool ReadPin(const char* p, const char* name, std::string* out, Failure* f);
// A master key: exactly 32 hexadecimal digits, either case (longer: too long, like any text).
bool ReadMasterKey(const char* p, const char* name, Bytes* out, Failure* f);
// The base64 text of a 388-byte key envelope.
bool ReadEnvelope(const char* p, const char* name, Envelope* env, Failure* f);

// The failure for a card-image problem.
Failure StoreFailure(StoreStatus status, const std::string& detail, const std::string& path);

}  // namespace vcard

#endif
