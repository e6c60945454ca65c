// The test window's frame under Wine: default processing of the system commands that do not open
// the About box, painting while minimised, the icon, and the sample settings read from a
// Quorvex.ini beside the program. (Which commands open the About box: WindowTest.cpp.)
#include <windows.h>

#include <string>

#include "Check.h"
#include "Frame.h"
#include "QuorvexDlg.h"
#include "SampleSettings.h"
#include "WinTestApp.h"
#include "WindowChecks.h"
#include "resource.h"

using wt::Escape;

namespace {

std::string IniPath() {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    return DirectoryOfPath(path) + "Quorvex.ini";
}

bool WriteIni(const std::string& text) {
    HANDLE file = CreateFileA(IniPath().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    CHECK(file != INVALID_HANDLE_VALUE, "cannot write %s: %lu", IniPath().c_str(), GetLastError());
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
    CHECK(written == text.size(), "wrote %lu of %u bytes", static_cast<unsigned long>(written),
          static_cast<unsigned>(text.size()));
    return written == text.size();
}

void RemoveIni() { DeleteFileA(IniPath().c_str()); }

// The test window opened modelessly, as the main window of the test's application object.
class FrameWindow {
public:
    FrameWindow() {
        TestApp().m_pMainWnd = &dialog_;
        CHECK(dialog_.Create(), "the test window could not be created: %lu", GetLastError());
        hwnd_ = dialog_.GetSafeHwnd();
    }
    ~FrameWindow() {
        if (hwnd_ && IsWindow(hwnd_)) dialog_.DestroyWindow();
        TestApp().m_pMainWnd = nullptr;
    }
    FrameWindow(const FrameWindow&) = delete;
    FrameWindow& operator=(const FrameWindow&) = delete;

    HWND hwnd() const { return hwnd_; }
    CQuorvexDlg& dialog() { return dialog_; }

private:
    CQuorvexDlg dialog_;
    HWND hwnd_ = nullptr;
};

}  // namespace

// Minimise and restore get the default processing; minimised, the paint handler draws the icon
// and validates the window.
void Test_testwindow_minimised() {
    FrameWindow window;
    HWND hwnd = window.hwnd();
    if (!hwnd) return;
    SendMessageW(hwnd, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    CHECK(IsIconic(hwnd), "SC_MINIMIZE did not minimise the window");
    InvalidateRect(hwnd, nullptr, TRUE);
    UpdateWindow(hwnd);
    CHECK(!GetUpdateRect(hwnd, nullptr, FALSE), "the minimised window was not validated by its paint handler");
    SendMessageW(hwnd, WM_SYSCOMMAND, SC_RESTORE, 0);
    CHECK(!IsIconic(hwnd), "SC_RESTORE left the window minimised");
}

// The window's icon is icon 128, one shared handle.
void Test_testwindow_icon() {
    FrameWindow window;
    if (!window.hwnd()) return;
    CHECK(window.dialog().GetIcon() != nullptr, "the window has no icon");
    CHECK(window.dialog().GetIcon() == LoadAppIcon(IDR_MAINFRAME), "the window's icon %p is not icon 128's handle %p",
          static_cast<void*>(window.dialog().GetIcon()), static_cast<void*>(LoadAppIcon(IDR_MAINFRAME)));
}

// The sample settings come from a Quorvex.ini beside the program, read afresh at every opening.
void Test_testwindow_settings() {
    RemoveIni();
    CHECK(ReadSampleSettings().pin == "123456", "without a file the PIN is \"%s\"", Escape(ReadSampleSettings().pin).c_str());

    if (WriteIni("[samples]\r\npin=654321\r\nadmin_pin=" + std::string(65, '9') + "\r\n")) {
        const SampleSettings s = ReadSampleSettings();
        CHECK(s.pin == "654321", "PIN \"%s\", expected the file's", Escape(s.pin).c_str());
        CHECK(s.adminPin == "12345678", "an overlong value did not keep the default: \"%s\"", Escape(s.adminPin).c_str());
        CHECK(s.userPin == "1234", "user PIN \"%s\", expected the default", Escape(s.userPin).c_str());

        // A new test window shows the changed setting.
        FrameWindow second;
        if (second.hwnd()) {
            char pin[32] = {};
            GetDlgItemTextA(second.hwnd(), IDC_USERPIN, pin, sizeof pin);
            CHECK(std::string(pin) == "654321", "the new window shows PIN \"%s\"", Escape(pin).c_str());
        }
    }

    // A file larger than the limit is not read at all.
    if (WriteIni("[samples]\r\npin=111111\r\n;" + std::string(kMaxSettingsFileSize, 'x') + "\r\n")) {
        CHECK(ReadSampleSettings().pin == "123456", "a file over the limit was read: PIN \"%s\"",
              Escape(ReadSampleSettings().pin).c_str());
    }

    RemoveIni();
    CHECK(ReadSampleSettings().pin == "123456", "after removing the file the PIN is \"%s\"",
          Escape(ReadSampleSettings().pin).c_str());
}
