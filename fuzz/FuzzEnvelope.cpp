// The 388-byte key envelope. Every fixed field and padding byte is checked by the parser, so a
// parsed envelope encodes back to the same bytes.
#include "FuzzCheck.h"

#include "codec/Envelope.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const vcard::Bytes blob(data, data + size);
    vcard::Envelope env;
    if (vcard::ParseEnvelope(blob, &env)) {
        FUZZ_CHECK(size == vcard::kEnvelopeSize, "an envelope of %zu bytes was accepted", size);
        FUZZ_CHECK(env.encryptedPrivateKey.size() == 32, "encrypted key of %zu bytes", env.encryptedPrivateKey.size());
        FUZZ_CHECK(env.sessionKey.cipher.size() == 16, "session key cipher of %zu bytes", env.sessionKey.cipher.size());
        FUZZ_CHECK(vcard::EncodeEnvelope(env) == blob, "an envelope parsed but does not encode back");
    }
    return 0;
}
