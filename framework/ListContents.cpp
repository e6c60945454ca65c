/*
 * Walks the rows from the start and checks each header and text against the bytes still left
 * before reading them. It returns the good rows it found, with a status that says whether the walk
 * ended at the WORD 0, at the data's end on a row boundary, or at a bad row.
 */
#include "ListContents.h"

#include <cstring>

#include "LittleEndian.h"

ListContents ParseListContents(const void* data, std::size_t size) {
    ListContents result;
    const auto* bytes = static_cast<const unsigned char*>(data);
    // A null pointer counts as empty data, so the first pass returns Unterminated.
    if (!bytes) size = 0;
    std::size_t offset = 0;
    auto bad = [&](std::size_t at) {
        result.status = ListContentsStatus::Malformed;
        result.badOffset = at;
        return result;
    };
    for (;;) {
        const std::size_t left = size - offset;
        if (left == 0) {
            result.status = ListContentsStatus::Unterminated;
            return result;
        }
        if (left < 2) return bad(offset);
        const std::uint16_t id = ReadWord(bytes + offset);
        if (id == 0) return result;
        if (left < 8) return bad(offset);
        const std::uint16_t message = ReadWord(bytes + offset + 2);
        const std::uint32_t length = ReadDword(bytes + offset + 4);
        // left is at least 8 here, and comparing with left - 8 means a count near 4 GiB never
        // makes offset wrap.
        if (message != kListContentsAddString || length == 0 || length > left - 8) return bad(offset);
        const char* text = reinterpret_cast<const char*>(bytes + offset + 8);
        if (std::memchr(text, '\0', length) != text + length - 1) return bad(offset);
        result.rows.push_back({id, message, text});
        offset += 8 + length;
    }
}
