// The card image file. Each input is tried three times: as a whole file, and as a payload
// wrapped in a correct header and checksum of format 2 and of format 1, so that the fuzzer
// reaches both field parsers behind the SM3 check. A decoded card (a format 1 one migrated to
// format 2) encodes to an image that decodes to the same encoding again.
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
    vcard::Bytes once, twice;
    FUZZ_CHECK(vcard::EncodeImage(card, &once), "a decoded card does not encode");
    vcard::Card again;
    FUZZ_CHECK(vcard::DecodeImage(once, &again) == vcard::ImageStatus::kOk, "a re-encoded card does not decode");
    FUZZ_CHECK(vcard::EncodeImage(again, &twice) && twice == once, "encoding a decoded card is not stable");
}

void TryWrapped(const uint8_t* data, size_t size, uint32_t version) {
    static const uint8_t kMagic[8] = {'Q', 'V', 'X', 'C', 'A', 'R', 'D', 0x1A};
    vcard::Bytes wrapped(kMagic, kMagic + 8);
    PutU32(&wrapped, version);
    if (version == vcard::kImageVersion) PutU32(&wrapped, vcard::kSealNone);
    PutU32(&wrapped, uint32_t(size));
    wrapped.insert(wrapped.end(), data, data + size);
    vcard::Sm3Digest sum;
    FUZZ_CHECK(vcard::Sm3(wrapped.data(), wrapped.size(), &sum), "SM3 failed");
    wrapped.insert(wrapped.end(), sum.begin(), sum.end());
    TryImage(wrapped);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TryImage(vcard::Bytes(data, data + size));
    TryWrapped(data, size, vcard::kImageVersion);
    TryWrapped(data, size, vcard::kImageVersion1);
    return 0;
}
