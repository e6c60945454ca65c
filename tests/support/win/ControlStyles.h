// The styles of each kind of control in the program's templates, and the masks they are
// compared within; shared by the template and window tests of both windows.
#ifndef QUORVEX_TESTS_WINE_CONTROLSTYLES_H
#define QUORVEX_TESTS_WINE_CONTROLSTYLES_H

#include <windows.h>

namespace layouts {

// Every WS_ bit, plus the kind's own bits that matter.
constexpr DWORD kWindowBits = 0xFFFF0000;
constexpr DWORD kStaticMask = kWindowBits | SS_TYPEMASK | SS_NOPREFIX;
constexpr DWORD kEditMask =
    kWindowBits | ES_MULTILINE | ES_AUTOVSCROLL | ES_AUTOHSCROLL | ES_READONLY | ES_WANTRETURN | ES_PASSWORD | ES_NUMBER;
constexpr DWORD kComboMask = kWindowBits | 0x3 | CBS_SORT | CBS_AUTOHSCROLL;
constexpr DWORD kButtonMask = kWindowBits | BS_TYPEMASK;

constexpr DWORD kLabel = WS_CHILD | WS_VISIBLE | WS_GROUP | SS_LEFT;
constexpr DWORD kHiddenLabel = WS_CHILD | WS_DISABLED | WS_GROUP | SS_LEFT;
constexpr DWORD kLargeBox = WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_BORDER | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL;
constexpr DWORD kPinBox = WS_CHILD | WS_DISABLED | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL;
constexpr DWORD kList = WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST;
constexpr DWORD kButton = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON;
constexpr DWORD kGroupBox = WS_CHILD | WS_VISIBLE | BS_GROUPBOX;

// Window styles are compared within kDialogStyleMask.
// (WS_CLIPSIBLINGS is the system's own for every top-level window.)
constexpr DWORD kDialogStyleMask = (kWindowBits & ~static_cast<DWORD>(WS_CLIPSIBLINGS)) | DS_SETFONT | DS_FIXEDSYS | DS_MODALFRAME;

}  // namespace layouts

#endif
