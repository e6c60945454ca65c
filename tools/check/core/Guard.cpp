/*
 * PrepareRegion fills both guard areas with GuardByte's pattern and zeroes the buffer between
 * them; CheckRegion reads that same layout back to measure stray writes on each side, find the NUL
 * and run the GBK scan on the text.
 */
#include "Guard.h"

#include <cstring>

namespace qvxcheck {

// Values run from 0xA1 to 0xA1+88, so never 0: i=0 gives 0xA1, i=1 gives 0xC6.
uint8_t GuardByte(size_t i) { return static_cast<uint8_t>(0xA1 + (i * 37) % 89); }

void PrepareRegion(uint8_t* region, size_t cap) {
    for (size_t i = 0; i < kGuardSize; ++i) {
        region[i] = GuardByte(i);
        region[kGuardSize + cap + i] = GuardByte(i);
    }
    std::memset(region + kGuardSize, 0, cap);
}

BufferReport CheckRegion(const std::vector<uint8_t>& region, size_t cap) {
    BufferReport r;
    // A region of the wrong size yields the default report with terminated false.
    if (region.size() != cap + 2 * kGuardSize) {
        r.terminated = false;
        return r;
    }
    for (size_t i = 0; i < kGuardSize; ++i) {
        // Ascending, so the farthest changed byte wins: a write 3 bytes past the buffer gives
        // overrun 4.
        if (region[kGuardSize + cap + i] != GuardByte(i)) r.overrun = i + 1;
    }
    // Descending, so the changed byte farthest before the buffer wins: offset 60 gives underrun 4.
    for (size_t i = kGuardSize; i-- > 0;) {
        if (region[i] != GuardByte(i)) r.underrun = kGuardSize - i;
    }
    const uint8_t* buf = region.data() + kGuardSize;
    const void* nul = std::memchr(buf, 0, cap);
    r.terminated = nul != nullptr;
    size_t len = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - buf) : cap;
    r.text.assign(reinterpret_cast<const char*>(buf), len);
    r.validGbk = IsValidGbk(r.text);
    return r;
}

size_t FirstBadGbk(const std::string& text) {
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    size_t n = text.size();
    for (size_t i = 0; i < n; ++i) {
        uint8_t c = p[i];
        if (c < 0x80) continue;
        if (c == 0x80 || c == 0xFF || i + 1 >= n) return i;
        uint8_t t = p[i + 1];
        if (t < 0x40 || t == 0x7F || t == 0xFF) return i;
        ++i;
    }
    return std::string::npos;
}

bool IsValidGbk(const std::string& text) { return FirstBadGbk(text) == std::string::npos; }

}  // namespace qvxcheck
