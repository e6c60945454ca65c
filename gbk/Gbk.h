// The double-byte rule of GBK (code page 936), in one place for the windows and the card: a
// byte 0x81-0xFE leads a character and takes the next byte with it, whatever that byte is (a
// trail byte may be 0x40-0xFE, so also '\\' 0x5C); every other byte is a character of its own.
// Also the one converter between GBK and UTF-8.
#ifndef QUORVEX_GBK_GBK_H
#define QUORVEX_GBK_GBK_H

#include <cstddef>
#include <string>

namespace gbk {

constexpr bool IsLeadByte(unsigned char byte) { return byte >= 0x81 && byte <= 0xFE; }

// Length of the longest prefix of text[0..length) that does not end inside a double-byte
// character: a lead byte whose trail byte lies at or past `length` is left out.
std::size_t CompletePrefix(const char* text, std::size_t length);

// Length of the longest prefix of the whole text[0..length) that fits in `limit` bytes without
// splitting a double-byte character. A lone lead byte at the very end of the text is a
// character of its own.
std::size_t PrefixWithin(const char* text, std::size_t length, std::size_t limit);

// GBK to UTF-8 and back, through the system's converter: code page 936 on Windows, iconv's
// "GBK" elsewhere. An empty or ASCII text is copied as it is. False, and `out` left as it was,
// where the text is not valid in its own encoding (a byte that begins no character, a lead byte
// without its trail byte, a malformed UTF-8 sequence) or holds a character the other cannot
// (UTF-8 to GBK: a letter GBK has not, any character beyond the BMP).
bool ToUtf8(const std::string& gbk, std::string* out);
bool FromUtf8(const std::string& utf8, std::string* out);

}  // namespace gbk

#endif
