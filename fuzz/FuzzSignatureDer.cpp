// The DER of an SM2 signature. The parser accepts only the one minimal encoding, so a parsed
// signature encodes back to the very same bytes.
#include "FuzzCheck.h"

#include "codec/SignatureDer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const vcard::Bytes der(data, data + size);
    vcard::Sm2Signature sig;
    if (vcard::ParseSignatureDer(der, &sig))
        FUZZ_CHECK(vcard::EncodeSignatureDer(sig) == der, "a %zu-byte signature parsed but is not canonical", size);
    return 0;
}
