// The list-contents resource of a dialog template (type 240, named like the template): rows
// of WORD control id, WORD message code, DWORD byte count and that many bytes of NUL-terminated
// GBK text; a WORD 0 ends it. The dialog base sends each row's text to its control during
// initialisation. This parser needs no window and never reads past the resource's end.
#ifndef QUORVEX_FRAMEWORK_LISTCONTENTS_H
#define QUORVEX_FRAMEWORK_LISTCONTENTS_H

#include <cstddef>
#include <cstdint>
#include <vector>

// Resource type of the list contents (RT_LISTCONTENTS in the resource header).
constexpr unsigned kListContentsResourceType = 240;

// The only message a row may carry: add a string to a combo box. The resource keeps the
// message's 16-bit Windows code, 0x0403; the dialog base sends today's CB_ADDSTRING (0x0143).
constexpr std::uint16_t kListContentsAddString = 0x0403;

struct ListContentsRow {
    std::uint16_t controlId;
    std::uint16_t message;
    const char* text;  // points into the resource; NUL-terminated within it
};

enum class ListContentsStatus {
    Complete,      // ended by the WORD 0
    Unterminated,  // the data ended on a row boundary without the WORD 0
    Malformed,     // a row was cut short or broke a rule; it and all after it are ignored
};

struct ListContents {
    std::vector<ListContentsRow> rows;  // the good rows before the end or the first bad row
    ListContentsStatus status = ListContentsStatus::Complete;
    std::size_t badOffset = 0;  // offset of the bad row when Malformed
};

// A row is bad when its header or text runs past the end, its message is not CB_ADDSTRING,
// its byte count is 0, or its text has a NUL anywhere but in its last byte.
ListContents ParseListContents(const void* data, std::size_t size);

#endif
