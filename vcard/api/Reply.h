// Writing into the caller's message buffer: one NUL-terminated text that fits its capacity,
// NUL included, and never a byte past it.
#ifndef QUORVEX_VCARD_API_REPLY_H
#define QUORVEX_VCARD_API_REPLY_H

#include "api/Codes.h"

#include <cstddef>
#include <string>

namespace vcard {

class Reply {
public:
    Reply(char* msg, size_t capacity) : msg_(msg), capacity_(capacity) {}
    // The result text, or kErrResultTooLarge with a short message if it doesn't fit.
    int32_t Ok(const std::string& result);
    // A failure message, cut at a character boundary if it is too long (messages only).
    int32_t Fail(int32_t code, const std::string& message);
    bool valid() const { return msg_ != nullptr && capacity_ > 0; }
private:
    void Put(const std::string& text);
    char* msg_;
    size_t capacity_;
};

// The longest prefix of a GBK text that takes at most `limit` bytes without splitting a
// double-byte character.
size_t GbkPrefixLength(const std::string& text, size_t limit);

}  // namespace vcard

#endif
