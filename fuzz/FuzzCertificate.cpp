// X.509 certificates through libksba. A certificate that is accepted carries an SM2 public
// key that lies on the curve.
#include "FuzzCheck.h"

#include "cert/Certificate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const vcard::Bytes der(data, data + size);
    vcard::CertificateInfo info;
    if (vcard::ParseCertificate(der, &info) == vcard::CertStatus::kOk)
        FUZZ_CHECK(vcard::Sm2IsValidPublicKey(info.publicKey), "an accepted certificate has a key off the curve");
    return 0;
}
