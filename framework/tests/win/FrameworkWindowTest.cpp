// The dialog base on real windows under Wine: message-map dispatch along the class chain,
// list contents, the exception firewall, default processing, the ends of modal and modeless
// runs, the owner of a modal run, and commands that reach the application.
#include <gtest/gtest.h>

#include <windows.h>

#include <new>
#include <stdexcept>
#include <string>

#include "DialogEx.h"
#include "FrameworkTestIds.h"
#include "WinApp.h"

namespace {

// What the firewall reported last. The reporter is a plain function, so this lives at file
// scope; the fixture clears it before each test.
struct Reported {
    int count = 0;
    HWND window = nullptr;
    std::string what;
} g_reported;

// Counts every report but keeps only the last window and text, so a test can tell one report from
// several.
void RecordReport(HWND window, const char* what) {
    ++g_reported.count;
    g_reported.window = window;
    g_reported.what = what;
}

// The test program's application object. The row stores &CWinApp::OnHelp, and a call through a
// pointer to a virtual member reaches this override.
class TestApp : public CWinApp {
public:
    const AppCommandMap* GetCommandMap() const override { return &commandMap; }
    void OnHelp() override { ++helpCalls; }
    static const AppCommandMap commandMap;
    int helpCalls = 0;
};

const AppCommandEntry kAppEntries[] = {{IDC_TEST_HELP, &CWinApp::OnHelp}};
const AppCommandMap TestApp::commandMap = {&CWinApp::commandMap, kAppEntries, 1};

// As the only CWinApp built, this global becomes the object GetTheApp returns.
TestApp theTestApp;

// Runs every queued message without waiting, so posted follow-ups finish before a check.
void Pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

// Sends what a button would send, its handle in lParam; code allows notifications other than
// clicks.
void Click(HWND dialog, int id, WORD code = BN_CLICKED) {
    SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, code), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

class BaseTestDlg : public CDialogEx {
public:
    explicit BaseTestDlg(UINT templateId) : CDialogEx(templateId) {}
    const MessageMap* GetMessageMap() const override { return &messageMap; }
    static const MessageMap messageMap;

    // Records the owner, whether it is enabled, and the window rectangle at the moment of the
    // call, for a check after DoModal returns.
    void OnBase() {
        ++baseClicks;
        HWND owner = GetWindow(m_hWnd, GW_OWNER);
        ownerSeen = owner;
        ownerEnabledSeen = owner && IsWindowEnabled(owner);
        GetWindowRect(m_hWnd, &rectSeen);
    }
    void OnCountInBase() { ++baseCountClicks; }

    int baseClicks = 0;
    int baseCountClicks = 0;
    HWND ownerSeen = nullptr;
    bool ownerEnabledSeen = true;
    RECT rectSeen = {};
};

const MessageMapEntry kBaseEntries[] = {
    MapClicked(IDC_TEST_BASE, &BaseTestDlg::OnBase),
    MapClicked(IDC_TEST_COUNT, &BaseTestDlg::OnCountInBase),  // shadowed by the derived row
};
// Links to CDialogEx's table; the count 2 must match kBaseEntries.
const MessageMap BaseTestDlg::messageMap = {&CDialogEx::messageMap, kBaseEntries, 2};

enum class Throw { BadAlloc, RuntimeError, Int };

class TestDlg : public BaseTestDlg {
public:
    explicit TestDlg(UINT templateId = IDD_TEST_MAIN) : BaseTestDlg(templateId) {}
    const MessageMap* GetMessageMap() const override { return &messageMap; }
    static const MessageMap messageMap;

    void OnCount() { ++clicks; }
    // The three kinds exercise std::bad_alloc, another std::exception, and a thrown value of no
    // class at all.
    void OnThrow() {
        ++throwsStarted;
        switch (throwKind) {
        case Throw::BadAlloc:
            throw std::bad_alloc();
        case Throw::RuntimeError:
            throw std::runtime_error("x");
        case Throw::Int:
            throw 7;
        }
        ++throwsFinished;  // never reached: the handler ends where it threw
    }
    // Default must be called while this message is being handled for the system's own handling to
    // run.
    void OnSysCommand(UINT command, LPARAM lParam) {
        lastCommand = command;
        lastLParam = lParam;
        if (passToDefault) Default();
    }
    HCURSOR OnQueryDragIcon() { return dragIcon; }

    // Posted commands run inside the modal loop, after the owner has been disabled.
    BOOL OnInitDialog() override {
        BaseTestDlg::OnInitDialog();
        if (closeWith) {
            // The base click is posted first, so OnBase captures owner and rectangle before the
            // closing click ends the run.
            PostMessageW(m_hWnd, WM_COMMAND, MAKEWPARAM(IDC_TEST_BASE, BN_CLICKED), 0);
            PostMessageW(m_hWnd, WM_COMMAND, MAKEWPARAM(closeWith, BN_CLICKED), 0);
        }
        return TRUE;
    }

    int clicks = 0;
    int throwsStarted = 0;
    int throwsFinished = 0;
    Throw throwKind = Throw::BadAlloc;
    UINT lastCommand = 0;
    LPARAM lastLParam = 0;
    bool passToDefault = false;
    HCURSOR dragIcon = nullptr;
    int closeWith = 0;
};

const MessageMapEntry kEntries[] = {
    MapClicked(IDC_TEST_COUNT, &TestDlg::OnCount),
    MapClicked(IDC_TEST_THROW, &TestDlg::OnThrow),
    MapSysCommand(&TestDlg::OnSysCommand),
    MapQueryDragIcon(&TestDlg::OnQueryDragIcon),
};
// The count 4 must match kEntries; the base link continues the walk into BaseTestDlg's rows.
const MessageMap TestDlg::messageMap = {&BaseTestDlg::messageMap, kEntries, 4};

// The zeroed buffer stays empty if the index is out of range.
std::wstring ListItem(HWND dialog, int id, int index) {
    wchar_t text[64] = {};
    SendDlgItemMessageW(dialog, id, CB_GETLBTEXT, index, reinterpret_cast<LPARAM>(text));
    return text;
}

class Framework : public ::testing::Test {
protected:
    // Clearing m_pMainWnd keeps a window from an earlier test from becoming an owner.
    void SetUp() override {
        g_reported = Reported();
        previous_ = SetExceptionReporter(RecordReport);
        theTestApp.m_pMainWnd = nullptr;
    }
    void TearDown() override {
        SetExceptionReporter(previous_);
        theTestApp.m_pMainWnd = nullptr;
    }
    ExceptionReporter previous_ = nullptr;
};

}  // namespace

// IDC_TEST_COUNT runs TestDlg's row and never the base's, while IDC_TEST_BASE is found one table
// down.
TEST_F(Framework, ClicksRunTheirRowsAlongTheClassChain) {
    TestDlg dlg;
    ASSERT_TRUE(dlg.Create());
    Click(dlg.GetSafeHwnd(), IDC_TEST_COUNT);
    Click(dlg.GetSafeHwnd(), IDC_TEST_COUNT);
    Click(dlg.GetSafeHwnd(), IDC_TEST_BASE);
    EXPECT_EQ(2, dlg.clicks);
    EXPECT_EQ(0, dlg.baseCountClicks) << "the derived class's row comes first";
    EXPECT_EQ(1, dlg.baseClicks);
    // Other notifications of a button are not clicks.
    Click(dlg.GetSafeHwnd(), IDC_TEST_COUNT, BN_SETFOCUS);
    EXPECT_EQ(2, dlg.clicks);
    EXPECT_TRUE(dlg.IsKindOf(&CDialogEx::classCDialogEx));
}

TEST_F(Framework, SystemCommandAndDragIconRows) {
    TestDlg dlg;
    dlg.dragIcon = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    ASSERT_TRUE(dlg.Create());
    // Arbitrary values must arrive unchanged in command and lParam.
    SendMessageW(dlg.GetSafeHwnd(), WM_SYSCOMMAND, 0x12345, 77);
    EXPECT_EQ(0x12345u, dlg.lastCommand);
    EXPECT_EQ(77, dlg.lastLParam);
    // WM_QUERYDRAGICON's result is the dialog procedure's own return value.
    EXPECT_EQ(reinterpret_cast<LRESULT>(dlg.dragIcon), SendMessageW(dlg.GetSafeHwnd(), WM_QUERYDRAGICON, 0, 0));
}

TEST_F(Framework, DefaultGivesTheMessageDefaultProcessing) {
    // Only the pass with Default closes the window, which shows that the system's handling really
    // ran.
    for (bool passToDefault : {false, true}) {
        TestDlg dlg;
        dlg.passToDefault = passToDefault;
        ASSERT_TRUE(dlg.Create());
        SendMessageW(dlg.GetSafeHwnd(), WM_SYSCOMMAND, SC_CLOSE, 0);
        Pump();
        EXPECT_EQ(static_cast<UINT>(SC_CLOSE), dlg.lastCommand);
        // Default processing of SC_CLOSE is WM_CLOSE, then Cancel, which ends a modeless window.
        EXPECT_EQ(passToDefault, dlg.GetSafeHwnd() == nullptr) << "passToDefault " << passToDefault;
    }
}

TEST_F(Framework, ListsAreFilledFromTheListContents) {
    TestDlg dlg;
    ASSERT_TRUE(dlg.Create());
    // The GBK text from the resource, read back as UTF-16, must match the wide literals.
    ASSERT_EQ(2, SendDlgItemMessageW(dlg.GetSafeHwnd(), IDC_TEST_LIST, CB_GETCOUNT, 0, 0));
    EXPECT_EQ(L"签名x", ListItem(dlg.GetSafeHwnd(), IDC_TEST_LIST, 0));
    EXPECT_EQ(L"a", ListItem(dlg.GetSafeHwnd(), IDC_TEST_LIST, 1));

    // For this template the test expects the list to stop after its first row.
    TestDlg bad(IDD_TEST_BADLIST);
    ASSERT_TRUE(bad.Create());
    ASSERT_EQ(1, SendDlgItemMessageW(bad.GetSafeHwnd(), IDC_TEST_LIST, CB_GETCOUNT, 0, 0));
    EXPECT_EQ(L"1", ListItem(bad.GetSafeHwnd(), IDC_TEST_LIST, 0));
}

// For each kind, the handler ends at its throw and the reporter gets one call with this window.
// std::bad_alloc has its own text, and the other two kinds share one.
TEST_F(Framework, TheFirewallEndsTheHandlerAndReports) {
    struct Row {
        Throw kind;
        const char* what;
    };
    const Row rows[] = {
        {Throw::BadAlloc, "内存不足，操作未完成。"},
        {Throw::RuntimeError, "操作因内部错误未完成。"},
        {Throw::Int, "操作因内部错误未完成。"},
    };
    for (const Row& r : rows) {
        g_reported = Reported();
        TestDlg dlg;
        dlg.throwKind = r.kind;
        ASSERT_TRUE(dlg.Create());
        Click(dlg.GetSafeHwnd(), IDC_TEST_THROW);
        EXPECT_EQ(1, dlg.throwsStarted);
        EXPECT_EQ(0, dlg.throwsFinished);
        EXPECT_EQ(1, g_reported.count);
        EXPECT_EQ(dlg.GetSafeHwnd(), g_reported.window);
        EXPECT_EQ(std::string(r.what), g_reported.what);
        // The window lives on and handles the next click.
        Click(dlg.GetSafeHwnd(), IDC_TEST_COUNT);
        EXPECT_EQ(1, dlg.clicks);
    }
}

TEST_F(Framework, OkAndCancelEndModelessAndModalRuns) {
    for (int id : {IDOK, IDCANCEL}) {
        TestDlg modeless;
        ASSERT_TRUE(modeless.Create());
        HWND hwnd = modeless.GetSafeHwnd();
        Click(hwnd, id);
        EXPECT_FALSE(IsWindow(hwnd)) << id;
        EXPECT_EQ(nullptr, modeless.GetSafeHwnd()) << id;

        TestDlg modal;
        // OnInitDialog posts the closing click, so DoModal returns with no input.
        modal.closeWith = id;
        EXPECT_EQ(id, modal.DoModal()) << id;
        EXPECT_EQ(nullptr, modal.GetSafeHwnd()) << id;
    }
}

TEST_F(Framework, AModalRunIsOwnedByTheMainWindow) {
    TestDlg main;
    ASSERT_TRUE(main.Create());
    // With a main window set, DoModal makes it the owner and disables it for the run.
    theTestApp.m_pMainWnd = &main;

    TestDlg child;
    child.closeWith = IDCANCEL;
    EXPECT_EQ(IDCANCEL, child.DoModal());
    // baseClicks 1 shows OnBase ran inside the run, while the owner was disabled.
    EXPECT_EQ(1, child.baseClicks);
    EXPECT_EQ(main.GetSafeHwnd(), child.ownerSeen);
    EXPECT_FALSE(child.ownerEnabledSeen) << "the owner is disabled for the run";
    EXPECT_TRUE(IsWindowEnabled(main.GetSafeHwnd())) << "and enabled again after it";

    // The main window itself gets no owner.
    TestDlg self;
    self.closeWith = IDOK;
    // A dialog that is m_pMainWnd itself runs with no owner.
    theTestApp.m_pMainWnd = &self;
    EXPECT_EQ(IDOK, self.DoModal());
    EXPECT_EQ(nullptr, self.ownerSeen);
}

TEST_F(Framework, AHiddenTemplateOpensCentredOverItsOwner) {
    TestDlg main;
    ASSERT_TRUE(main.Create());
    // Owner rectangle 200,150 to 700,550, centre 450,350.
    SetWindowPos(main.GetSafeHwnd(), nullptr, 200, 150, 500, 400, SWP_NOZORDER | SWP_SHOWWINDOW);
    theTestApp.m_pMainWnd = &main;
    RECT owner;
    GetWindowRect(main.GetSafeHwnd(), &owner);

    TestDlg child;
    child.closeWith = IDOK;
    ASSERT_EQ(IDOK, child.DoModal());
    const RECT& r = child.rectSeen;
    // One pixel of slack, as halving an odd size rounds.
    EXPECT_NEAR((owner.left + owner.right) / 2, (r.left + r.right) / 2, 1);
    EXPECT_NEAR((owner.top + owner.bottom) / 2, (r.top + r.bottom) / 2, 1);

    // Visible at creation: it stays at its template position.
    TestDlg visible(IDD_TEST_VISIBLE);
    visible.closeWith = IDOK;
    theTestApp.m_pMainWnd = &visible;
    ASSERT_EQ(IDOK, visible.DoModal());
    // A template visible at creation is not moved, so the test expects 0,0.
    EXPECT_EQ(0, visible.rectSeen.left);
    EXPECT_EQ(0, visible.rectSeen.top);
}

TEST_F(Framework, CommandsNoWindowHandlesReachTheApplication) {
    EXPECT_EQ(&theTestApp, GetTheApp());
    TestDlg dlg;
    ASSERT_TRUE(dlg.Create());
    const int before = theTestApp.helpCalls;
    // No dialog table has IDC_TEST_HELP, so the command reaches the application's row; code 0 is
    // BN_CLICKED.
    SendMessageW(dlg.GetSafeHwnd(), WM_COMMAND, MAKEWPARAM(IDC_TEST_HELP, 0), 0);
    EXPECT_EQ(before + 1, theTestApp.helpCalls);
    EXPECT_TRUE(theTestApp.OnCommand(IDC_TEST_HELP));
    // An id with no row in any table gives false.
    EXPECT_FALSE(theTestApp.OnCommand(IDC_TEST_HELP + 1));
    EXPECT_TRUE(IsWindow(dlg.GetSafeHwnd()));
}

TEST_F(Framework, DestroyingTheObjectDestroysItsModelessWindow) {
    HWND hwnd;
    {
        TestDlg dlg;
        ASSERT_TRUE(dlg.Create());
        hwnd = dlg.GetSafeHwnd();
    }
    // The destructor ran with the window open, and it must have destroyed it.
    EXPECT_FALSE(IsWindow(hwnd));
}

TEST(WinApp, BaseInitialisationAndRegistryKey) {
    TestApp& app = theTestApp;
    app.m_dwRestartManagerSupportFlags = 0;
    EXPECT_TRUE(app.InitInstance());
    EXPECT_FALSE(app.m_restartRegistered);
    // Only with this bit set does InitInstance register, and m_restartRegistered records the
    // call's success.
    app.m_dwRestartManagerSupportFlags = kRestartManagerRestartOnly;
    EXPECT_TRUE(app.InitInstance());
    EXPECT_TRUE(app.m_restartRegistered);
    EXPECT_EQ(0, app.ExitInstance());

    // GetRegistryKey is null until SetRegistryKey is given a key.
    EXPECT_EQ(nullptr, app.GetRegistryKey());
    app.SetRegistryKey("应用程序向导生成的本地应用程序");
    EXPECT_STREQ("应用程序向导生成的本地应用程序", app.GetRegistryKey());
}
