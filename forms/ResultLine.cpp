/*
 * Builds the bytes of a result line and of a refusal message without any window. The message is
 * measured to its first NUL or the buffer's end, copied so it ends in a NUL, and reaches the
 * format only as the %s argument after the code as %d.
 */
#include "ResultLine.h"

#include <cstring>
#include <string>

namespace forms {

const char kFormatA[] = "返回值:[%d],提示信息:[%s]\r\n";
const char kFormatB[] = "返回值:[%d]，提示信息:[%s]\r\n";
const char kFormatC[] = "返回值;[%d]，提示信息:[%s]";

std::size_t MessageTextLength(const char* message, std::size_t capacity) {
    if (!message) return 0;
    const void* nul = std::memchr(message, '\0', capacity);
    // With no NUL in the first capacity bytes, the whole buffer is the text: eight 'A' bytes with
    // capacity 8 give 8.
    return nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - message) : capacity;
}

void FormatResultLine(CByteString& result, const char* format, std::int32_t code, const char* message,
                      std::size_t messageCapacity) {
    // A copy, so that a buffer the driver filled to its last byte still ends in a NUL.
    CByteString text;
    text.Assign(message ? message : "", MessageTextLength(message, messageCapacity));
    result.Format(format, static_cast<int>(code), text.GetString());
}

void FormatRefusalMessage(CByteString& message, int fieldId, std::size_t textLength, std::size_t limit) {
    const std::string id = std::to_string(fieldId);
    const std::string length = std::to_string(textLength);
    const std::string cap = std::to_string(limit);
    message.Format("字段%s的文本有%s字节，超过上限%s字节，未调用驱动", id.c_str(), length.c_str(), cap.c_str());
}

}  // namespace forms
