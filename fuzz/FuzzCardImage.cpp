// The card image file. Each input is tried twice: as a whole file, and as a payload wrapped in
// a correct header and checksum, so that the fuzzer reaches the field parser behind the SM3
// check. A decoded card encodes to an image that decodes to the same encoding again.
#include "FuzzCheck.h"

#include "crypto/Sm3.h"
#include "store/ImageFormat.h"

namespace {

void PutU32(vcard::Bytes* out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out->push_back(uint8_t(v >> (8 * i)));
}

void TryImage(const vcard::Bytes& file) {
    vcard::Card card;
    if (vcard::DecodeImage(file, &card) != vcard::ImageStatus::kOk) return;
    const vcard::Bytes once = vcard::EncodeImage(card);
    vcard::Card again;
    FUZZ_CHECK(vcard::DecodeImage(once, &again) == vcard::ImageStatus::kOk, "a re-encoded card does not decode");
    FUZZ_CHECK(vcard::EncodeImage(again) == once, "encoding a decoded card is not stable");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TryImage(vcard::Bytes(data, data + size));

    static const uint8_t kMagic[8] = {'Q', 'V', 'X', 'C', 'A', 'R', 'D', 0x1A};
    vcard::Bytes wrapped(kMagic, kMagic + 8);
    PutU32(&wrapped, vcard::kImageVersion);
    PutU32(&wrapped, uint32_t(size));
    wrapped.insert(wrapped.end(), data, data + size);
    const vcard::Sm3Digest sum = vcard::Sm3(wrapped.data(), wrapped.size());
    wrapped.insert(wrapped.end(), sum.begin(), sum.end());
    TryImage(wrapped);
    return 0;
}
