// Window-free pieces of the result line: formats, message-text end and the refusal text.
// Built natively and tested on Linux.
#ifndef QUORVEX_FORMS_RESULTLINE_H
#define QUORVEX_FORMS_RESULTLINE_H

#include <cstddef>
#include <cstdint>

#include "ByteString.h"

namespace forms {

// The three result-line formats (GBK bytes; this file is compiled with -fexec-charset=GBK).
extern const char kFormatA[];  // "返回值:[%d],提示信息:[%s]\r\n"  test window, all but sign
extern const char kFormatB[];  // "返回值:[%d]，提示信息:[%s]\r\n" test window, sign
extern const char kFormatC[];  // "返回值;[%d]，提示信息:[%s]"     personalization window

// Return code shown in the result line of a refused whole read (no driver was called).
constexpr std::int32_t kFieldRefusedCode = -1;

// Length of the message text: up to the first NUL, or the whole buffer if it has none.
std::size_t MessageTextLength(const char* message, std::size_t capacity);

// result = format applied to (code, message text). The message is only ever an argument.
void FormatResultLine(CByteString& result, const char* format, std::int32_t code, const char* message,
                      std::size_t messageCapacity);

// The message of a refused whole read, naming the field, its text length and its limit.
void FormatRefusalMessage(CByteString& message, int fieldId, std::size_t textLength, std::size_t limit);

}  // namespace forms

#endif
