// The application object and its start-up; the one object itself is in TheApp.cpp.
#include "QuorvexApp.h"

#include <windows.h>
#include <commctrl.h>

#include "CardInit.h"
#include "QuorvexDlg.h"
#include "resource.h"

namespace {

const AppCommandEntry kCommandEntries[] = {
    {ID_APP_HELP, &CWinApp::OnHelp},
    {IDC_BTN_CARDINIT, static_cast<AppCommandHandler>(&CQuorvexApp::OnCardInit)},
};

static_assert(sizeof(INITCOMMONCONTROLSEX) == 8, "the common-controls structure is 8 bytes");
static_assert(ICC_WIN95_CLASSES == 0xFF, "the class set of start-up");

}  // namespace

const AppCommandMap CQuorvexApp::commandMap = {&CWinApp::commandMap, kCommandEntries,
                                               sizeof kCommandEntries / sizeof kCommandEntries[0]};

CQuorvexApp::CQuorvexApp() { m_dwRestartManagerSupportFlags = kRestartManagerRestartOnly; }

const AppCommandMap* CQuorvexApp::GetCommandMap() const { return &commandMap; }

BOOL CQuorvexApp::InitInstance() {
    INITCOMMONCONTROLSEX controls = {};
    controls.dwSize = sizeof controls;
    controls.dwICC = ICC_WIN95_CLASSES;
    InitCommonControlsEx(&controls);

    CWinApp::InitInstance();

    SetRegistryKey("应用程序向导生成的本地应用程序");

    {
        CQuorvexDlg dialog;
        m_pMainWnd = &dialog;
        dialog.DoModal();  // OK and Cancel end the program alike
    }
    m_pMainWnd = nullptr;  // the window object is gone

    // No message loop: the entry point runs ExitInstance and the process ends.
    return FALSE;
}

void CQuorvexApp::OnCardInit() {
    CCardInit dialog;
    dialog.DoModal();
}
