// The program's resources beside its templates: icon 128 at every size and the About string.
#include <windows.h>

#include <string>

#include "Check.h"
#include "resource.h"

using wt::Escape;

// Icon 128 at each size the system asks for, and string 101.
void Test_resources() {
    static const struct { int size; } sizes[] = {{16}, {24}, {32}, {48}, {256}};
    for (const auto& row : sizes) {
        wt::Context where("icon %dx%d", row.size, row.size);
        // With no flags LoadImage asks for exactly this size, so the width check below fails if
        // the resource has no image that fits and the system scales another one instead.
        HICON icon = static_cast<HICON>(LoadImageA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDR_MAINFRAME),
                                                   IMAGE_ICON, row.size, row.size, 0));
        CHECK(icon != nullptr, "LoadImage failed: %lu", GetLastError());
        ICONINFO info = {};
        if (icon && GetIconInfo(icon, &info)) {
            BITMAP bm = {};
            // A monochrome icon has no colour bitmap, and its mask is twice the icon's height,
            // which is why the mask stands in and only the width is compared.
            GetObjectA(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bm, &bm);
            CHECK(bm.bmWidth == row.size, "width %ld", bm.bmWidth);
            // GetIconInfo hands back new bitmaps that the caller must delete.
            if (info.hbmColor) DeleteObject(info.hbmColor);
            if (info.hbmMask) DeleteObject(info.hbmMask);
        }
        if (icon) DestroyIcon(icon);
    }
    char text[64] = {};
    // n is 0 when the string is missing; the guard then compares an empty string.
    const int n = LoadStringA(GetModuleHandleA(nullptr), IDS_ABOUTBOX, text, sizeof text);
    CHECK(std::string(text, n > 0 ? static_cast<std::size_t>(n) : 0) == "关于 Quorvex(&A)...",
          "string 101: got \"%s\"", Escape(text).c_str());
}
