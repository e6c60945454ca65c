/*
 * Defines the test program's single global application object, returned by TestApp().
 */
#include "WinTestApp.h"

namespace {

class CTestApp : public CWinApp {};

CTestApp theApp;

}  // namespace

CWinApp& TestApp() { return theApp; }
