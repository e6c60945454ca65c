/*
 * Holds the single CQuorvexApp object of the test program, which TestApp returns.
 */
#include "WinTestApp.h"

#include "QuorvexApp.h"

namespace {

CQuorvexApp theApp;

}  // namespace

CWinApp& TestApp() { return theApp; }
