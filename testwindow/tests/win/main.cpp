// The test window's window-test program (template 102, the About box, the window and its six
// operations against the recording driver).
#include "TestMain.h"
