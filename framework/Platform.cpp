#include "Platform.h"

namespace {
bool g_controlContainerEnabled = false;
}  // namespace

void AfxEnableControlContainer() { g_controlContainerEnabled = true; }

bool IsControlContainerEnabled() { return g_controlContainerEnabled; }
