// The recording driver's own test program: the window tests trust its records and its scripted
// answers, so they are checked here first.
#include "TestMain.h"
