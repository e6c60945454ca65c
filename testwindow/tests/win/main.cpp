// The test window's window-test program (templates 102 and 100, the window as it opens, its frame
// and the About box, its six operations against the recording driver).
#include "TestMain.h"
