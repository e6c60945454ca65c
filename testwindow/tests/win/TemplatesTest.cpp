// The templates themselves, opened with a dialog procedure of the test's own (no window class
// of the program), as Wine's dialog tests do: caption, styles, font, size, every control.
#include <windows.h>

#include <string>

#include "Check.h"
#include "TestWindowLayout.h"
#include "WindowChecks.h"
#include "resource.h"

using wt::Escape;

namespace {

// Returns TRUE only for WM_INITDIALOG, so the dialog manager sets the default focus, and FALSE for
// every other message, leaving all handling to the default dialog code; none of the program's code
// runs, so only the template is under test.
INT_PTR CALLBACK PlainProc(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG; }

// Builds a modeless dialog with no owner from the running module's resources; on a null result the
// callers print GetLastError, and each caller destroys the window itself.
HWND OpenTemplate(UINT id) {
    return CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(id), nullptr, PlainProc, 0);
}

// Checks the caption twice: as ANSI bytes against the narrow literal as compiled, and as UTF-16
// against the wide literal, so the bytes and the characters are tested separately.
void ExpectCaption(HWND dialog, const char* gbk, const wchar_t* unicode) {
    const std::string a = wt::TextA(dialog);
    CHECK(a == gbk, "caption bytes: expected \"%s\", got \"%s\"", Escape(gbk).c_str(), Escape(a).c_str());
    const std::wstring w = wt::TextW(dialog);
    CHECK(w == unicode, "caption: expected \"%s\", got \"%s\"", wt::Narrow(unicode).c_str(), wt::Narrow(w).c_str());
}

// Only bits inside kDialogStyleMask count, so bits the system sets outside it never fail the
// check. For the extended style every bit of exStyleSet must be on and every bit of exStyleClear
// off: template 102 needs WS_EX_APPWINDOW without WS_EX_DLGMODALFRAME, and the About box needs the
// reverse.
void ExpectStyles(HWND dialog, DWORD style, DWORD exStyleSet, DWORD exStyleClear) {
    const DWORD got = static_cast<DWORD>(GetWindowLongA(dialog, GWL_STYLE));
    CHECK((got & layouts::kDialogStyleMask) == style, "window style: expected %08lx, got %08lx",
          static_cast<unsigned long>(style), static_cast<unsigned long>(got & layouts::kDialogStyleMask));
    const DWORD ex = static_cast<DWORD>(GetWindowLongA(dialog, GWL_EXSTYLE));
    CHECK((ex & exStyleSet) == exStyleSet, "extended style %08lx lacks %08lx", static_cast<unsigned long>(ex),
          static_cast<unsigned long>(exStyleSet));
    CHECK((ex & exStyleClear) == 0, "extended style %08lx has %08lx", static_cast<unsigned long>(ex),
          static_cast<unsigned long>(ex & exStyleClear));
}

void ExpectClientDlu(HWND dialog, int width, int height) {
    const RECT want = wt::DluToPixels(dialog, 0, 0, width, height);
    RECT got;
    GetClientRect(dialog, &got);
    // GetClientRect always reports left and top as 0, so right and bottom are the client size in
    // pixels; they are compared with the DLU size converted for this dialog.
    CHECK(got.right == want.right && got.bottom == want.bottom, "client size: expected %ldx%ld (%dx%d DLU), got %ldx%ld",
          want.right, want.bottom, width, height, got.right, got.bottom);
}

// "MS Shell Dlg" in the shell-font form, 9 points, normal weight, not italic.
void ExpectShellFont(HWND dialog) {
    HFONT font = reinterpret_cast<HFONT>(SendMessageA(dialog, WM_GETFONT, 0, 0));
    CHECK(font != nullptr, "dialog has no font");
    LOGFONTA lf = {};
    // A null font is already reported above. Without a font, or when GetObjectA fails, the LOGFONT
    // fields would stay zero, so the remaining checks are skipped.
    if (!font || !GetObjectA(font, sizeof lf, &lf)) return;
    CHECK(lstrcmpiA(lf.lfFaceName, "MS Shell Dlg") == 0 || lstrcmpiA(lf.lfFaceName, "MS Shell Dlg 2") == 0,
          "font face: got %s", lf.lfFaceName);
    HDC dc = GetDC(dialog);
    // A negative lfHeight is the character height in pixels: at 96 pixels per inch, MulDiv(9, 96,
    // 72) is 12, so lfHeight must be -12.
    const int height = -MulDiv(9, GetDeviceCaps(dc, LOGPIXELSY), 72);
    ReleaseDC(dialog, dc);
    CHECK(lf.lfHeight == height, "font height: expected %d (9 points), got %ld", height, lf.lfHeight);
    // FW_NORMAL is 400; FW_DONTCARE (0) also passes.
    CHECK(lf.lfWeight <= FW_NORMAL, "font weight: got %ld", lf.lfWeight);
    CHECK(!lf.lfItalic, "font is italic");
}

}  // namespace

void Test_template_102() {
    HWND dialog = OpenTemplate(IDD_QUORVEX_DIALOG);
    CHECK(dialog != nullptr, "template 102 did not open: %lu", GetLastError());
    if (!dialog) return;
    ExpectCaption(dialog, "非对称认证应用接口测试", L"非对称认证应用接口测试");
    ExpectStyles(dialog, layouts::kTestWindowStyle, WS_EX_APPWINDOW, WS_EX_DLGMODALFRAME);
    CHECK(IsWindowVisible(dialog), "the test window is not visible at creation");
    RECT window;
    GetWindowRect(dialog, &window);
    CHECK(window.left == 0 && window.top == 0, "the window opens at (%ld,%ld), not at the top-left corner", window.left,
          window.top);
    ExpectClientDlu(dialog, 487, 331);
    ExpectShellFont(dialog);
    wt::ExpectControls(dialog, layouts::kTestWindow, 26);
    DestroyWindow(dialog);
}

void Test_template_100() {
    HWND dialog = OpenTemplate(IDD_ABOUTBOX);
    CHECK(dialog != nullptr, "template 100 did not open: %lu", GetLastError());
    if (!dialog) return;
    ExpectCaption(dialog, "关于 Quorvex", L"关于 Quorvex");
    ExpectStyles(dialog, layouts::kAboutStyle, WS_EX_DLGMODALFRAME, WS_EX_APPWINDOW);
    CHECK(!IsWindowVisible(dialog), "the About box is visible at creation");
    ExpectClientDlu(dialog, 170, 62);
    ExpectShellFont(dialog);
    wt::ExpectControls(dialog, layouts::kAboutBox, 4);
    // GW_CHILD gives the first control in template order, the SS_ICON static in kAboutBox's first
    // row; a non-zero STM_GETICON means its icon was loaded.
    HWND icon = GetWindow(dialog, GW_CHILD);
    CHECK(icon && SendMessageA(icon, STM_GETICON, 0, 0) != 0, "the About box's icon control shows no icon");
    HICON own = LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDR_MAINFRAME));
    CHECK(own != nullptr, "icon 128 does not load");
    DestroyWindow(dialog);
}
