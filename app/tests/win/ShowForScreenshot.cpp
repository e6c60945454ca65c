// The windows held open for a screenshot: quorvex_window_tests --show testwindow|about|cardinit <ms> <ready file>.
// The ready file is written once the window has been drawn; the window closes after <ms>.
#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "QuorvexDlg.h"
#include "CardInit.h"
#include "WindowChecks.h"
#include "WinTestApp.h"
#include "resource.h"

namespace {

void WriteReady(const char* path) {
    HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
}

}  // namespace

int ShowForScreenshot(const char* which, const char* milliseconds, const char* readyFile) {
    const DWORD ms = static_cast<DWORD>(std::strtoul(milliseconds, nullptr, 10));
    if (std::strcmp(which, "cardinit") == 0) {
        // The personalization window on its own, as the button "发证接口" opens it.
        CCardInit card;
        if (!card.Create()) return 1;
        ShowWindow(card.GetSafeHwnd(), SW_SHOW);
        wt::PumpMessages(400);
        WriteReady(readyFile);
        wt::PumpMessages(ms);
        card.DestroyWindow();
        return 0;
    }
    CQuorvexDlg dialog;
    TestApp().m_pMainWnd = &dialog;
    if (!dialog.Create()) return 1;
    HWND dlg = dialog.GetSafeHwnd();
    int status = 0;
    if (std::strcmp(which, "testwindow") == 0) {
        wt::PumpMessages(400);
        WriteReady(readyFile);
        wt::PumpMessages(ms);
    } else if (std::strcmp(which, "about") == 0) {
        // The About box runs modally from the system command; steps 100 ms apart drive it.
        std::vector<std::function<void()>> steps(4 + ms / 100, [] {});
        steps[4] = [&] { WriteReady(readyFile); };
        steps.back() = [&] {
            HWND about = GetLastActivePopup(dlg);
            if (about && about != dlg) PostMessageA(about, WM_COMMAND, IDOK, 0);
        };
        wt::TimedSteps run(steps, 100);
        SendMessageA(dlg, WM_SYSCOMMAND, IDM_ABOUTBOX, 0);
        if (!run.Done()) status = 1;
    } else {
        status = 2;
    }
    dialog.DestroyWindow();
    TestApp().m_pMainWnd = nullptr;
    return status;
}
