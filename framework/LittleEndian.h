// Little-endian WORDs and DWORDs of resource data (templates, list contents), read bytewise so
// that no alignment is assumed.
#ifndef QUORVEX_FRAMEWORK_LITTLEENDIAN_H
#define QUORVEX_FRAMEWORK_LITTLEENDIAN_H

#include <cstdint>

inline std::uint16_t ReadWord(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

inline std::uint32_t ReadDword(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

#endif
