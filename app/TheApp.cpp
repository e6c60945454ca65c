// The one application object of Quorvex.exe; the entry point finds it through GetTheApp().
// The test programs link the application class and make their own object.
#include "QuorvexApp.h"

CQuorvexApp theApp;
