// The test program's own application object: an object of Quorvex.exe's application class,
// whose start-up never runs here. Through it the windows find a main window, and the test
// window's button 1009 opens the personalization window, as they do in the program.
#ifndef QUORVEX_TESTS_WINE_WINTESTAPP_H
#define QUORVEX_TESTS_WINE_WINTESTAPP_H

#include "WinApp.h"

CWinApp& TestApp();

#endif
