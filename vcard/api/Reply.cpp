/*
 * Writes replies into the caller's buffer. Ok turns a result that doesn't fit together with its
 * NUL into a kErrResultTooLarge failure. Fail cuts a long message at a GBK character boundary.
 */
#include "api/Reply.h"

#include <cstring>

#include "Gbk.h"

namespace vcard {

size_t GbkPrefixLength(const std::string& text, size_t limit) {
    return gbk::PrefixWithin(text.data(), text.size(), limit);
}

void Reply::Put(const std::string& text) {
    if (!valid()) return;
    size_t n = GbkPrefixLength(text, capacity_ - 1);
    std::memcpy(msg_, text.data(), n);
    msg_[n] = '\0';
}

int32_t Reply::Ok(const std::string& result) {
    // Example: with capacity 64, a result of at most 63 bytes fits.
    if (result.size() + 1 > capacity_) {
        return Fail(kErrResultTooLarge, "结果长度" + std::to_string(result.size()) + "字节，超出消息缓冲区容量" +
                                            std::to_string(capacity_) + "字节");
    }
    Put(result);
    return kOk;
}

int32_t Reply::Fail(int32_t code, const std::string& message) {
    Put(message);
    return code;
}

}  // namespace vcard
