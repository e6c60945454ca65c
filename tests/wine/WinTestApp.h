// The test program's own application object (Quorvex.exe's CQuorvexApp is not linked in): it
// lets the windows find a main window, as they do in the program.
#ifndef QUORVEX_TESTS_WINE_WINTESTAPP_H
#define QUORVEX_TESTS_WINE_WINTESTAPP_H

#include "WinApp.h"

CWinApp& TestApp();

#endif
