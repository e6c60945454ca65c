/*
 * Zeroes memory through volatile writes, and appends to byte buffers so that growth wipes the old
 * storage before it is released.
 */
#include "base/Bytes.h"

#include <algorithm>

namespace vcard {

void Wipe(void* data, size_t size) {
    volatile uint8_t* p = static_cast<volatile uint8_t*>(data);
    while (size--) *p++ = 0;
}

void AppendWiping(Bytes* to, const uint8_t* data, size_t size) {
    if (to->size() + size > to->capacity()) {
        Bytes grown;
        // Capacity at least doubles, which keeps repeated appends amortized.
        grown.reserve(std::max(to->size() + size, 2 * to->capacity()));
        grown.assign(to->begin(), to->end());
        Wipe(*to);
        to->swap(grown);
    }
    to->insert(to->end(), data, data + size);
}

}  // namespace vcard
