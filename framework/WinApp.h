// The application object: exactly one global instance; the entry point calls its
// InitInstance and, when that returns FALSE, ends the process without a message loop.
#ifndef QUORVEX_FRAMEWORK_WINAPP_H
#define QUORVEX_FRAMEWORK_WINAPP_H

#include <windows.h>

#include <cstddef>
#include <string>

class CDialogEx;
class CWinApp;

// The application's command map: rows {command id, handler}, walked before the base's rows.
using AppCommandHandler = void (CWinApp::*)();
struct AppCommandEntry {
    UINT id;
    AppCommandHandler handler;
};
struct AppCommandMap {
    const AppCommandMap* base;
    const AppCommandEntry* entries;
    std::size_t count;
};

// Restart-manager support flag of the application object: restart only, no recovery.
constexpr DWORD kRestartManagerRestartOnly = 0x1;

class CWinApp {
public:
    CWinApp();
    virtual ~CWinApp();
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    // Base initialisation: registers for restart with the operating system when
    // m_dwRestartManagerSupportFlags asks for it (restart only, no recovery callback).
    virtual BOOL InitInstance();
    virtual int ExitInstance();
    // Commands no window handled: looked up in the command map; true when a row ran.
    virtual bool OnCommand(UINT id);
    virtual const AppCommandMap* GetCommandMap() const;
    static const AppCommandMap commandMap;  // empty; the root of every application's map chain
    // The message loop, for an InitInstance that returns TRUE; returns ExitInstance's code.
    virtual int Run();
    // The standard help handler: there is no help content, so it does nothing.
    virtual void OnHelp();

    // Keeps the name of the per-user settings root; nothing is read or written under it.
    void SetRegistryKey(const char* key);
    const char* GetRegistryKey() const { return m_hasRegistryKey ? m_registryKey.c_str() : nullptr; }

    CDialogEx* m_pMainWnd = nullptr;
    DWORD m_dwRestartManagerSupportFlags = 0;
    bool m_restartRegistered = false;

private:
    std::string m_registryKey;
    bool m_hasRegistryKey = false;
};

// The one application object, or nullptr before it is constructed.
CWinApp* GetTheApp();

#endif
