#include "DialogTemplate.h"

#include "LittleEndian.h"

bool DialogTemplateStyle(const void* data, std::size_t size, std::uint32_t& style) {
    const auto* p = static_cast<const unsigned char*>(data);
    if (!p || size < 4) return false;
    // DLGTEMPLATEEX: WORD dlgVer 1, WORD signature 0xFFFF, DWORD helpID, DWORD exStyle, DWORD style.
    if (p[0] == 1 && p[1] == 0 && p[2] == 0xFF && p[3] == 0xFF) {
        if (size < 16) return false;
        style = ReadDword(p + 12);
        return true;
    }
    style = ReadDword(p);  // DLGTEMPLATE: the style comes first
    return true;
}
