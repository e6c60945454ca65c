// The window-test program of the whole program: its resources, Quorvex.exe as a process and
// the screenshots (--show testwindow|about|cardinit <ms> <ready file>).
int ShowForScreenshot(const char* which, const char* milliseconds, const char* readyFile);
#define QV_SHOW_FOR_SCREENSHOT ShowForScreenshot
#include "TestMain.h"
