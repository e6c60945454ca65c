// Base64 and hex decoding of arbitrary text. Both are strict, so whatever decodes must encode
// back to the same text (hex: to its upper-case form).
#include "FuzzCheck.h"

#include "codec/Base64.h"
#include "codec/Hex.h"

#include <cctype>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    vcard::Bytes out;
    if (vcard::Base64Decode(text, size, &out)) {
        const std::string again = vcard::Base64Encode(out);
        FUZZ_CHECK(again == std::string(text, size), "base64 of %zu bytes decoded but is not canonical", size);
    }
    vcard::Bytes hex;
    if (vcard::HexDecode(text, size, &hex)) {
        FUZZ_CHECK(hex.size() * 2 == size, "hex of %zu digits gave %zu bytes", size, hex.size());
        std::string upper(text, size);
        for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
        FUZZ_CHECK(vcard::HexEncode(hex) == upper, "hex decoded but does not encode back");
    }
    return 0;
}
