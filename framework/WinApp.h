// The application object: exactly one global instance; the entry point calls its
// InitInstance and, when that returns FALSE, ends the process without a message loop.
#ifndef QUORVEX_FRAMEWORK_WINAPP_H
#define QUORVEX_FRAMEWORK_WINAPP_H

#include <windows.h>

class CDialogEx;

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
    // Commands no window handled; the help command ends here.
    virtual bool OnCommand(UINT id);
    // The standard help handler: there is no help content, so it does nothing.
    virtual void OnHelp();

    void SetRegistryKey(const char* key);
    const char* GetRegistryKey() const { return m_registryKey; }

    CDialogEx* m_pMainWnd = nullptr;
    DWORD m_dwRestartManagerSupportFlags = 0;
    bool m_restartRegistered = false;

private:
    const char* m_registryKey = nullptr;
};

// The one application object, or nullptr before it is constructed.
CWinApp* GetTheApp();

#endif
