// The expected templates: every control of the test window (102) and the About box (100) in
// template order, and the two windows' styles.
#ifndef QUORVEX_TESTWINDOW_TESTS_WINE_TESTWINDOWLAYOUT_H
#define QUORVEX_TESTWINDOW_TESTS_WINE_TESTWINDOWLAYOUT_H

#include <windows.h>

#include <cstddef>

#include "ControlStyles.h"
#include "WindowChecks.h"

namespace layouts {

extern const wt::ControlRow kTestWindow[26];
extern const wt::ControlRow kAboutBox[4];

// Window styles of the two templates, compared within kDialogStyleMask.
constexpr DWORD kTestWindowStyle =
    WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | DS_SETFONT | DS_FIXEDSYS;
constexpr DWORD kAboutStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_FIXEDSYS;

}  // namespace layouts

#endif
