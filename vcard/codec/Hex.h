// Hexadecimal text: written in upper case, read in either case, always an even count of digits.
#ifndef QUORVEX_VCARD_CODEC_HEX_H
#define QUORVEX_VCARD_CODEC_HEX_H

#include "base/Bytes.h"

#include <string>

namespace vcard {

std::string HexEncode(const uint8_t* data, size_t size);
inline std::string HexEncode(const Bytes& b) { return HexEncode(b.data(), b.size()); }
bool HexDecode(const char* text, size_t size, Bytes* out);
inline bool HexDecode(const std::string& s, Bytes* out) { return HexDecode(s.data(), s.size(), out); }

}  // namespace vcard

#endif
