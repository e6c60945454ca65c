// Guarded message buffers: the buffer handed to the driver sits between two guard areas of a
// known pattern (and, in the host, a no-access page right after the second). What came back is
// judged from the bytes of the whole region.
#ifndef QUORVEX_CHECK_GUARD_H
#define QUORVEX_CHECK_GUARD_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qvxcheck {

enum : size_t { kGuardSize = 64 };

// The guard byte at offset i of either guard area; position-dependent, never 0, so a stray NUL,
// a copied pattern or a shifted write all show.
uint8_t GuardByte(size_t i);
// Fills `region` (kGuardSize + cap + kGuardSize bytes) as the host does before a call.
void PrepareRegion(uint8_t* region, size_t cap);

struct BufferReport {
    size_t overrun = 0;        // bytes past the buffer that were written (the last changed guard byte)
    size_t underrun = 0;       // bytes before the buffer that were written
    bool terminated = false;   // a NUL inside the buffer
    bool validGbk = true;      // the text up to the NUL is well-formed GBK
    std::string text;          // the bytes up to the first NUL (or the whole buffer)
};

// `region` holds the guard, the buffer of `cap` bytes and the guard, as they were after the call.
BufferReport CheckRegion(const std::vector<uint8_t>& region, size_t cap);

// Well-formed GBK: ASCII, or a lead byte 0x81-0xFE followed by a trail byte 0x40-0xFE other than 0x7F.
bool IsValidGbk(const std::string& text);
// The byte offset of the first bad sequence, or npos.
size_t FirstBadGbk(const std::string& text);

}  // namespace qvxcheck

#endif
