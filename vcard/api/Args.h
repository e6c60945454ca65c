// Reading the entry points' text arguments: each is checked for NULL, empty, length and form
// before anything else happens, and a failure names the argument.
#ifndef QUORVEX_VCARD_API_ARGS_H
#define QUORVEX_VCARD_API_ARGS_H

#include "api/Codes.h"
#include "cert/Certificate.h"
#include "codec/Envelope.h"
#include "store/CardStore.h"

#include <string>

namespace vcard {

// Longest texts accepted, in bytes without the NUL: the largest buffer a caller passes for
// each kind of argument, less one.
enum : size_t {
    kMaxCertText = 4095,
    kMaxDataText = 20479,
    kMaxSignatureText = 10239,
    kMaxCiphertextText = 10239,
    kMaxEnvelopeText = 1023,
    kMinPinText = 4,
    kMaxPinText = 16,
    kMasterKeyHexDigits = 32,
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
