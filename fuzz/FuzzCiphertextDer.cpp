// The DER of an SM2 ciphertext (C1C3C2). A parsed ciphertext has a 32-byte hash and a
// non-empty cipher and encodes back to the very same bytes.
#include "FuzzCheck.h"

#include "codec/CiphertextDer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const vcard::Bytes der(data, data + size);
    vcard::Sm2Ciphertext c;
    if (vcard::ParseCiphertextDer(der, &c)) {
        FUZZ_CHECK(!c.cipher.empty(), "a ciphertext with an empty C2 was accepted");
        FUZZ_CHECK(vcard::EncodeCiphertextDer(c) == der, "a %zu-byte ciphertext parsed but is not canonical", size);
    }
    return 0;
}
