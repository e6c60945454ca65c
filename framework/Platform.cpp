/*
 * The ActiveX container step has nothing to set up.
 */
#include "Platform.h"

void AfxEnableControlContainer() {}
