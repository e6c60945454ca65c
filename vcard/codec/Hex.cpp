/*
 * Converts each byte to two upper-case digits and back, accepting either case when reading.
 */
#include "codec/Hex.h"

namespace vcard {
namespace {

int Digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

std::string HexEncode(const uint8_t* data, size_t size) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        out += kDigits[data[i] >> 4];
        out += kDigits[data[i] & 15];
    }
    return out;
}

// An odd length fails at once. A bad digit wipes the partly decoded buffer, and `*out` is wiped
// and replaced only on success, so it keeps its old contents on false.
bool HexDecode(const char* text, size_t size, Bytes* out) {
    if (size % 2 != 0) return false;
    Bytes result(size / 2);
    for (size_t i = 0; i < size; i += 2) {
        int hi = Digit(text[i]), lo = Digit(text[i + 1]);
        if (hi < 0 || lo < 0) {
            Wipe(result);
            return false;
        }
        result[i / 2] = uint8_t(hi << 4 | lo);
    }
    Wipe(*out);
    *out = std::move(result);
    return true;
}

}  // namespace vcard
