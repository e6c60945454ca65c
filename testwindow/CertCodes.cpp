/*
 * Turns a list's selected index into a certificate type code through fixed tables, and tells
 * encryption codes from signature codes.
 */
#include "CertCodes.h"

#include "SSCardDriver.h"

namespace {

template <int N>
std::int32_t CodeAt(const std::int32_t (&codes)[N], int index) {
    // An index of -1 (no selection) or one past the table falls back to the table's first entry.
    return (index >= 0 && index < N) ? codes[index] : codes[0];
}

const std::int32_t kGetCertCodes[] = {kCertSsEncrypt, kCertSsSign, kCertLocalEncrypt, kCertLocalSign};
const std::int32_t kSignCodes[] = {kCertSsSign, kCertLocalSign};
const std::int32_t kDecryptCodes[] = {kCertSsEncrypt, kCertLocalEncrypt};

}  // namespace

std::int32_t GetCertTypeCode(int index) { return CodeAt(kGetCertCodes, index); }

std::int32_t SignCertTypeCode(int index) { return CodeAt(kSignCodes, index); }

std::int32_t DecryptCertTypeCode(int index) { return CodeAt(kDecryptCodes, index); }

bool IsEncryptionCertType(std::int32_t code) { return code == kCertSsEncrypt || code == kCertLocalEncrypt; }
