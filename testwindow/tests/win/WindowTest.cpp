// The real test window (CQuorvexDlg) as it opens: template, lists, default texts, focus and
// tab order, its message map, the system menu's About entry, the About box for each system
// command value, and the ways the window ends (modeless and in a modal run).
#include <windows.h>

#include <commctrl.h>

#include <string>
#include <vector>

#include "AboutDlg.h"
#include "Check.h"
#include "TestWindowLayout.h"
#include "QuorvexDlg.h"
#include "SampleSettings.h"
#include "SampleTexts.h"
#include "WinTestApp.h"
#include "WindowChecks.h"
#include "resource.h"

using wt::Escape;

namespace {

// The test window opened modelessly, as the main window of the test's application object.
class OpenWindow {
public:
    // The dialog becomes the application object's main window before Create and stops being it in
    // the destructor, so a later test never finds a pointer to a destroyed CQuorvexDlg. A failed
    // Create is reported but leaves hwnd_ null, and each test returns early on that.
    OpenWindow() {
        TestApp().m_pMainWnd = &dialog_;
        CHECK(dialog_.Create(), "the test window could not be created: %lu", GetLastError());
        hwnd_ = dialog_.GetSafeHwnd();
    }
    ~OpenWindow() {
        // The window may already be gone, for example after Test_testwindow_close_modeless closes
        // it, so DestroyWindow runs only while IsWindow still holds.
        if (hwnd_ && IsWindow(hwnd_)) dialog_.DestroyWindow();
        TestApp().m_pMainWnd = nullptr;
    }
    OpenWindow(const OpenWindow&) = delete;
    OpenWindow& operator=(const OpenWindow&) = delete;

    HWND hwnd() const { return hwnd_; }
    // Returns null when no child has that id.
    HWND item(int id) const { return GetDlgItem(hwnd_, id); }
    CQuorvexDlg& dialog() { return dialog_; }

private:
    CQuorvexDlg dialog_;
    HWND hwnd_ = nullptr;
};

// The text a box holds as it is destroyed (with its window), kept in the subclass's data.
LRESULT CALLBACK KeepTextOnDestroy(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR data) {
    // WM_DESTROY is the last point at which the box still holds its text. The text is copied into
    // the std::string whose address was passed as the subclass data.
    if (message == WM_DESTROY) *reinterpret_cast<std::string*>(data) = wt::TextA(hwnd);
    // WM_NCDESTROY is the last message the box receives, so the subclass is removed here; it uses
    // the same id, 1, that Test_testwindow_modal_end installs it with.
    if (message == WM_NCDESTROY) RemoveWindowSubclass(hwnd, KeepTextOnDestroy, 1);
    return DefSubclassProc(hwnd, message, wParam, lParam);
}

// Returns 0 when no window has the focus; a focused window without an id also gives 0.
int FocusId() {
    HWND focus = GetFocus();
    return focus ? GetDlgCtrlID(focus) : 0;
}

// Narrow literals, compared byte for byte with what the combo boxes return through the ANSI calls.
const char kCertSsEnc[] = "11-社保加密证书";
const char kCertSsSign[] = "12-社保签名证书";
const char kCertLocalEnc[] = "21-地方加密证书";
const char kCertLocalSign[] = "22-地方签名证书";

struct ListCase {
    int id;
    std::vector<std::string> items;
};

// True only for a non-empty string made of the characters 0 to 9: "123456" passes, while "" and
// "12a4" fail.
bool IsDigits(const std::string& text) {
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return !text.empty();
}

}  // namespace

void Test_testwindow_init() {
    OpenWindow window;
    HWND dlg = window.hwnd();
    if (!dlg) return;

    CHECK(wt::TextA(dlg) == "非对称认证应用接口测试", "caption bytes: got \"%s\"", Escape(wt::TextA(dlg)).c_str());
    CHECK(wt::TextW(dlg) == L"非对称认证应用接口测试", "caption: got \"%s\"", wt::Narrow(wt::TextW(dlg)).c_str());
    const DWORD style = static_cast<DWORD>(GetWindowLongA(dlg, GWL_STYLE));
    CHECK((style & layouts::kDialogStyleMask) == layouts::kTestWindowStyle, "window style: expected %08lx, got %08lx",
          static_cast<unsigned long>(layouts::kTestWindowStyle),
          static_cast<unsigned long>(style & layouts::kDialogStyleMask));
    // Only the presence of WS_EX_APPWINDOW is checked here; the other extended bits are not
    // compared.
    CHECK(GetWindowLongA(dlg, GWL_EXSTYLE) & WS_EX_APPWINDOW, "no WS_EX_APPWINDOW");
    wt::ExpectControls(dlg, layouts::kTestWindow, 26);

    // Icons: icon 128, the same handle as big and small icon.
    HICON big = reinterpret_cast<HICON>(SendMessageA(dlg, WM_GETICON, ICON_BIG, 0));
    HICON small = reinterpret_cast<HICON>(SendMessageA(dlg, WM_GETICON, ICON_SMALL, 0));
    CHECK(big != nullptr && big == window.dialog().GetIcon(), "big icon %p, window icon %p", static_cast<void*>(big),
          static_cast<void*>(window.dialog().GetIcon()));
    CHECK(small == big, "small icon %p differs from big icon %p", static_cast<void*>(small), static_cast<void*>(big));
    CHECK(reinterpret_cast<HICON>(SendMessageA(dlg, WM_QUERYDRAGICON, 0, 0)) == big, "WM_QUERYDRAGICON is not the icon");

    // Lists: items in resource order, GBK bytes, first item selected.
    const ListCase lists[] = {
        {IDC_CERTTYPE, {kCertSsEnc, kCertSsSign, kCertLocalEnc, kCertLocalSign}},
        {IDC_SIGNTYPE, {kCertSsSign, kCertLocalSign}},
        {IDC_DECTYPE, {kCertSsEnc, kCertLocalEnc}},
    };
    for (const ListCase& list : lists) {
        wt::Context where("list %d", list.id);
        const std::vector<std::string> items = wt::ComboItemsA(window.item(list.id));
        CHECK(items.size() == list.items.size(), "expected %u items, got %u", static_cast<unsigned>(list.items.size()),
              static_cast<unsigned>(items.size()));
        // The loop stops at the shorter list, so a count mismatch, already reported above, never
        // reads past either vector.
        for (std::size_t i = 0; i < items.size() && i < list.items.size(); ++i) {
            CHECK(items[i] == list.items[i], "item %u: expected \"%s\", got \"%s\"", static_cast<unsigned>(i),
                  Escape(list.items[i]).c_str(), Escape(items[i]).c_str());
        }
        CHECK(SendMessageA(window.item(list.id), CB_GETCURSEL, 0, 0) == 0, "selection %ld, expected 0",
              static_cast<long>(SendMessageA(window.item(list.id), CB_GETCURSEL, 0, 0)));
        // The shown text of each list must be its first item, matching selection 0.
        CHECK(wt::TextA(window.item(list.id)) == list.items[0], "shows \"%s\"", Escape(wt::TextA(window.item(list.id))).c_str());
    }

    // Default texts, exact bytes.
    const std::string pin = DefaultSampleSettings().pin;
    const struct {
        int id;
        std::string text;
    } texts[] = {
        {IDC_PLAINTEXT, "0123456789ABCDEF"},
        {IDC_USERPIN, pin},
        {IDC_SIGNCERT, kSampleTestSignCert},
        {IDC_ENCCERT, kSampleTestEncCert},
        {IDC_CIPHERTEXT, ""},
        {IDC_INFO, ""},
    };
    for (const auto& row : texts) {
        const std::string got = wt::ItemTextA(dlg, row.id);
        CHECK(got == row.text, "field %d: expected \"%s\", got \"%s\"", row.id, Escape(row.text).c_str(), Escape(got).c_str());
    }
    CHECK(pin.size() == 6 && IsDigits(pin), "the sample PIN \"%s\" is not 6 decimal digits", Escape(pin).c_str());
    const std::string enc = wt::ItemTextA(dlg, IDC_ENCCERT);
    const std::string sign = wt::ItemTextA(dlg, IDC_SIGNCERT);
    // The last character is '=' and the one before it is not, so the encryption sample ends in
    // exactly one '='; the 732-character signature sample ends in none.
    CHECK(enc.size() == 736 && enc.back() == '=' && enc[734] != '=', "encryption certificate: %u characters",
          static_cast<unsigned>(enc.size()));
    CHECK(sign.size() == 732 && sign.back() != '=', "signature certificate: %u characters", static_cast<unsigned>(sign.size()));
    CHECK(enc.find_first_of("\r\n") == std::string::npos && sign.find_first_of("\r\n") == std::string::npos,
          "a sample certificate has a line break");

    // The user PIN label and box can't be seen or used.
    HWND label = GetWindow(dlg, GW_CHILD);
    for (HWND w : {label, window.item(IDC_USERPIN)}) {
        CHECK(!IsWindowVisible(w), "control %d is visible", GetDlgCtrlID(w));
        CHECK(!IsWindowEnabled(w), "control %d is enabled", GetDlgCtrlID(w));
    }

    // Focus on the first tab stop after initialisation.
    CHECK(FocusId() == IDC_CERTTYPE, "focus on %d, expected %d", FocusId(), IDC_CERTTYPE);

    // Tab order: the template order without the hidden box 1000, round to list 1003 again.
    static const int kTabOrder[] = {IDC_ENCCERT,     IDC_SIGNCERT,   IDC_PLAINTEXT,   IDC_CIPHERTEXT, IDC_INFO,
                                    IDC_BTN_CARDINIT, IDC_BTN_GETCERT, IDC_BTN_HASH,    IDC_BTN_SIGN,   IDC_BTN_VERIFY,
                                    IDC_BTN_ENCRYPT, IDC_BTN_DECRYPT, IDC_SIGNTYPE,    IDC_DECTYPE,    IDC_CERTTYPE};
    // Starting from IDC_CERTTYPE, 15 Tab presses visit the 14 other tab stops and come back to
    // IDC_CERTTYPE, which shows that the order wraps around; the hidden PIN box is never reached.
    SetFocus(window.item(IDC_CERTTYPE));
    for (std::size_t i = 0; i < sizeof kTabOrder / sizeof kTabOrder[0]; ++i) {
        wt::PressKey(dlg, GetFocus(), VK_TAB);
        CHECK(FocusId() == kTabOrder[i], "Tab %u: focus on %d, expected %d", static_cast<unsigned>(i + 1), FocusId(),
              kTabOrder[i]);
    }

    // A list takes no typing: a letter keeps the selection and the shown text.
    SetFocus(window.item(IDC_SIGNTYPE));
    // Every item starts with a digit, so a typed 'x' matches no item and the selection must stay
    // at 0. The character is sent straight to the list.
    SendMessageA(window.item(IDC_SIGNTYPE), WM_CHAR, 'x', 0);
    CHECK(SendMessageA(window.item(IDC_SIGNTYPE), CB_GETCURSEL, 0, 0) == 0, "typing changed the selection of 1017");
    CHECK(wt::TextA(window.item(IDC_SIGNTYPE)) == kCertSsSign, "typing changed the text of 1017");
}

void Test_testwindow_message_map() {
    struct Row {
        UINT message;
        UINT id;
        MapSig sig;
        AnyHandler handler;  // nullptr: not compared (the system-command and drag-icon rows)
    };
    const Row expected[] = {
        {WM_SYSCOMMAND, 0, MapSig::SysCommand, nullptr},
        {WM_PAINT, 0, MapSig::Paint, static_cast<AnyHandler>(&CQuorvexDlg::OnPaint)},
        {WM_QUERYDRAGICON, 0, MapSig::QueryDragIcon, nullptr},
        {WM_COMMAND, IDC_BTN_GETCERT, MapSig::Clicked, static_cast<AnyHandler>(&CQuorvexDlg::OnBnClickedGetCert)},
        {WM_COMMAND, IDC_BTN_HASH, MapSig::Clicked, static_cast<AnyHandler>(&CQuorvexDlg::OnBnClickedHash)},
        {WM_COMMAND, IDC_BTN_SIGN, MapSig::Clicked, static_cast<AnyHandler>(&CQuorvexDlg::OnBnClickedSign)},
        {WM_COMMAND, IDC_BTN_VERIFY, MapSig::Clicked, static_cast<AnyHandler>(&CQuorvexDlg::OnBnClickedVerify)},
        {WM_COMMAND, IDC_BTN_ENCRYPT, MapSig::Clicked, static_cast<AnyHandler>(&CQuorvexDlg::OnBnClickedEncrypt)},
        {WM_COMMAND, IDC_BTN_DECRYPT, MapSig::Clicked, static_cast<AnyHandler>(&CQuorvexDlg::OnBnClickedDecrypt)},
        {WM_COMMAND, IDC_BTN_CARDINIT, MapSig::Clicked, static_cast<AnyHandler>(&CQuorvexDlg::OnBnClickedCardInit)},
    };
    const std::size_t count = sizeof expected / sizeof expected[0];
    // No window is created; the map and the template ids can be read from the object alone.
    CQuorvexDlg dialog;
    const MessageMap* map = dialog.GetMessageMap();
    CHECK(map == &CQuorvexDlg::messageMap, "GetMessageMap is not the class's map");
    CHECK(map->base == &CDialogEx::messageMap, "the map's base is not the dialog base's map");
    // The base map has no rows, so every message the window handles must appear among
    // CQuorvexDlg's own rows.
    CHECK(CDialogEx::messageMap.count == 0, "the dialog base's map has %u rows", static_cast<unsigned>(CDialogEx::messageMap.count));
    CHECK(map->count == count, "expected %u rows, got %u", static_cast<unsigned>(count), static_cast<unsigned>(map->count));
    // The loop is bounded by both counts, so a wrong row count, already reported, never reads past
    // either table.
    for (std::size_t i = 0; i < count && i < map->count; ++i) {
        const MessageMapEntry& got = map->entries[i];
        // Rows are reported counting from 1, unlike the index i.
        wt::Context where("row %u", static_cast<unsigned>(i + 1));
        CHECK(got.message == expected[i].message && got.id == expected[i].id && got.sig == expected[i].sig,
              "expected message %04x id %u sig %d, got message %04x id %u sig %d", expected[i].message, expected[i].id,
              static_cast<int>(expected[i].sig), got.message, got.id, static_cast<int>(got.sig));
        // Handlers are compared only on rows that give one; the other two rows are checked by
        // message, id and signature only.
        if (expected[i].handler) CHECK(got.handler == expected[i].handler, "handler is not the expected member");
    }
    CAboutDlg about;
    // The About box's own map must be empty, and each class must name its own template.
    CHECK(about.GetMessageMap()->count == 0, "the About box's map has %u rows", static_cast<unsigned>(about.GetMessageMap()->count));
    CHECK(about.GetTemplateId() == IDD_ABOUTBOX, "the About box is built on template %u", about.GetTemplateId());
    CHECK(dialog.GetTemplateId() == IDD_QUORVEX_DIALOG, "the test window is built on template %u", dialog.GetTemplateId());
    CHECK(dialog.IsKindOf(&CDialogEx::classCDialogEx), "CQuorvexDlg is not a CDialogEx");
}

void Test_testwindow_system_menu() {
    OpenWindow window;
    HWND dlg = window.hwnd();
    if (!dlg) return;
    // Menu handles are private to their process under Wine: this runs inside it.
    HMENU menu = GetSystemMenu(dlg, FALSE);
    CHECK(menu != nullptr, "no system menu");
    if (!menu) return;
    const int n = GetMenuItemCount(menu);
    // At least three items are needed: the separator at n - 2, the About entry at n - 1, and at
    // least one item of the standard menu before them.
    CHECK(n >= 3, "the system menu has %d items", n);
    if (n < 3) return;
    MENUITEMINFOA separator = {};
    separator.cbSize = sizeof separator;
    separator.fMask = MIIM_FTYPE;
    // The return value is not checked: separator starts zeroed, so a failed call leaves fType at 0
    // and the next CHECK fails.
    GetMenuItemInfoA(menu, static_cast<UINT>(n - 2), TRUE, &separator);
    CHECK(separator.fType & MFT_SEPARATOR, "item %d is not a separator (type %x)", n - 2, separator.fType);
    CHECK(GetMenuItemID(menu, n - 1) == IDM_ABOUTBOX, "last item has command %u, expected %u", GetMenuItemID(menu, n - 1),
          IDM_ABOUTBOX);
    char text[64] = {};
    GetMenuStringA(menu, static_cast<UINT>(n - 1), text, sizeof text, MF_BYPOSITION);
    // The same text is read as ANSI bytes and as UTF-16, which checks both forms of the menu
    // string.
    CHECK(std::string(text) == "关于 Quorvex(&A)...", "last item text bytes: \"%s\"", Escape(text).c_str());
    wchar_t wide[64] = {};
    GetMenuStringW(menu, static_cast<UINT>(n - 1), wide, 64, MF_BYPOSITION);
    CHECK(std::wstring(wide) == L"关于 Quorvex(&A)...", "last item text: \"%s\"", wt::Narrow(wide).c_str());
    // GetMenuState returns -1 (0xFFFFFFFF) when no item has that command, so SC_CLOSE must still
    // be present.
    CHECK(GetMenuState(menu, SC_CLOSE, MF_BYCOMMAND) != static_cast<UINT>(-1), "the system menu lost its Close item");
}

void Test_testwindow_about() {
    OpenWindow window;
    HWND dlg = window.hwnd();
    if (!dlg) return;
    // The plain-text field is saved so that each case can show the command left it unchanged.
    const std::string plain = wt::ItemTextA(dlg, IDC_PLAINTEXT);

    // How the About box is ended once open.
    enum class Close { Ok, Esc, CloseButton };
    // The cases expect the box for 16, 17, 31 and 0x10010 but not for 15, 32 or 0. This matches
    // comparing the command masked with 0xFFF0 against 16: 0x10010 & 0xFFF0 is 16, while 32 &
    // 0xFFF0 is 32 and 15 & 0xFFF0 is 0.
    const struct {
        WPARAM command;
        bool opens;
        Close close;
    } cases[] = {
        {16, true, Close::Ok},          {17, true, Close::Esc},    {31, true, Close::CloseButton},
        {0x10010, true, Close::Ok},     {15, false, Close::Ok},    {32, false, Close::Ok},
        {0, false, Close::Ok},
    };
    for (const auto& c : cases) {
        wt::Context where("WM_SYSCOMMAND %#lx", static_cast<unsigned long>(c.command));
        std::vector<std::wstring> aboutTexts;
        const auto opened = wt::WatchDialogs(
            [&] { SendMessageA(dlg, WM_SYSCOMMAND, c.command, 0); },
            [&](HWND about) {
                for (HWND child : wt::Children(about)) aboutTexts.push_back(wt::TextW(child));
                // The callback posts rather than sends, so each closing message is handled by the
                // About box's message loop and not inside the callback.
                switch (c.close) {
                case Close::Ok:
                    // Mimics a click on OK: WM_COMMAND with IDOK and BN_CLICKED, plus the button's
                    // own handle.
                    PostMessageA(about, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(about, IDOK)));
                    break;
                case Close::Esc:
                    // The key-down carries a repeat count of 1 in lParam's low word; the dialog
                    // manager turns Esc into IDCANCEL.
                    PostMessageA(GetDlgItem(about, IDOK), WM_KEYDOWN, VK_ESCAPE, 0x00010001);
                    break;
                case Close::CloseButton:
                    PostMessageA(about, WM_SYSCOMMAND, SC_CLOSE, 0);
                    break;
                }
            },
            dlg);
        CHECK(opened.size() == (c.opens ? 1u : 0u), "%u dialogs opened, expected %d", static_cast<unsigned>(opened.size()),
              c.opens ? 1 : 0);
        if (!opened.empty()) {
            CHECK(opened[0].caption == L"关于 Quorvex", "About caption \"%s\"", wt::Narrow(opened[0].caption).c_str());
            CHECK(opened[0].owner == dlg, "About owner %p, expected the test window %p", static_cast<void*>(opened[0].owner),
                  static_cast<void*>(dlg));
            // ownerEnabled is recorded while the box is open; a modal box disables its owner, the
            // test window.
            CHECK(!opened[0].ownerEnabled, "the test window takes input while the About box is open");
            CHECK(!IsWindow(opened[0].window), "the About box is still there after it was closed");
            // Indices 1 and 3 are rows 1 and 3 of kAboutBox: the second label and the OK button.
            CHECK(aboutTexts.size() == 4 && aboutTexts[1] == L"Quorvex，1.0 版" && aboutTexts[3] == L"确定",
                  "About box controls: %u", static_cast<unsigned>(aboutTexts.size()));
        }
        // Ending the box must enable the test window again, in every case, including the cases
        // that opened nothing.
        CHECK(IsWindow(dlg) && IsWindowEnabled(dlg), "the test window is gone or disabled afterwards");
        CHECK(wt::ItemTextA(dlg, IDC_PLAINTEXT) == plain, "field 1006 changed");
    }
}

// Modeless: the close command destroys the window (the modeless form of ending it).
void Test_testwindow_close_modeless() {
    OpenWindow window;
    HWND dlg = window.hwnd();
    if (!dlg) return;
    SendMessageA(dlg, WM_SYSCOMMAND, SC_CLOSE, 0);
    // The close command becomes a posted IDCANCEL.
    wt::PumpMessages(2000, [&] { return !IsWindow(dlg); });
    // After this, OpenWindow's destructor finds no window and skips DestroyWindow.
    CHECK(!IsWindow(dlg), "WM_SYSCOMMAND SC_CLOSE left the test window open");
}

// Modal runs: how the window ends and with which result; Enter in a large box ends it without
// putting a line break into the box.
void Test_testwindow_modal_end() {
    enum class Action { Enter, Escape, CloseCommand };
    const struct {
        const char* name;
        int focus;  // control that has the focus when the key comes
        Action action;
        INT_PTR result;
    } cases[] = {
        {"Enter in 1006", IDC_PLAINTEXT, Action::Enter, IDOK},
        {"Enter in 1004", IDC_ENCCERT, Action::Enter, IDOK},
        {"Enter in 1008", IDC_INFO, Action::Enter, IDOK},
        {"Enter on list 1003", IDC_CERTTYPE, Action::Enter, IDOK},
        {"Esc in 1007", IDC_CIPHERTEXT, Action::Escape, IDCANCEL},
        {"close command", IDC_CERTTYPE, Action::CloseCommand, IDCANCEL},
    };
    // Each case builds its own CQuorvexDlg. DoModal blocks, so the steps that press the keys are
    // handed to TimedSteps before DoModal starts.
    for (const auto& c : cases) {
        wt::Context where("%s", c.name);
        CQuorvexDlg dialog;
        TestApp().m_pMainWnd = &dialog;
        // -1 and "(not recorded)" can't come from a run that worked: if the first step or the
        // box's WM_DESTROY never runs, the checks below fail.
        int focusAtStart = -1;
        std::string before, atEnd = "(not recorded)";
        bool endedInTime = true;
        wt::TimedSteps steps({
            [&] { focusAtStart = FocusId(); },
            [&] {
                HWND dlg = dialog.GetSafeHwnd();
                HWND target = GetDlgItem(dlg, c.focus);
                SetFocus(target);
                // The caret at the text's end, where a line break would go.
                SendMessageA(target, EM_SETSEL, static_cast<WPARAM>(-1), -1);
                before = wt::TextA(target);
                // From here on, the box's text at destruction lands in atEnd, so the last check
                // compares the text before the key with the text after the window ended.
                SetWindowSubclass(target, KeepTextOnDestroy, 1, reinterpret_cast<DWORD_PTR>(&atEnd));
                const UINT vk = c.action == Action::Enter ? VK_RETURN : VK_ESCAPE;
                switch (c.action) {
                case Action::Enter:
                case Action::Escape:
                    PostMessageA(target, WM_KEYDOWN, vk, 0x00010001 | (MapVirtualKeyA(vk, MAPVK_VK_TO_VSC) << 16));
                    // This is the character a real key press would add: '\r' for Enter, 0x1B for
                    // Esc. The atEnd check shows that Enter never put it into the box.
                    PostMessageA(target, WM_CHAR, vk == VK_RETURN ? '\r' : 0x1B, 0x00010001);
                    // 0xC0010001 sets bit 31 (key being released) and bit 30 (key was down), as a
                    // key-up carries, with a repeat count of 1.
                    PostMessageA(target, WM_KEYUP, vk, 0xC0010001);
                    break;
                case Action::CloseCommand:
                    // The close command goes to the dialog itself, with the focus left on the
                    // control set above.
                    PostMessageA(dlg, WM_SYSCOMMAND, SC_CLOSE, 0);
                    break;
                }
            },
            [] {},
            [] {},
            [&] {
                // Still open: the key did not end it.
                endedInTime = false;
                // No case expects -2, so a window ended here also fails the result check.
                if (HWND dlg = dialog.GetSafeHwnd()) EndDialog(dlg, -2);
            },
        });
        // DoModal returns once the window has ended; m_pMainWnd is reset right after, before the
        // object leaves scope at the end of the iteration.
        const INT_PTR result = dialog.DoModal();
        TestApp().m_pMainWnd = nullptr;
        // The first step recorded where the focus sat when the modal window began; it must be list
        // IDC_CERTTYPE, as in Test_testwindow_init.
        CHECK(focusAtStart == IDC_CERTTYPE, "focus after opening on %d, expected %d", focusAtStart, IDC_CERTTYPE);
        CHECK(result == c.result, "modal result %ld, expected %ld", static_cast<long>(result), static_cast<long>(c.result));
        CHECK(endedInTime, "the window did not end");
        CHECK(atEnd == before, "the box's text changed from \"%s\" to \"%s\"", Escape(before).c_str(), Escape(atEnd).c_str());
        // After a modal end, the object must no longer hold a window handle.
        CHECK(dialog.GetSafeHwnd() == nullptr, "the window object still has a window");
    }
}
