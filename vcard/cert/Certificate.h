// What the card needs of an X.509 certificate, read through libksba: the SM2 public key and
// the key usage bits.
#ifndef QUORVEX_VCARD_CERT_CERTIFICATE_H
#define QUORVEX_VCARD_CERT_CERTIFICATE_H

#include "crypto/Sm2.h"

namespace vcard {

enum class CertStatus {
    kOk,
    kMalformed,   // not a DER X.509 certificate
    kNotSm2Key,   // a certificate, but its key is not an SM2 point on sm2p256v1
};

struct CertificateInfo {
    Sm2PublicKey publicKey;
    bool hasKeyUsage = false;
    unsigned keyUsage = 0;  // KSBA_KEYUSAGE_* bits
};

CertStatus ParseCertificate(const Bytes& der, CertificateInfo* info);

}  // namespace vcard

#endif
