// The seven operations of the personalization window against the recording driver: which
// fields each reads and in which order (observed by subclassing the fields), the arguments the
// driver receives and their bytes, the result line in format C, field 1011 written (before the
// info box) or kept, and nothing else changed. Also: the unlock handler calls nothing, and the
// hidden buttons can't be clicked.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "CardInit.h"
#include "RecordingDriver.h"
#include "resource.h"

namespace {

// ---- the recorder inside the loaded SSCardDriver.dll ----

struct Recorder {
    RD_ResetFn reset = nullptr;
    RD_ScriptNextFn scriptNext = nullptr;
    RD_CallCountFn callCount = nullptr;
    RD_GetCallFn getCall = nullptr;

    static Recorder Load() {
        Recorder r;
        HMODULE dll = GetModuleHandleA("SSCardDriver.dll");
        if (!dll) return r;
        r.reset = reinterpret_cast<RD_ResetFn>(reinterpret_cast<void*>(GetProcAddress(dll, "RD_Reset")));
        r.scriptNext = reinterpret_cast<RD_ScriptNextFn>(reinterpret_cast<void*>(GetProcAddress(dll, "RD_ScriptNext")));
        r.callCount = reinterpret_cast<RD_CallCountFn>(reinterpret_cast<void*>(GetProcAddress(dll, "RD_CallCount")));
        r.getCall = reinterpret_cast<RD_GetCallFn>(reinterpret_cast<void*>(GetProcAddress(dll, "RD_GetCall")));
        return r;
    }
    bool ok() const { return reset && scriptNext && callCount && getCall; }
    void Script(int32_t code, const std::string& message) const {
        scriptNext(code, message.c_str(), static_cast<uint32_t>(message.size() + 1));
    }
};

// ---- what the window does to its fields, in order ----

enum class Access { Read, Select, Write };

struct Event {
    Access access;
    int id;
    bool operator==(const Event& o) const { return access == o.access && id == o.id; }
};

std::string Describe(const std::vector<Event>& events) {
    std::string s;
    for (const Event& e : events) {
        s += e.access == Access::Read ? " read " : e.access == Access::Select ? " select " : " write ";
        s += std::to_string(e.id);
    }
    return s.empty() ? " (nothing)" : s;
}

struct FieldLog {
    bool recording = false;
    std::vector<Event> events;
};

LRESULT CALLBACK WatchField(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR ref) {
    auto* log = reinterpret_cast<FieldLog*>(ref);
    if (log->recording) {
        const int id = GetDlgCtrlID(hwnd);
        if (message == WM_GETTEXT) log->events.push_back({Access::Read, id});
        if (message == CB_GETCURSEL) log->events.push_back({Access::Select, id});
        if (message == WM_SETTEXT) log->events.push_back({Access::Write, id});
    }
    return DefSubclassProc(hwnd, message, wParam, lParam);
}

// Every edit field and list of template 130.
const int kFields[] = {IDC_CI_PUBKEY,        IDC_CI_SIGNCERT,   IDC_CI_ENCKEY,     IDC_CI_ENCCERT,
                       IDC_INFO,             IDC_CI_OLDMK,      IDC_CI_NEWMK,      IDC_CI_USERPIN,
                       IDC_CI_NEWUSERPIN,    IDC_CI_NEWADMINPIN_P, IDC_CI_ADMINPIN_W, IDC_CI_USERPIN_W,
                       IDC_CI_ADMINPIN_R,    IDC_CI_NEWADMINPIN};
const int kLists[] = {IDC_CI_PKMODE, IDC_CI_PINKIND, IDC_CI_APPTYPE};

std::string Pattern(char tag, std::size_t length) {
    std::string s(length, '0');
    for (std::size_t i = 0; i < length; ++i) s[i] = i == 0 ? tag : static_cast<char>('0' + i % 10);
    return s;
}

// Distinct texts, each longer than its read may take, so every argument names its field and
// every cut shows.
std::map<int, std::string> DistinctInputs() {
    return {
        {IDC_CI_PUBKEY, Pattern('K', 128)},
        {IDC_CI_SIGNCERT, Pattern('S', 2047)},   // exactly capacity - 1: arrives whole
        {IDC_CI_ENCKEY, Pattern('E', 1100)},     // cut to 1023
        {IDC_CI_ENCCERT, Pattern('C', 2047)},
        {IDC_CI_OLDMK, Pattern('O', 40)},        // cut to 32
        {IDC_CI_NEWMK, Pattern('N', 40)},
        {IDC_CI_USERPIN, Pattern('1', 20)},      // cut to 16, or 15 by get public key
        {IDC_CI_NEWUSERPIN, Pattern('2', 20)},
        {IDC_CI_NEWADMINPIN_P, Pattern('3', 20)},
        {IDC_CI_ADMINPIN_W, Pattern('4', 20)},
        {IDC_CI_USERPIN_W, Pattern('5', 20)},
        {IDC_CI_ADMINPIN_R, Pattern('6', 20)},
        {IDC_CI_NEWADMINPIN, Pattern('7', 20)},
        {IDC_INFO, "earlier line\r\nof text"},
    };
}

class CardInitOperations : public ::testing::Test {
protected:
    void SetUp() override {
        recorder_ = Recorder::Load();
        ASSERT_TRUE(recorder_.ok()) << "the recording SSCardDriver.dll is not loaded";
        ASSERT_TRUE(dlg_.Create());
        hwnd_ = dlg_.GetSafeHwnd();
        for (int id : kFields) SetWindowSubclass(GetDlgItem(hwnd_, id), WatchField, 1, reinterpret_cast<DWORD_PTR>(&log_));
        for (int id : kLists) SetWindowSubclass(GetDlgItem(hwnd_, id), WatchField, 1, reinterpret_cast<DWORD_PTR>(&log_));
        recorder_.reset();
    }
    void TearDown() override {
        if (!hwnd_) return;
        for (int id : kFields) RemoveWindowSubclass(GetDlgItem(hwnd_, id), WatchField, 1);
        for (int id : kLists) RemoveWindowSubclass(GetDlgItem(hwnd_, id), WatchField, 1);
        dlg_.DestroyWindow();
        recorder_.reset();
    }

    std::string Text(int id) const {
        const int length = GetWindowTextLengthA(GetDlgItem(hwnd_, id));
        std::string s(static_cast<std::size_t>(length) + 1, '\0');
        GetDlgItemTextA(hwnd_, id, &s[0], length + 1);
        s.resize(std::strlen(s.c_str()));
        return s;
    }
    void SetText(int id, const std::string& text) const { SetDlgItemTextA(hwnd_, id, text.c_str()); }
    int Selection(int id) const { return static_cast<int>(SendDlgItemMessageA(hwnd_, id, CB_GETCURSEL, 0, 0)); }

    std::map<int, std::string> SnapshotTexts() const {
        std::map<int, std::string> s;
        for (int id : kFields) s[id] = Text(id);
        return s;
    }

    // The click of a button as the window receives it; hidden buttons are reached this way only.
    void Command(int id) {
        log_.events.clear();
        log_.recording = true;
        SendMessageA(hwnd_, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(hwnd_, id)));
        log_.recording = false;
    }

    Recorder recorder_;
    CCardInit dlg_;
    HWND hwnd_ = nullptr;
    FieldLog log_;
};

// One argument as the driver should receive it: a code, or the first `length` bytes of a field.
struct Arg {
    bool isCode;
    int32_t code;
    int field;
    std::size_t length;
};
Arg Code(int32_t code) { return {true, code, 0, 0}; }
Arg Field(int id, std::size_t length) { return {false, 0, id, length}; }

struct OperationCase {
    const char* name;
    int button;
    const char* entry;
    std::vector<Event> reads;  // in order
    std::vector<Arg> args;     // first to last, the message buffer not included
    uint32_t msgCapacity;
    bool writesPublicKey;      // field 1011 gets the message text on 0
};

Event Read(int id) { return {Access::Read, id}; }
Event Select(int id) { return {Access::Select, id}; }

const std::vector<OperationCase>& Operations() {
    static const std::vector<OperationCase> cases = {
        {"verify PIN", IDC_CI_BTN_VERIFYPIN, "PKI_VerifyPIN", {Select(IDC_CI_APPTYPE)}, {Code(2)}, 1024, false},
        {"change PIN", IDC_CI_BTN_CHANGEPIN, "PKI_ChangePIN", {Select(IDC_CI_PINKIND)}, {Code(1)}, 1024, false},
        {"reset PIN", IDC_CI_BTN_RESETPIN, "PKI_ReloadPIN",
         {Select(IDC_CI_PINKIND), Read(IDC_CI_ADMINPIN_R)},
         {Code(1), Field(IDC_CI_ADMINPIN_R, 16)}, 1024, false},
        {"write step one", IDC_CI_BTN_STEP1, "iWriteCA_HSM_Step1",
         {Read(IDC_CI_USERPIN_W), Read(IDC_CI_ADMINPIN_W)},
         {Field(IDC_CI_ADMINPIN_W, 16), Field(IDC_CI_USERPIN_W, 16)}, 1024, true},
        {"write step two", IDC_CI_BTN_STEP2, "iWriteCA_HSM_Step2",
         {Read(IDC_CI_NEWADMINPIN), Read(IDC_CI_SIGNCERT), Read(IDC_CI_ENCKEY), Read(IDC_CI_ENCCERT),
          Read(IDC_CI_OLDMK), Read(IDC_CI_NEWMK)},
         {Field(IDC_CI_SIGNCERT, 2047), Field(IDC_CI_ENCCERT, 2047), Field(IDC_CI_ENCKEY, 1023),
          Field(IDC_CI_NEWMK, 32), Field(IDC_CI_NEWADMINPIN, 16), Field(IDC_CI_OLDMK, 32)},
         2048, false},
        {"personalize", IDC_CI_BTN_PERSONALIZE, "PKI_CardPersonInit",
         {Read(IDC_CI_NEWUSERPIN), Read(IDC_CI_NEWADMINPIN_P), Read(IDC_CI_USERPIN), Read(IDC_CI_SIGNCERT),
          Read(IDC_CI_ENCKEY), Read(IDC_CI_ENCCERT), Read(IDC_CI_OLDMK), Read(IDC_CI_NEWMK)},
         {Field(IDC_CI_USERPIN, 16), Field(IDC_CI_ENCKEY, 1023), Field(IDC_CI_ENCCERT, 2047),
          Field(IDC_CI_SIGNCERT, 2047), Field(IDC_CI_OLDMK, 32), Field(IDC_CI_NEWMK, 32),
          Field(IDC_CI_NEWUSERPIN, 16), Field(IDC_CI_NEWADMINPIN_P, 16)},
         1024, false},
        {"get public key", IDC_CI_BTN_GETPUBKEY, "PKI_GetPublicKey",
         {Read(IDC_CI_USERPIN), Select(IDC_CI_PKMODE)},
         {Field(IDC_CI_USERPIN, 15), Code(0)}, 1024, true},
    };
    return cases;
}

// Format C, built by hand: ASCII semicolon, full-width comma, ASCII colon, no line end.
std::string FormatC(const std::string& code, const std::string& message) {
    return "返回值;[" + code + "]，提示信息:[" + message + "]";
}

struct Reply {
    int32_t code;
    const char* codeText;
    const char* message;
};
// A success with a message that looks like a format, a failure with -1, a failure with no text.
const Reply kReplies[] = {
    {0, "0", "ok %s %d 公钥"},
    {-1, "-1", "失败 %d"},
    {7, "7", ""},
};

TEST_F(CardInitOperations, EachOperationReadsCallsAndReports) {
    for (const OperationCase& op : Operations()) {
        for (const Reply& reply : kReplies) {
            SCOPED_TRACE(std::string(op.name) + ", return code " + reply.codeText);
            const std::map<int, std::string> inputs = DistinctInputs();
            for (const auto& [id, text] : inputs) SetText(id, text);
            // The visible list says "local application"; only verify PIN follows it.
            SendDlgItemMessageA(hwnd_, IDC_CI_APPTYPE, CB_SETCURSEL, 1, 0);
            const std::map<int, std::string> before = SnapshotTexts();
            recorder_.reset();
            recorder_.Script(reply.code, reply.message);

            Command(op.button);

            // The reads, in order, then field 1011 (on 0, if this operation writes it), then the info box.
            std::vector<Event> expected = op.reads;
            const bool writesKey = op.writesPublicKey && reply.code == 0;
            if (writesKey) expected.push_back({Access::Write, IDC_CI_PUBKEY});
            expected.push_back({Access::Write, IDC_INFO});
            EXPECT_EQ(log_.events, expected) << "expected" << Describe(expected) << "\n     got" << Describe(log_.events);

            ASSERT_EQ(recorder_.callCount(), 1);
            const RD_Call* call = recorder_.getCall(0);
            EXPECT_STREQ(call->entry, op.entry);
            EXPECT_EQ(call->msgCapacity, op.msgCapacity);
            EXPECT_TRUE(call->msgZeroOnEntry) << "first non-zero byte at " << call->msgFirstNonZero;
            ASSERT_EQ(call->argCount, static_cast<int>(op.args.size()));
            for (std::size_t i = 0; i < op.args.size(); ++i) {
                SCOPED_TRACE("argument " + std::to_string(i + 1));
                const Arg& want = op.args[i];
                const RD_Arg& got = call->args[i];
                if (want.isCode) {
                    ASSERT_EQ(got.kind, RD_ARG_CODE);
                    EXPECT_EQ(got.code, want.code);
                } else {
                    ASSERT_EQ(got.kind, RD_ARG_TEXT);
                    EXPECT_TRUE(got.nulFound);
                    EXPECT_EQ(got.length, want.length);
                    EXPECT_EQ(std::string(got.text, got.length), inputs.at(want.field).substr(0, want.length))
                        << "from field " << want.field;
                }
            }

            const std::string line = Text(IDC_INFO);
            EXPECT_EQ(line, FormatC(reply.codeText, reply.message));
            EXPECT_EQ(line.find('\n'), std::string::npos);

            std::map<int, std::string> after = SnapshotTexts();
            EXPECT_EQ(after[IDC_CI_PUBKEY], writesKey ? std::string(reply.message) : before.at(IDC_CI_PUBKEY));
            for (int id : kFields) {
                if (id == IDC_INFO || id == IDC_CI_PUBKEY) continue;
                EXPECT_EQ(after[id], before.at(id)) << "field " << id << " changed";
            }
            EXPECT_EQ(Selection(IDC_CI_PKMODE), 0);
            EXPECT_EQ(Selection(IDC_CI_PINKIND), 0);
            EXPECT_EQ(Selection(IDC_CI_APPTYPE), 1);
        }
    }
}

// Verify PIN follows list 1031; change and reset PIN pass 1 whatever it shows.
TEST_F(CardInitOperations, ApplicationTypeCodes) {
    struct Case {
        int button;
        int appTypeIndex;
        int32_t code;
    };
    const Case cases[] = {
        {IDC_CI_BTN_VERIFYPIN, 0, 1}, {IDC_CI_BTN_VERIFYPIN, 1, 2},
        {IDC_CI_BTN_CHANGEPIN, 0, 1}, {IDC_CI_BTN_CHANGEPIN, 1, 1},
        {IDC_CI_BTN_RESETPIN, 0, 1},  {IDC_CI_BTN_RESETPIN, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("button " + std::to_string(c.button) + ", list 1031 at " + std::to_string(c.appTypeIndex));
        SendDlgItemMessageA(hwnd_, IDC_CI_APPTYPE, CB_SETCURSEL, c.appTypeIndex, 0);
        recorder_.reset();
        Command(c.button);
        ASSERT_EQ(recorder_.callCount(), 1);
        EXPECT_EQ(recorder_.getCall(0)->args[0].code, c.code);
    }
}

// The defaults reach the driver whole: reads of exactly the default lengths cut nothing.
TEST_F(CardInitOperations, WriteStepTwoPassesTheDefaults) {
    const std::map<int, std::string> defaults = SnapshotTexts();
    Command(IDC_CI_BTN_STEP2);
    ASSERT_EQ(recorder_.callCount(), 1);
    const RD_Call* call = recorder_.getCall(0);
    const int fields[] = {IDC_CI_SIGNCERT, IDC_CI_ENCCERT, IDC_CI_ENCKEY, IDC_CI_NEWMK, IDC_CI_NEWADMINPIN, IDC_CI_OLDMK};
    const uint32_t lengths[] = {744, 744, 520, 32, 8, 32};
    ASSERT_EQ(call->argCount, 6);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(call->args[i].length, lengths[i]) << "argument " << i + 1;
        EXPECT_EQ(std::string(call->args[i].text), defaults.at(fields[i])) << "argument " << i + 1;
    }
}

TEST_F(CardInitOperations, ReadsOfExactlyCapacityMinusOnePassWhole) {
    // 16-byte PIN to reset PIN, 15-byte PIN to get public key, 32-digit master key to step two.
    SetText(IDC_CI_ADMINPIN_R, Pattern('9', 16));
    SetText(IDC_CI_USERPIN, Pattern('8', 15));
    SetText(IDC_CI_OLDMK, Pattern('O', 32));
    Command(IDC_CI_BTN_RESETPIN);
    Command(IDC_CI_BTN_GETPUBKEY);
    Command(IDC_CI_BTN_STEP2);
    ASSERT_EQ(recorder_.callCount(), 3);
    EXPECT_EQ(std::string(recorder_.getCall(0)->args[1].text), Pattern('9', 16));
    EXPECT_EQ(std::string(recorder_.getCall(1)->args[0].text), Pattern('8', 15));
    EXPECT_EQ(std::string(recorder_.getCall(2)->args[5].text), Pattern('O', 32));
}

TEST_F(CardInitOperations, UnlockDoesNothing) {
    const std::map<int, std::string> before = SnapshotTexts();
    Command(IDC_CI_BTN_UNLOCKPIN);
    EXPECT_EQ(recorder_.callCount(), 0);
    EXPECT_TRUE(log_.events.empty()) << Describe(log_.events);
    EXPECT_EQ(SnapshotTexts(), before);
}

void Pump(DWORD milliseconds) {
    const DWORD end = GetTickCount() + milliseconds;
    MSG msg;
    while (static_cast<LONG>(end - GetTickCount()) > 0) {
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        Sleep(10);
    }
}

// A real mouse click: on a visible button it reaches the driver; where a hidden button lies it
// reaches nothing (the hidden buttons are disabled and invisible, so the click falls through).
TEST_F(CardInitOperations, HiddenButtonsCannotBeClicked) {
    ShowWindow(hwnd_, SW_SHOW);
    SetForegroundWindow(hwnd_);
    Pump(200);
    auto clickAt = [&](int id) {
        RECT r;
        GetWindowRect(GetDlgItem(hwnd_, id), &r);
        SetCursorPos((r.left + r.right) / 2, (r.top + r.bottom) / 2);
        INPUT in[2] = {};
        in[0].type = in[1].type = INPUT_MOUSE;
        in[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
        in[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
        SendInput(2, in, sizeof(INPUT));
        Pump(200);
    };
    const int hidden[] = {IDC_CI_BTN_GETPUBKEY, IDC_CI_BTN_UNLOCKPIN, IDC_CI_BTN_PERSONALIZE};
    for (int id : hidden) {
        SCOPED_TRACE("button " + std::to_string(id));
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(hwnd_, id)));
        EXPECT_FALSE(IsWindowVisible(GetDlgItem(hwnd_, id)));
        recorder_.reset();
        clickAt(id);
        EXPECT_EQ(recorder_.callCount(), 0);
    }
    // The same click on a visible button does reach its operation.
    recorder_.reset();
    clickAt(IDC_CI_BTN_VERIFYPIN);
    ASSERT_EQ(recorder_.callCount(), 1);
    EXPECT_STREQ(recorder_.getCall(0)->entry, "PKI_VerifyPIN");
}

}  // namespace
