// The test window's frame under Wine: the About box from the system command (which values
// open it, who owns it), default processing of other commands, painting while minimised, and
// the sample settings read from a Quorvex.ini beside the program.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <string>

#include "AboutDlg.h"
#include "Frame.h"
#include "QuorvexDlg.h"
#include "SampleSettings.h"
#include "WinApp.h"
#include "resource.h"

namespace {

CWinApp theTestApp;

// What the timer saw of an About box while a system command ran.
struct AboutSeen {
    HWND about = nullptr;
    HWND owner = nullptr;
    bool ownerEnabled = true;
} g_seen;

BOOL CALLBACK FindAbout(HWND window, LPARAM) {
    wchar_t caption[64] = {};
    GetWindowTextW(window, caption, 64);
    if (std::wstring(caption) != L"关于 Quorvex" || !IsWindowVisible(window)) return TRUE;
    g_seen.about = window;
    g_seen.owner = GetWindow(window, GW_OWNER);
    g_seen.ownerEnabled = g_seen.owner && IsWindowEnabled(g_seen.owner);
    return FALSE;
}

// Runs inside the About box's modal loop: notes the box and closes it with Esc's command.
void CALLBACK CloseAbout(HWND, UINT, UINT_PTR, DWORD) {
    if (g_seen.about) return;
    EnumThreadWindows(GetCurrentThreadId(), FindAbout, 0);
    if (g_seen.about) PostMessageW(g_seen.about, WM_COMMAND, IDCANCEL, 0);
}

std::string ExeDirectory() {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    return DirectoryOfPath(path);
}

void WriteIni(const std::string& text) {
    HANDLE file = CreateFileA((ExeDirectory() + "Quorvex.ini").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
    ASSERT_EQ(text.size(), written);
}

void RemoveIni() { DeleteFileA((ExeDirectory() + "Quorvex.ini").c_str()); }

class Frame : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_WIN95_CLASSES};
        InitCommonControlsEx(&controls);
    }
    void SetUp() override {
        RemoveIni();
        ASSERT_TRUE(dialog_.Create());
        theTestApp.m_pMainWnd = &dialog_;
    }
    void TearDown() override {
        theTestApp.m_pMainWnd = nullptr;
        dialog_.DestroyWindow();
        RemoveIni();
    }
    CQuorvexDlg dialog_;
};

}  // namespace

TEST_F(Frame, SystemCommandsThatOpenTheAboutBox) {
    struct Row {
        WPARAM command;
        bool opens;
    };
    static const Row rows[] = {
        {16, true}, {17, true}, {31, true}, {0x10010, true},  // bits above the low 16 are masked off
        {32, false}, {15, false}, {0, false},
    };
    HWND hwnd = dialog_.GetSafeHwnd();
    for (const Row& r : rows) {
        g_seen = AboutSeen();
        const UINT_PTR timer = SetTimer(nullptr, 0, 30, CloseAbout);
        SendMessageW(hwnd, WM_SYSCOMMAND, r.command, 0);
        KillTimer(nullptr, timer);
        EXPECT_EQ(r.opens, g_seen.about != nullptr) << "command " << r.command;
        if (r.opens) {
            EXPECT_EQ(hwnd, g_seen.owner) << "command " << r.command;
            EXPECT_FALSE(g_seen.ownerEnabled) << "the test window takes no input meanwhile, command " << r.command;
        }
        EXPECT_TRUE(IsWindow(hwnd)) << "command " << r.command;
        EXPECT_TRUE(IsWindowEnabled(hwnd)) << "command " << r.command;
    }
}

TEST_F(Frame, OtherSystemCommandsGetDefaultProcessing) {
    HWND hwnd = dialog_.GetSafeHwnd();
    SendMessageW(hwnd, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    EXPECT_TRUE(IsIconic(hwnd));
    // Minimised, the paint handler draws the icon and validates the window.
    InvalidateRect(hwnd, nullptr, TRUE);
    UpdateWindow(hwnd);
    EXPECT_FALSE(GetUpdateRect(hwnd, nullptr, FALSE));
    SendMessageW(hwnd, WM_SYSCOMMAND, SC_RESTORE, 0);
    EXPECT_FALSE(IsIconic(hwnd));

    // Close: WM_CLOSE, then Cancel, which ends the window.
    SendMessageW(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    EXPECT_FALSE(IsWindow(hwnd));
}

TEST_F(Frame, TheIconIsResource128) {
    ASSERT_NE(nullptr, dialog_.GetIcon());
    EXPECT_EQ(LoadAppIcon(IDR_MAINFRAME), dialog_.GetIcon()) << "one shared handle";
    EXPECT_EQ(&CAboutDlg::messageMap, CAboutDlg().GetMessageMap());
    EXPECT_EQ(0u, CAboutDlg::messageMap.count);
}

TEST_F(Frame, SampleSettingsComeFromTheIniBesideTheProgram) {
    EXPECT_EQ("123456", ReadSampleSettings().pin);

    WriteIni("[samples]\r\npin=654321\r\nadmin_pin=" + std::string(65, '9') + "\r\n");
    const SampleSettings s = ReadSampleSettings();
    EXPECT_EQ("654321", s.pin);
    EXPECT_EQ("12345678", s.adminPin) << "an overlong value keeps the default";
    EXPECT_EQ("1234", s.userPin);

    // Read afresh at every opening: a new test window shows the changed setting.
    CQuorvexDlg second;
    ASSERT_TRUE(second.Create());
    char pin[32] = {};
    GetDlgItemTextA(second.GetSafeHwnd(), IDC_USERPIN, pin, sizeof pin);
    EXPECT_STREQ("654321", pin);
    second.DestroyWindow();

    // A file larger than the limit is not read at all.
    WriteIni("[samples]\r\npin=111111\r\n;" + std::string(kMaxSettingsFileSize, 'x') + "\r\n");
    EXPECT_EQ("123456", ReadSampleSettings().pin);

    RemoveIni();
    EXPECT_EQ("123456", ReadSampleSettings().pin);
}
