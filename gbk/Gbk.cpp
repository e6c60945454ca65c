#include "Gbk.h"

namespace gbk {

std::size_t CompletePrefix(const char* text, std::size_t length) {
    std::size_t i = 0;
    while (i < length) {
        if (IsLeadByte(static_cast<unsigned char>(text[i]))) {
            if (i + 1 == length) break;  // a lead byte whose trail byte was cut off
            i += 2;
        } else {
            i += 1;
        }
    }
    return i;
}

std::size_t PrefixWithin(const char* text, std::size_t length, std::size_t limit) {
    return limit >= length ? length : CompletePrefix(text, limit);
}

}  // namespace gbk
