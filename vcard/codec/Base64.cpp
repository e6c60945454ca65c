/*
 * Encodes three bytes into four alphabet characters at a time and decodes the reverse, refusing
 * any text Base64Encode could not have produced. The decoder fills a local buffer and replaces
 * `*out` only on success, wiping the old contents first.
 */
#include "codec/Base64.h"

namespace vcard {
namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

// A trailing group of one byte gives two characters and "==", and one of two bytes gives three
// characters and "=", so 5 bytes give 8 characters.
std::string Base64Encode(const uint8_t* data, size_t size) {
    std::string out;
    out.reserve((size + 2) / 3 * 4);
    for (size_t i = 0; i < size; i += 3) {
        uint32_t v = uint32_t(data[i]) << 16;
        if (i + 1 < size) v |= uint32_t(data[i + 1]) << 8;
        if (i + 2 < size) v |= data[i + 2];
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < size ? kAlphabet[(v >> 6) & 63] : '=';
        out += i + 2 < size ? kAlphabet[v & 63] : '=';
    }
    return out;
}

bool Base64Decode(const char* text, size_t size, Bytes* out) {
    if (size % 4 != 0) return false;
    Bytes result;
    result.reserve(size / 4 * 3);
    for (size_t i = 0; i < size; i += 4) {
        const bool last = i + 4 == size;
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            char c = text[i + k];
            // '=' counts as padding only in the last group, in its third or fourth place; anywhere
            // else it reaches Value and fails.
            if (c == '=' && last && k >= 2) {
                v[k] = 0;
                ++pad;
                continue;
            }
            if (pad) return false;  // a data character after '='
            v[k] = Value(c);
            if (v[k] < 0) return false;
        }
        uint32_t bits = uint32_t(v[0]) << 18 | uint32_t(v[1]) << 12 | uint32_t(v[2]) << 6 | uint32_t(v[3]);
        // Padding leaves unused low bits that must be zero: "QQ==" decodes to 0x41, but "QR=="
        // sets bit 12 and is refused.
        if (pad == 2 && (bits & 0xFFFF)) return false;
        if (pad == 1 && (bits & 0xFF)) return false;
        result.push_back(uint8_t(bits >> 16));
        if (pad < 2) result.push_back(uint8_t(bits >> 8));
        if (pad < 1) result.push_back(uint8_t(bits));
    }
    Wipe(*out);
    *out = std::move(result);
    return true;
}

}  // namespace vcard
