#include "Platform.h"

namespace {
bool g_controlContainerEnabled = false;
int g_liveShellManagers = 0;
}  // namespace

void AfxEnableControlContainer() { g_controlContainerEnabled = true; }

bool IsControlContainerEnabled() { return g_controlContainerEnabled; }

CShellManager::CShellManager() { ++g_liveShellManagers; }

CShellManager::~CShellManager() { --g_liveShellManagers; }

int CShellManager::LiveCount() { return g_liveShellManagers; }
