// The real personalization window (CCardInit) as it opens: run-time class and message map,
// lists, default texts (the sample settings read afresh at each opening), masked boxes, hidden
// controls, focus and tab order; and its modal run from the test window's button 1009.
#include <windows.h>

#include <commctrl.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "CardInit.h"
#include "CardInitLayout.h"
#include "Check.h"
#include "QuorvexDlg.h"
#include "SampleTexts.h"
#include "WinTestApp.h"
#include "WindowChecks.h"
#include "resource.h"

using wt::Escape;

namespace {

// The five sample settings when no Quorvex.ini says otherwise.
constexpr char kSamplePin[] = "123456";
constexpr char kSampleUserPin[] = "1234";
constexpr char kSampleAdminPin[] = "12345678";
constexpr char kSampleOldMasterKey[] = "00112233445566778899AABBCCDDEEFF";
constexpr char kSampleNewMasterKey[] = "FFEEDDCCBBAA99887766554433221100";

// Fields in the order of the five [samples] keys; kDefaults holds the same values that
// DefaultSampleSettings returns, so an opening with no settings file must show them.
struct Settings {
    std::string pin, userPin, adminPin, oldMasterKey, newMasterKey;
};
const Settings kDefaults = {kSamplePin, kSampleUserPin, kSampleAdminPin, kSampleOldMasterKey, kSampleNewMasterKey};

// Every text the window writes as it opens, by field.
std::map<int, std::string> ExpectedTexts(const Settings& s) {
    // One setting can feed several fields: adminPin fills four and userPin two, while the large
    // boxes take fixed sample texts that no setting changes. Keys are control ids, so iterating
    // this map goes by id, not in write order. IDC_INFO is expected empty; init_order shows it is
    // never written.
    return {
        {IDC_CI_USERPIN, s.pin},           {IDC_CI_NEWUSERPIN, s.userPin},     {IDC_CI_NEWADMINPIN_P, s.adminPin},
        {IDC_CI_ADMINPIN_W, s.adminPin},   {IDC_CI_NEWADMINPIN, s.adminPin},   {IDC_CI_USERPIN_W, s.userPin},
        {IDC_CI_ADMINPIN_R, s.adminPin},   {IDC_CI_SIGNCERT, kSampleCiSignCert}, {IDC_CI_ENCKEY, kSampleCiEnvelope},
        {IDC_CI_ENCCERT, kSampleCiEncCert}, {IDC_CI_OLDMK, s.oldMasterKey},    {IDC_CI_NEWMK, s.newMasterKey},
        {IDC_CI_PUBKEY, kSampleCiPublicKey}, {IDC_INFO, ""},
    };
}

// The items a list must hold, in order; the first is also the one selected and shown after
// opening.
struct ListRow {
    int id;
    std::vector<std::string> items;
};
const ListRow kListRows[] = {
    {IDC_CI_PKMODE, {"单独获取签名公钥", "产生并获取公钥"}},
    {IDC_CI_PINKIND, {"管理员", "用户"}},
    {IDC_CI_APPTYPE, {"1-人社证书应用", "2-地方证书应用"}},
};

// The nine boxes that must have a password character: exactly the fields that ExpectedTexts fills
// from a setting.
const int kMaskedBoxes[] = {IDC_CI_OLDMK,      IDC_CI_NEWMK,     IDC_CI_USERPIN,    IDC_CI_NEWUSERPIN,
                            IDC_CI_NEWADMINPIN_P, IDC_CI_ADMINPIN_W, IDC_CI_USERPIN_W, IDC_CI_ADMINPIN_R,
                            IDC_CI_NEWADMINPIN};
// Together with kMaskedBoxes these cover all 14 ids of ExpectedTexts; these five must show their
// texts unmasked.
const int kLargeBoxes[] = {IDC_CI_PUBKEY, IDC_CI_SIGNCERT, IDC_CI_ENCKEY, IDC_CI_ENCCERT, IDC_INFO};

// The tab order: the template order without the hidden controls.
const int kTabOrder[] = {IDC_CI_PUBKEY,      IDC_CI_SIGNCERT,    IDC_CI_ENCKEY,        IDC_CI_ENCCERT,
                         IDC_INFO,           IDC_CI_OLDMK,       IDC_CI_NEWMK,         IDC_CI_BTN_CHANGEPIN,
                         IDC_CI_ADMINPIN_W,  IDC_CI_USERPIN_W,   IDC_CI_BTN_VERIFYPIN, IDC_CI_BTN_RESETPIN,
                         IDC_CI_APPTYPE,     IDC_CI_ADMINPIN_R,  IDC_CI_BTN_STEP1,     IDC_CI_NEWADMINPIN,
                         IDC_CI_BTN_STEP2};

// Gives 0 when nothing in this thread has focus, so a lost focus fails every comparison against a
// real control id.
int FocusId() {
    HWND focus = GetFocus();
    return focus ? GetDlgCtrlID(focus) : 0;
}

// The texts and list selections of an open personalization window.
struct Contents {
    std::map<int, std::string> texts;
    std::map<int, int> selections;
};

// Only the ids of ExpectedTexts are used, whatever the settings. A list with no selection reads as
// CB_ERR (-1).
Contents Read(HWND dialog) {
    Contents c;
    for (const auto& [id, text] : ExpectedTexts(kDefaults)) c.texts[id] = wt::ItemTextA(dialog, id);
    for (const ListRow& row : kListRows)
        c.selections[row.id] = static_cast<int>(SendDlgItemMessageA(dialog, row.id, CB_GETCURSEL, 0, 0));
    return c;
}

// Checks that an opened window shows exactly what initialisation writes.
void ExpectOpeningState(HWND dialog, const Settings& settings) {
    // Read always reads the same ids, so c.texts.at(id) finds every key that
    // ExpectedTexts(settings) gives.
    const Contents c = Read(dialog);
    for (const auto& [id, want] : ExpectedTexts(settings)) {
        const std::string& got = c.texts.at(id);
        CHECK(got == want, "field %d: expected \"%s\", got \"%s\"", id, Escape(want).c_str(), Escape(got).c_str());
    }
    for (const ListRow& row : kListRows) {
        wt::Context list("list %d", row.id);
        const std::vector<std::string> items = wt::ComboItemsA(GetDlgItem(dialog, row.id));
        // Compares the whole item sequence; on failure, the message gives only the count and the
        // first item.
        CHECK(items == row.items, "items: %u, first \"%s\"", static_cast<unsigned>(items.size()),
              items.empty() ? "" : Escape(items[0]).c_str());
        // Selection 0 is the first item of row.items.
        CHECK(c.selections.at(row.id) == 0, "selection %d", c.selections.at(row.id));
        const std::string shown = wt::ItemTextA(dialog, row.id);
        // The list's own text must also be the first item, so the shown text agrees with the
        // selection.
        CHECK(shown == row.items[0], "shows \"%s\"", Escape(shown).c_str());
    }
}

// The window opened modelessly; no main window, so it has no owner.
class OpenWindow {
public:
    // If Create fails, hwnd_ stays null (GetSafeHwnd), and callers skip their checks on a null
    // hwnd().
    OpenWindow() {
        CHECK(dialog_.Create(), "the personalization window could not be created: %lu", GetLastError());
        hwnd_ = dialog_.GetSafeHwnd();
    }
    ~OpenWindow() {
        // Destroys only a window that is still alive, so one already closed during a test is not
        // destroyed a second time.
        if (hwnd_ && IsWindow(hwnd_)) dialog_.DestroyWindow();
    }
    OpenWindow(const OpenWindow&) = delete;
    OpenWindow& operator=(const OpenWindow&) = delete;
    HWND hwnd() const { return hwnd_; }

private:
    CCardInit dialog_;
    HWND hwnd_ = nullptr;
};

// Quorvex.ini beside this program: the sample settings' file, present for one scope.
std::string SettingsPath() {
    // Path of this executable cut after its last '\\' or '/'. For example, "C:\t\wt.exe" gives
    // "C:\t\Quorvex.ini". With no separator, npos + 1 is 0 and the name stands alone.
    char module[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, module, sizeof module);
    std::string path = module;
    return path.substr(0, path.find_last_of("\\/") + 1) + "Quorvex.ini";
}

class SettingsFile {
public:
    // Written in binary, so the CR LF line ends reach the parser exactly as given. If the file
    // cannot be opened, the failure is recorded and nothing is written.
    explicit SettingsFile(const std::string& text) : path_(SettingsPath()) {
        FILE* f = std::fopen(path_.c_str(), "wb");
        CHECK(f != nullptr, "cannot write %s", path_.c_str());
        if (!f) return;
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    // Deleting on scope exit means the next opening reads no file and must fall back to the
    // defaults.
    ~SettingsFile() { DeleteFileA(path_.c_str()); }
    SettingsFile(const SettingsFile&) = delete;
    SettingsFile& operator=(const SettingsFile&) = delete;

private:
    std::string path_;
};

// The text a box holds as it is destroyed (with its window), kept in the subclass's data.
LRESULT CALLBACK KeepTextOnDestroy(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR data) {
    // At WM_DESTROY the box still holds its text, so it is copied into the std::string that data
    // points to. That string must outlive the box. Removing subclass 1 at WM_NCDESTROY leaves
    // nothing attached to the dead window.
    if (message == WM_DESTROY) *reinterpret_cast<std::string*>(data) = wt::TextA(hwnd);
    if (message == WM_NCDESTROY) RemoveWindowSubclass(hwnd, KeepTextOnDestroy, 1);
    return DefSubclassProc(hwnd, message, wParam, lParam);
}

// Posting puts the keys in the thread's queue, so the running window receives them as if typed
// rather than by a direct call. lParam carries a repeat count of 1 and the scan code in bits
// 16-23; 0xC0000000 sets the previous-state and transition bits of a key release. A zero ch sends
// no WM_CHAR.
void PostKey(HWND target, UINT vk, WPARAM ch) {
    const LPARAM scan = static_cast<LPARAM>(MapVirtualKeyA(vk, MAPVK_VK_TO_VSC)) << 16;
    PostMessageA(target, WM_KEYDOWN, vk, 0x00000001 | scan);
    if (ch) PostMessageA(target, WM_CHAR, ch, 0x00000001 | scan);
    PostMessageA(target, WM_KEYUP, vk, 0xC0000001 | scan);
}

// What initialisation does to the fields, in order: each edit field and list of a dialog is
// subclassed as it is created (a CBT hook), before the dialog's initialisation runs.
struct InitEvent {
    UINT message;
    int id;
    bool operator==(const InitEvent& o) const { return message == o.message && id == o.id; }
};
// Non-null only while init_order's Create runs; the hook and LogInit are plain callbacks with no
// context, so they reach the log through these globals.
std::vector<InitEvent>* initLog = nullptr;
HHOOK initHook = nullptr;

// Records each message before passing it on, so the log follows the order in which the controls
// receive them; all other messages go through unrecorded.
LRESULT CALLBACK LogInit(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR) {
    if (initLog && (message == WM_SETTEXT || message == CB_ADDSTRING || message == CB_SETCURSEL))
        initLog->push_back({message, GetDlgCtrlID(hwnd)});
    // Id 2 matches the SetWindowSubclass call in WatchCreation.
    if (message == WM_NCDESTROY) RemoveWindowSubclass(hwnd, LogInit, 2);
    return DefSubclassProc(hwnd, message, wParam, lParam);
}

// At HCBT_CREATEWND the control exists but has received no message yet, so nothing sent to it is
// missed. Only direct children of a standard dialog (class "#32770") are subclassed; a combo box's
// inner edit has the ComboBox as parent and is not logged. Names longer than the 32-byte buffers
// are cut short.
LRESULT CALLBACK WatchCreation(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_CREATEWND) {
        HWND window = reinterpret_cast<HWND>(wParam);
        const CREATESTRUCTA* cs = reinterpret_cast<CBT_CREATEWNDA*>(lParam)->lpcs;
        char cls[32] = {}, parent[32] = {};
        GetClassNameA(window, cls, sizeof cls);
        if (cs->hwndParent) GetClassNameA(cs->hwndParent, parent, sizeof parent);
        if (lstrcmpA(parent, "#32770") == 0 && (lstrcmpiA(cls, "Edit") == 0 || lstrcmpiA(cls, "ComboBox") == 0))
            SetWindowSubclass(window, LogInit, 2, 0);
    }
    return CallNextHookEx(initHook, code, wParam, lParam);
}

// For example, {CB_ADDSTRING, 1019} then {WM_SETTEXT, 1018} gives " add 1019 text 1018". Any other
// message prints as " select", and an empty log gives " (nothing)".
std::string Describe(const std::vector<InitEvent>& events) {
    std::string s;
    for (const InitEvent& e : events) {
        s += e.message == WM_SETTEXT ? " text " : e.message == CB_ADDSTRING ? " add " : " select ";
        s += std::to_string(e.id);
    }
    return s.empty() ? " (nothing)" : s;
}

}  // namespace

// Checks the run-time class record and the message map on an object whose window was never
// created.
void Test_cardinit_class() {
    CCardInit dialog;
    const CRuntimeClass* cls = dialog.GetRuntimeClass();
    CHECK(cls == &CCardInit::classCCardInit, "GetRuntimeClass does not give classCCardInit");
    CHECK(cls && std::string(cls->className) == "CCardInit", "class name \"%s\"", cls ? cls->className : "");
    CHECK(cls && cls->base == &CDialogEx::classCDialogEx, "the base record is not CDialogEx's");
    CHECK(cls && cls->base && std::string(cls->base->className) == "CDialogEx", "base name \"%s\"",
          cls && cls->base ? cls->base->className : "");
    CHECK(dialog.IsKindOf(&CDialogEx::classCDialogEx), "not a kind of CDialogEx");
    CHECK(dialog.GetTemplateId() == IDD_CARDINIT, "template %u", dialog.GetTemplateId());
    CHECK(dialog.GetSafeHwnd() == nullptr, "a window before it was opened");

    const MessageMap* map = dialog.GetMessageMap();
    CHECK(map == &CCardInit::messageMap, "GetMessageMap does not give CCardInit::messageMap");
    // Rows are compared by position, so the map's order matters. The loop stops at the smaller of
    // the two counts, so a short map is not read past its end.
    if (!map) return;
    CHECK(map->base == &CDialogEx::messageMap, "the map's base is not CDialogEx's");
    const MessageMapEntry expected[] = {
        MapClicked(IDC_CI_BTN_GETPUBKEY, &CCardInit::OnBnClickedGetPublicKey),
        MapClicked(IDC_CI_BTN_UNLOCKPIN, &CCardInit::OnBnClickedUnlockPin),
        MapClicked(IDC_CI_BTN_PERSONALIZE, &CCardInit::OnBnClickedPersonalize),
        MapClicked(IDC_CI_BTN_VERIFYPIN, &CCardInit::OnBnClickedVerifyPin),
        MapClicked(IDC_CI_BTN_CHANGEPIN, &CCardInit::OnBnClickedChangePin),
        MapClicked(IDC_CI_BTN_RESETPIN, &CCardInit::OnBnClickedResetPin),
        MapClicked(IDC_CI_BTN_STEP1, &CCardInit::OnBnClickedWriteStep1),
        MapClicked(IDC_CI_BTN_STEP2, &CCardInit::OnBnClickedWriteStep2),
    };
    // Eight button rows.
    constexpr std::size_t n = sizeof expected / sizeof expected[0];
    CHECK(map->count == n, "%u rows, expected %u", static_cast<unsigned>(map->count), static_cast<unsigned>(n));
    for (std::size_t i = 0; i < n && i < map->count; ++i) {
        wt::Context row("row %u", static_cast<unsigned>(i));
        const MessageMapEntry& got = map->entries[i];
        CHECK(got.message == WM_COMMAND && got.sig == MapSig::Clicked, "message %u, signature %d", got.message,
              static_cast<int>(got.sig));
        CHECK(got.id == expected[i].id, "id %u, expected %u", got.id, expected[i].id);
        CHECK(got.handler == expected[i].handler, "not the handler of button %u", expected[i].id);
    }
}

// A Quorvex.ini beside the executable would replace the defaults; the test carries on, but the
// default texts would then fail.
void Test_cardinit_init() {
    CHECK(GetFileAttributesA(SettingsPath().c_str()) == INVALID_FILE_ATTRIBUTES,
          "%s exists: the defaults can't be checked", SettingsPath().c_str());
    OpenWindow window;
    HWND dialog = window.hwnd();
    if (!dialog) return;
    ExpectOpeningState(dialog, kDefaults);
    const std::map<int, std::string> texts = Read(dialog).texts;
    // The lengths are those that sample_headers_check asserts, without the terminator: 128, 744,
    // 520, 744.
    CHECK(texts.at(IDC_CI_PUBKEY).size() == 128 && texts.at(IDC_CI_SIGNCERT).size() == 744 &&
              texts.at(IDC_CI_ENCKEY).size() == 520 && texts.at(IDC_CI_ENCCERT).size() == 744,
          "sample lengths %u %u %u %u", static_cast<unsigned>(texts.at(IDC_CI_PUBKEY).size()),
          static_cast<unsigned>(texts.at(IDC_CI_SIGNCERT).size()), static_cast<unsigned>(texts.at(IDC_CI_ENCKEY).size()),
          static_cast<unsigned>(texts.at(IDC_CI_ENCCERT).size()));

    // Masked boxes show mask characters for their texts; the large boxes show theirs.
    for (int id : kMaskedBoxes)
        CHECK(SendDlgItemMessageA(dialog, id, EM_GETPASSWORDCHAR, 0, 0) != 0, "box %d shows its text in the clear", id);
    for (int id : kLargeBoxes)
        CHECK(SendDlgItemMessageA(dialog, id, EM_GETPASSWORDCHAR, 0, 0) == 0, "large box %d is masked", id);

    // On screen, the hidden controls stay invisible and disabled, the others visible and enabled.
    ShowWindow(dialog, SW_SHOW);
    // IsWindowVisible is false for any child of a hidden parent, so the window is shown and
    // messages are pumped before visibility and focus are read.
    SetForegroundWindow(dialog);
    wt::PumpMessages(100);
    const std::vector<HWND> children = wt::Children(dialog);
    // Child i is paired with layout entry i, so this relies on the children coming back in
    // template order.
    CHECK(children.size() == layouts::kCardInitControlCount, "%u controls", static_cast<unsigned>(children.size()));
    for (std::size_t i = 0; i < children.size() && i < layouts::kCardInitControlCount; ++i) {
        // A control whose layout style lacks WS_VISIBLE counts as hidden, and it must be disabled
        // too.
        const bool hidden = (layouts::kCardInit[i].style & WS_VISIBLE) == 0;
        wt::Context where("control #%u (id %d)", static_cast<unsigned>(i + 1), layouts::kCardInit[i].id);
        CHECK((IsWindowVisible(children[i]) != FALSE) == !hidden, "visible %d", IsWindowVisible(children[i]));
        CHECK((IsWindowEnabled(children[i]) != FALSE) == !hidden, "enabled %d", IsWindowEnabled(children[i]));
    }

    // The Tab key goes round the visible controls in template order and skips the hidden ones.
    SetFocus(GetDlgItem(dialog, IDC_CI_PUBKEY));
    std::vector<int> walked;
    // Runs one more time than kTabOrder has entries, recording focus before each Tab. With 17
    // entries, the 18th record must be IDC_CI_PUBKEY again, which proves the cycle wraps to the
    // start.
    for (std::size_t i = 0; i <= sizeof kTabOrder / sizeof kTabOrder[0]; ++i) {
        walked.push_back(FocusId());
        wt::PressKey(dialog, GetFocus(), VK_TAB);
    }
    std::vector<int> want(std::begin(kTabOrder), std::end(kTabOrder));
    want.push_back(IDC_CI_PUBKEY);
    std::string got;
    for (int id : walked) got += " " + std::to_string(id);
    CHECK(walked == want, "tab order:%s", got.c_str());
}

// A changed setting shows in every field it serves at the next opening, and only there; with
// the file gone the next opening has the defaults again.
void Test_cardinit_settings() {
    // Each value differs from its default, so a field that still shows the default reveals a key
    // that was ignored.
    const Settings changed = {"654321", "4321", "87654321", "0123456789ABCDEF0123456789ABCDEF",
                              "FEDCBA9876543210FEDCBA9876543210"};
    {
        SettingsFile file("[samples]\r\npin=654321\r\nuser_pin=4321\r\nadmin_pin=87654321\r\n"
                          "old_master_key=0123456789ABCDEF0123456789ABCDEF\r\n"
                          "new_master_key=FEDCBA9876543210FEDCBA9876543210\r\n");
        // Inside this scope the window is destroyed before the file is deleted, in reverse order
        // of declaration.
        wt::Context where("with Quorvex.ini");
        OpenWindow window;
        if (window.hwnd()) ExpectOpeningState(window.hwnd(), changed);
    }
    // The file is gone now; a fresh opening must show the defaults, because the settings are read
    // again at each opening.
    wt::Context where("without Quorvex.ini");
    OpenWindow window;
    if (window.hwnd()) ExpectOpeningState(window.hwnd(), kDefaults);
}

// Button 1009 of the test window opens the window modally over the test window, which takes no
// input meanwhile; focus starts in 1011. Each opening starts from the defaults, whatever the
// last one changed. Esc, the close button and Enter in a large box (no line break put in) end
// it, and the test window is enabled and open again afterwards.
void Test_cardinit_modal() {
    // The test window becomes the main window, so the modal window is expected to take it as
    // owner. m_pMainWnd is cleared on every way out, so the other tests' OpenWindow again has no
    // owner.
    CQuorvexDlg main;
    TestApp().m_pMainWnd = &main;
    CHECK(main.Create(), "the test window could not be created");
    HWND mainWindow = main.GetSafeHwnd();
    if (!mainWindow) {
        TestApp().m_pMainWnd = nullptr;
        return;
    }
    enum class End { Escape, CloseButton, EnterInLargeBox };
    const struct {
        const char* name;
        End end;
    } runs[] = {{"Esc", End::Escape}, {"Enter in 1012", End::EnterInLargeBox}, {"close button", End::CloseButton}};

    for (const auto& run : runs) {
        wt::Context where("%s", run.name);
        HWND dialog = nullptr;
        // The starting values make a step that never ran fail the checks: mainEnabledDuring stays
        // true, and focusAtStart is -1, which is no control id. Only the last step clears
        // endedInTime.
        bool mainEnabledDuring = true, endedInTime = true;
        int focusAtStart = -1;
        // The placeholder shows in the failure message if the box's text was never captured.
        std::string before, atEnd = "(not recorded)";
        // Five steps: check and change the fields, send the ending, two empty steps that leave
        // time for the posted input, then a last step that closes the window itself if it is still
        // open.
        wt::TimedSteps steps({
            [&] {
                // Focus is read first, before any change could move it.
                focusAtStart = FocusId();
                mainEnabledDuring = IsWindowEnabled(mainWindow) != FALSE;
                // dialog is set by the WatchDialogs callback; it stays null until the window has
                // been seen.
                if (!dialog) return;
                ExpectOpeningState(dialog, kDefaults);
                // Changes that the next opening must undo.
                SetDlgItemTextA(dialog, IDC_CI_PUBKEY, "written");
                SetDlgItemTextA(dialog, IDC_CI_SIGNCERT, "typed");
                SetDlgItemTextA(dialog, IDC_CI_ADMINPIN_W, "99999999");
                SetDlgItemTextA(dialog, IDC_CI_OLDMK, "00");
                SetDlgItemTextA(dialog, IDC_INFO, "line");
                SendDlgItemMessageA(dialog, IDC_CI_APPTYPE, CB_SETCURSEL, 1, 0);
            },
            [&] {
                if (!dialog) return;
                // IDC_CI_SIGNCERT is 1012, the box of the "Enter in 1012" run.
                HWND target = GetDlgItem(dialog, IDC_CI_SIGNCERT);
                switch (run.end) {
                case End::Escape:
                    // Esc goes to whichever control has focus, with its character 0x1B.
                    PostKey(GetFocus(), VK_ESCAPE, 0x1B);
                    break;
                case End::CloseButton:
                    // The same system command that the close button sends.
                    PostMessageA(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
                    break;
                case End::EnterInLargeBox:
                    SetFocus(target);
                    SendMessageA(target, EM_SETSEL, static_cast<WPARAM>(-1), -1);  // caret at the end
                    // Taken after the caret move and before Enter, so the text can be compared at
                    // the end.
                    before = wt::TextA(target);
                    // The box is gone once the run ends and cannot be read then, so its last text
                    // is captured as it is destroyed.
                    SetWindowSubclass(target, KeepTextOnDestroy, 1, reinterpret_cast<DWORD_PTR>(&atEnd));
                    PostKey(target, VK_RETURN, '\r');
                    break;
                }
            },
            [] {},
            [] {},
            [&] {
                // Still open: the key did not end it.
                if (dialog && IsWindow(dialog)) {
                    // Ending the window here lets the loop go on to the next run instead of
                    // waiting on a window that stays open.
                    endedInTime = false;
                    EndDialog(dialog, IDCANCEL);
                }
            },
        });
        // The click is sent to button 1009; once it returns, the window is expected to be gone, as
        // the checks below require.
        const auto opened = wt::WatchDialogs(
            [&] { SendDlgItemMessageA(mainWindow, IDC_BTN_CARDINIT, BM_CLICK, 0, 0); },
            [&](HWND window) {
                // The first window other than the test window is taken as the personalization
                // window; any later ones are ignored.
                if (window != mainWindow && !dialog) dialog = window;
            });
        CHECK(dialog != nullptr, "button 1009 opened no window");
        // Without a window nothing else can be checked, so the next run starts.
        if (!dialog) continue;
        bool found = false;
        // Looks up the chosen window among those seen opening, to check its caption, its owner and
        // whether the owner was disabled at that moment.
        for (const wt::OpenedDialog& o : opened) {
            if (o.window != dialog) continue;
            found = true;
            CHECK(o.caption == L"卡片个人化", "caption \"%s\"", wt::Narrow(o.caption).c_str());
            CHECK(o.owner == mainWindow, "owner %p, expected the test window %p", static_cast<void*>(o.owner),
                  static_cast<void*>(mainWindow));
            CHECK(!o.ownerEnabled, "the test window was enabled as the window opened");
        }
        CHECK(found, "the window was not seen opening");
        // At least the check-and-change step and the ending step must have run.
        CHECK(steps.Ran() >= 2, "only %u steps ran", static_cast<unsigned>(steps.Ran()));
        CHECK(!mainEnabledDuring, "the test window takes input while the window is open");
        CHECK(focusAtStart == IDC_CI_PUBKEY, "focus after opening on %d, expected %d", focusAtStart, IDC_CI_PUBKEY);
        CHECK(endedInTime, "the window did not end");
        CHECK(!IsWindow(dialog), "the window is still there");
        CHECK(IsWindow(mainWindow) && IsWindowEnabled(mainWindow), "the test window is gone or disabled afterwards");
        // The text captured at destruction must equal the text before Enter, so Enter put no line
        // break into the box.
        if (run.end == End::EnterInLargeBox)
            CHECK(atEnd == before, "Enter changed the box from \"%s\" to \"%s\"", Escape(before, 40).c_str(),
                  Escape(atEnd, 40).c_str());
    }
    // Clears m_pMainWnd after the last run, so later tests again run with no main window.
    main.DestroyWindow();
    TestApp().m_pMainWnd = nullptr;
}

// Initialisation in order: the base fills the lists from list contents 130, the three lists are
// reset (1019, 1022, 1031), then the 13 default texts are written in their order.
void Test_cardinit_init_order() {
    // The hook watches only this thread, and only for the length of Create, so only this window's
    // controls are subclassed. The log is detached before any check or destruction, so closing the
    // window logs nothing.
    std::vector<InitEvent> events;
    initLog = &events;
    initHook = SetWindowsHookExA(WH_CBT, WatchCreation, nullptr, GetCurrentThreadId());
    CHECK(initHook != nullptr, "SetWindowsHookEx(WH_CBT) failed: %lu", GetLastError());
    CCardInit dialog;
    const bool created = dialog.Create();
    if (initHook) UnhookWindowsHookEx(initHook);
    initHook = nullptr;
    initLog = nullptr;
    CHECK(created, "the personalization window could not be created");
    if (!created) return;
    dialog.DestroyWindow();

    // Six CB_ADDSTRING (two per list), then three CB_SETCURSEL, then 13 WM_SETTEXT in write order;
    // IDC_INFO is never written.
    const std::vector<InitEvent> expected = {
        {CB_ADDSTRING, IDC_CI_PKMODE},      {CB_ADDSTRING, IDC_CI_PKMODE},      {CB_ADDSTRING, IDC_CI_PINKIND},
        {CB_ADDSTRING, IDC_CI_PINKIND},     {CB_ADDSTRING, IDC_CI_APPTYPE},     {CB_ADDSTRING, IDC_CI_APPTYPE},
        {CB_SETCURSEL, IDC_CI_PKMODE},      {CB_SETCURSEL, IDC_CI_PINKIND},     {CB_SETCURSEL, IDC_CI_APPTYPE},
        {WM_SETTEXT, IDC_CI_USERPIN},       {WM_SETTEXT, IDC_CI_NEWUSERPIN},    {WM_SETTEXT, IDC_CI_NEWADMINPIN_P},
        {WM_SETTEXT, IDC_CI_ADMINPIN_W},    {WM_SETTEXT, IDC_CI_NEWADMINPIN},   {WM_SETTEXT, IDC_CI_USERPIN_W},
        {WM_SETTEXT, IDC_CI_ADMINPIN_R},    {WM_SETTEXT, IDC_CI_SIGNCERT},      {WM_SETTEXT, IDC_CI_ENCKEY},
        {WM_SETTEXT, IDC_CI_ENCCERT},       {WM_SETTEXT, IDC_CI_OLDMK},         {WM_SETTEXT, IDC_CI_NEWMK},
        {WM_SETTEXT, IDC_CI_PUBKEY},
    };
    // Compares the whole sequence, so an extra, missing or reordered event fails; both sequences
    // are printed for comparison.
    CHECK(events == expected, "initialisation:\n  expected%s\n       got%s", Describe(expected).c_str(),
          Describe(events).c_str());
}
