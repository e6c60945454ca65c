/*
 * The first CWinApp constructed becomes the object GetTheApp returns. Commands walk the command
 * maps from the most derived table through each base link until an id matches. Run pumps messages
 * until GetMessageA stops returning a positive value, then hands back ExitInstance's code.
 */
#include "WinApp.h"

namespace {
CWinApp* g_app = nullptr;
}

const AppCommandMap CWinApp::commandMap = {nullptr, nullptr, 0};

CWinApp::CWinApp() {
    // A later object leaves the global alone, and a destructor clears it only when it names
    // itself.
    if (!g_app) g_app = this;
}

CWinApp::~CWinApp() {
    if (g_app == this) g_app = nullptr;
}

CWinApp* GetTheApp() { return g_app; }

BOOL CWinApp::InitInstance() {
    if (m_dwRestartManagerSupportFlags & kRestartManagerRestartOnly) {
        // No command line of our own and no flags: restart after a crash, hang or update;
        // no recovery callback is registered.
        m_restartRegistered = SUCCEEDED(RegisterApplicationRestart(nullptr, 0));
    }
    return TRUE;
}

int CWinApp::ExitInstance() { return 0; }

const AppCommandMap* CWinApp::GetCommandMap() const { return &commandMap; }

bool CWinApp::OnCommand(UINT id) {
    for (const AppCommandMap* map = GetCommandMap(); map; map = map->base) {
        for (std::size_t i = 0; i < map->count; ++i) {
            if (map->entries[i].id == id) {
                (this->*map->entries[i].handler)();
                return true;
            }
        }
    }
    return false;
}

int CWinApp::Run() {
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    return ExitInstance();
}

void CWinApp::OnHelp() {}

void CWinApp::SetRegistryKey(const char* key) {
    m_registryKey = key ? key : "";
    m_hasRegistryKey = key != nullptr;
}
