// The personalization window's window-test program (template 130, the window, its operations
// against the recording driver, and its modal run from the test window's button 1009).
#include "TestMain.h"
