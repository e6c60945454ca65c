#include "Frame.h"

namespace {

// The module whose resources the windows use: the executable.
HINSTANCE GetResourceModule() { return GetModuleHandleA(nullptr); }

}  // namespace

HICON LoadAppIcon(UINT id) { return LoadIconA(GetResourceModule(), MAKEINTRESOURCEA(id)); }

bool LoadResString(UINT id, CByteString& text) {
    text.Empty();
    // LoadStringA cuts a text that does not fit: grow until it fits with room to spare.
    for (int size = 256; size <= (1 << 16); size *= 2) {
        char* buffer = text.GetBuffer(static_cast<std::size_t>(size));
        buffer[0] = '\0';
        const int got = LoadStringA(GetResourceModule(), id, buffer, size + 1);
        if (got < size) {
            text.ReleaseBuffer();
            return got > 0;
        }
    }
    text.ReleaseBuffer();
    return !text.IsEmpty();
}

bool AppendSystemMenuItem(HMENU menu, UINT command, const char* text) {
    if (!menu || !text || !*text) return false;
    AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(menu, MF_STRING, command, text);
    return true;
}
