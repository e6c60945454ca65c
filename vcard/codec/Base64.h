// Standard base64 (RFC 4648, '+' '/', '=' padding) as one line, strictly: no white space, no
// line breaks, no missing or stray padding, no non-zero bits behind the last character.
#ifndef QUORVEX_VCARD_CODEC_BASE64_H
#define QUORVEX_VCARD_CODEC_BASE64_H

#include "base/Bytes.h"

#include <string>

namespace vcard {

std::string Base64Encode(const uint8_t* data, size_t size);
inline std::string Base64Encode(const Bytes& b) { return Base64Encode(b.data(), b.size()); }
// False on any character or padding that a one-line canonical encoding can't have.
bool Base64Decode(const char* text, size_t size, Bytes* out);
inline bool Base64Decode(const std::string& s, Bytes* out) { return Base64Decode(s.data(), s.size(), out); }

}  // namespace vcard

#endif
