// The seven operations of the personalization window against the recording driver: the fields
// each reads and in which order (observed by subclassing the fields), the arguments and their
// bytes, the result line in format C, field 1011 written before the info box or kept, and
// nothing else changed. The unlock handler calls nothing; the hidden buttons can't be clicked.
#include <windows.h>

#include <commctrl.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "CardInit.h"
#include "Check.h"
#include "RecorderBench.h"
#include "RecordingDriver.h"
#include "WindowChecks.h"
#include "resource.h"

using wt::Escape;

namespace {

using wt::Access;
using wt::CheckEvents;
using wt::CheckText;
using wt::Event;
using wt::Recorder;

// Every edit field and every list of template 130.
const int kFields[] = {IDC_CI_PUBKEY,     IDC_CI_SIGNCERT,      IDC_CI_ENCKEY,     IDC_CI_ENCCERT,   IDC_INFO,
                       IDC_CI_OLDMK,      IDC_CI_NEWMK,         IDC_CI_USERPIN,    IDC_CI_NEWUSERPIN, IDC_CI_NEWADMINPIN_P,
                       IDC_CI_ADMINPIN_W, IDC_CI_USERPIN_W,     IDC_CI_ADMINPIN_R, IDC_CI_NEWADMINPIN};
const int kLists[] = {IDC_CI_PKMODE, IDC_CI_PINKIND, IDC_CI_APPTYPE};

// An ASCII text of `length` bytes starting with `tag`, so each argument names its field.
std::string Pattern(char tag, std::size_t length) {
    std::string s(length, '0');
    for (std::size_t i = 0; i < length; ++i) s[i] = i == 0 ? tag : static_cast<char>('0' + i % 10);
    return s;
}

// One personalization window, its fields and lists watched, beside the loaded recorder.
class Bench : public wt::DialogBench<CCardInit> {
public:
    Bench()
        : DialogBench("personalization window", std::vector<int>(std::begin(kFields), std::end(kFields)),
                      std::vector<int>(std::begin(kLists), std::end(kLists)), false) {}
};

// Distinct texts, each longer than its read may take, so each argument names its field and each
// cut shows: PINs of 20 digits, master keys of 40 characters, an encryption key of 1100 bytes;
// the certificates hold exactly 2047 bytes, capacity - 1, and must arrive whole.
std::map<int, std::string> DistinctInputs() {
    return {
        {IDC_CI_PUBKEY, Pattern('K', 128)},        {IDC_CI_SIGNCERT, Pattern('S', 2047)},
        {IDC_CI_ENCKEY, Pattern('E', 1100)},       {IDC_CI_ENCCERT, Pattern('C', 2047)},
        {IDC_CI_OLDMK, Pattern('O', 40)},          {IDC_CI_NEWMK, Pattern('N', 40)},
        {IDC_CI_USERPIN, Pattern('1', 20)},        {IDC_CI_NEWUSERPIN, Pattern('2', 20)},
        {IDC_CI_NEWADMINPIN_P, Pattern('3', 20)},  {IDC_CI_ADMINPIN_W, Pattern('4', 20)},
        {IDC_CI_USERPIN_W, Pattern('5', 20)},      {IDC_CI_ADMINPIN_R, Pattern('6', 20)},
        {IDC_CI_NEWADMINPIN, Pattern('7', 20)},    {IDC_INFO, "earlier line\r\nof text"},
    };
}

// ---- the seven operations as the driver must see them ----

struct Arg {
    bool isCode;
    int32_t code;
    int field;
    std::size_t length;  // bytes of the field's text that arrive
};
Arg Code(int32_t code) { return {true, code, 0, 0}; }
Arg Field(int id, std::size_t length) { return {false, 0, id, length}; }
Event Read(int id) { return {Access::Read, id}; }
Event Selected(int id) { return {Access::Select, id}; }

struct Operation {
    const char* name;
    int button;
    const char* entry;
    std::vector<Event> reads;  // in order
    std::vector<Arg> args;     // first to last, without the message buffer
    uint32_t msgCapacity;
    bool writesPublicKey;      // field 1011 gets the message text on 0
};

// List 1031 stands at index 1 ("2-地方证书应用") in every row: only verify PIN follows it.
const std::vector<Operation>& Operations() {
    static const std::vector<Operation> rows = {
        {"verify PIN", IDC_CI_BTN_VERIFYPIN, "PKI_VerifyPIN", {Selected(IDC_CI_APPTYPE)}, {Code(2)}, 1024, false},
        {"change PIN", IDC_CI_BTN_CHANGEPIN, "PKI_ChangePIN", {Selected(IDC_CI_PINKIND)}, {Code(1)}, 1024, false},
        {"reset PIN", IDC_CI_BTN_RESETPIN, "PKI_ReloadPIN", {Selected(IDC_CI_PINKIND), Read(IDC_CI_ADMINPIN_R)},
         {Code(1), Field(IDC_CI_ADMINPIN_R, 16)}, 1024, false},
        {"write step one", IDC_CI_BTN_STEP1, "iWriteCA_HSM_Step1", {Read(IDC_CI_USERPIN_W), Read(IDC_CI_ADMINPIN_W)},
         {Field(IDC_CI_ADMINPIN_W, 16), Field(IDC_CI_USERPIN_W, 16)}, 1024, true},
        {"write step two", IDC_CI_BTN_STEP2, "iWriteCA_HSM_Step2",
         {Read(IDC_CI_NEWADMINPIN), Read(IDC_CI_SIGNCERT), Read(IDC_CI_ENCKEY), Read(IDC_CI_ENCCERT), Read(IDC_CI_OLDMK),
          Read(IDC_CI_NEWMK)},
         {Field(IDC_CI_SIGNCERT, 2047), Field(IDC_CI_ENCCERT, 2047), Field(IDC_CI_ENCKEY, 1023), Field(IDC_CI_NEWMK, 32),
          Field(IDC_CI_NEWADMINPIN, 16), Field(IDC_CI_OLDMK, 32)},
         2048, false},
        {"personalize", IDC_CI_BTN_PERSONALIZE, "PKI_CardPersonInit",
         {Read(IDC_CI_NEWUSERPIN), Read(IDC_CI_NEWADMINPIN_P), Read(IDC_CI_USERPIN), Read(IDC_CI_SIGNCERT),
          Read(IDC_CI_ENCKEY), Read(IDC_CI_ENCCERT), Read(IDC_CI_OLDMK), Read(IDC_CI_NEWMK)},
         {Field(IDC_CI_USERPIN, 16), Field(IDC_CI_ENCKEY, 1023), Field(IDC_CI_ENCCERT, 2047),
          Field(IDC_CI_SIGNCERT, 2047), Field(IDC_CI_OLDMK, 32), Field(IDC_CI_NEWMK, 32), Field(IDC_CI_NEWUSERPIN, 16),
          Field(IDC_CI_NEWADMINPIN_P, 16)},
         1024, false},
        {"get public key", IDC_CI_BTN_GETPUBKEY, "PKI_GetPublicKey", {Read(IDC_CI_USERPIN), Selected(IDC_CI_PKMODE)},
         {Field(IDC_CI_USERPIN, 15), Code(0)}, 1024, true},
    };
    return rows;
}

// Format C, built here by hand: ASCII semicolon, full-width comma, ASCII colon, no line end.
std::string FormatC(const std::string& code, const std::string& message) {
    return "返回值;[" + code + "]，提示信息:[" + message + "]";
}

// Checks the one recorded call against the operation's row; `inputs` are the fields' texts.
void CheckCall(const Recorder& recorder, const Operation& op, const std::map<int, std::string>& inputs) {
    const int calls = recorder.callCount();
    CHECK(calls == 1, "expected one driver call, got %d", calls);
    if (calls < 1) return;
    const RD_Call* call = recorder.getCall(0);
    CHECK(std::strcmp(call->entry, op.entry) == 0, "expected %s, got %s", op.entry, call->entry);
    CHECK(call->msgCapacity == op.msgCapacity, "message capacity %u, expected %u", call->msgCapacity, op.msgCapacity);
    CHECK(call->msgZeroOnEntry, "message buffer not zeroed: first non-zero byte at %u", call->msgFirstNonZero);
    CHECK(call->argCount == static_cast<int>(op.args.size()), "expected %d arguments, got %d",
          static_cast<int>(op.args.size()), call->argCount);
    for (std::size_t i = 0; i < op.args.size() && static_cast<int>(i) < call->argCount; ++i) {
        wt::Context argument("argument %d", static_cast<int>(i + 1));
        const Arg& want = op.args[i];
        const RD_Arg& got = call->args[i];
        if (want.isCode) {
            CHECK(got.kind == RD_ARG_CODE && got.code == want.code, "expected code %d, got kind %d code %d", want.code,
                  got.kind, got.code);
            continue;
        }
        CHECK(got.kind == RD_ARG_TEXT, "expected a text, got kind %d", got.kind);
        if (got.kind != RD_ARG_TEXT) continue;
        CHECK(got.nulFound, "no NUL after the text of field %d", want.field);
        CHECK(got.length == want.length, "field %d: %u bytes arrived, expected %u", want.field, got.length,
              static_cast<unsigned>(want.length));
        const std::string expected = inputs.at(want.field).substr(0, want.length);
        CHECK(std::string(got.text, got.length) == expected, "field %d: expected \"%s\", got \"%s\"", want.field,
              Escape(expected).c_str(), Escape(std::string(got.text, got.length)).c_str());
    }
}

struct Reply {
    int32_t code;
    const char* codeText;
    const char* message;
};
// A success whose message looks like a format, a failure with -1, a failure with no text.
const Reply kReplies[] = {
    {0, "0", "公钥 %s %d 100%"},
    {-1, "-1", "失败 %s"},
    {7, "7", ""},
};

}  // namespace

void Test_cardinit_operations() {
    Bench bench;
    if (!bench.ok()) return;
    // The operations change no input, so the long texts are written once; the two fields an
    // operation may write get their texts back before each click.
    const std::map<int, std::string> inputs = DistinctInputs();
    for (const auto& [id, text] : inputs) bench.SetText(id, text);
    bench.Select(IDC_CI_APPTYPE, 1);
    for (const Operation& op : Operations()) {
        for (const Reply& reply : kReplies) {
            wt::Context context("%s, return code %s", op.name, reply.codeText);
            bench.SetText(IDC_CI_PUBKEY, inputs.at(IDC_CI_PUBKEY));
            bench.SetText(IDC_INFO, inputs.at(IDC_INFO));
            const std::map<int, std::string>& before = inputs;
            bench.recorder().reset();
            bench.recorder().Script(reply.code, reply.message);

            bench.Click(op.button);

            // The reads in order, then (on 0) field 1011, then the info box.
            const bool writesKey = op.writesPublicKey && reply.code == 0;
            std::vector<Event> expected = op.reads;
            if (writesKey) expected.push_back({Access::Write, IDC_CI_PUBKEY});
            expected.push_back({Access::Write, IDC_INFO});
            CheckEvents(bench.events(), expected);
            CheckCall(bench.recorder(), op, inputs);

            const std::string line = bench.Text(IDC_INFO);
            CheckText(line, FormatC(reply.codeText, reply.message), "info box");
            CHECK(line.find('\n') == std::string::npos && line.find('\r') == std::string::npos, "line break in \"%s\"",
                  Escape(line).c_str());
            const std::map<int, std::string> after = bench.Snapshot();
            for (int id : kFields) {
                if (id == IDC_INFO) continue;
                wt::Context field("field %d", id);
                if (writesKey && id == IDC_CI_PUBKEY)
                    CheckText(after.at(id), reply.message, "public key");
                else
                    CheckText(after.at(id), before.at(id), "unchanged field");
            }
            CHECK(bench.Selection(IDC_CI_PKMODE) == 0 && bench.Selection(IDC_CI_PINKIND) == 0 &&
                      bench.Selection(IDC_CI_APPTYPE) == 1,
                  "a list moved: %d %d %d", bench.Selection(IDC_CI_PKMODE), bench.Selection(IDC_CI_PINKIND),
                  bench.Selection(IDC_CI_APPTYPE));
        }
    }
}

// Verify PIN follows list 1031; change and reset PIN read the hidden list 1022, which stays at
// its first item, and pass 1 whatever 1031 shows. A list with no selection gives 1.
void Test_cardinit_application_types() {
    Bench bench;
    if (!bench.ok()) return;
    struct Row {
        int button;
        int list;
        int index;
        int32_t code;
    };
    const Row rows[] = {
        {IDC_CI_BTN_VERIFYPIN, IDC_CI_APPTYPE, 0, 1},  {IDC_CI_BTN_VERIFYPIN, IDC_CI_APPTYPE, 1, 2},
        {IDC_CI_BTN_VERIFYPIN, IDC_CI_APPTYPE, -1, 1}, {IDC_CI_BTN_CHANGEPIN, IDC_CI_APPTYPE, 0, 1},
        {IDC_CI_BTN_CHANGEPIN, IDC_CI_APPTYPE, 1, 1},  {IDC_CI_BTN_RESETPIN, IDC_CI_APPTYPE, 0, 1},
        {IDC_CI_BTN_RESETPIN, IDC_CI_APPTYPE, 1, 1},   {IDC_CI_BTN_CHANGEPIN, IDC_CI_PINKIND, 1, 2},
        {IDC_CI_BTN_RESETPIN, IDC_CI_PINKIND, 1, 2},   {IDC_CI_BTN_CHANGEPIN, IDC_CI_PINKIND, -1, 1},
    };
    for (const Row& row : rows) {
        wt::Context context("button %d, list %d at %d", row.button, row.list, row.index);
        bench.Select(IDC_CI_APPTYPE, 0);
        bench.Select(IDC_CI_PINKIND, 0);
        bench.Select(row.list, row.index);
        bench.recorder().reset();
        bench.Click(row.button);
        if (bench.recorder().callCount() != 1) {
            CHECK(false, "expected one call, got %d", bench.recorder().callCount());
            continue;
        }
        const RD_Arg& arg = bench.recorder().getCall(0)->args[0];
        CHECK(arg.kind == RD_ARG_CODE && arg.code == row.code, "expected code %d, got %d", row.code, arg.code);
    }
}

// Texts of exactly capacity - 1 bytes arrive whole; the defaults reach write step two whole;
// empty fields pass as empty texts; a cut never leaves half a GBK character; a message buffer
// filled to its end with no NUL shows as exactly its bytes.
void Test_cardinit_operations_inputs() {
    Bench bench;
    if (!bench.ok()) return;

    const std::map<int, std::string> defaults = bench.Snapshot();
    bench.Click(IDC_CI_BTN_STEP2);
    if (bench.recorder().callCount() == 1) {
        const RD_Call* call = bench.recorder().getCall(0);
        const int fields[] = {IDC_CI_SIGNCERT, IDC_CI_ENCCERT, IDC_CI_ENCKEY, IDC_CI_NEWMK, IDC_CI_NEWADMINPIN, IDC_CI_OLDMK};
        const uint32_t lengths[] = {744, 744, 520, 32, 8, 32};
        for (int i = 0; i < 6 && i < call->argCount; ++i) {
            wt::Context argument("defaults, step two argument %d", i + 1);
            CHECK(call->args[i].length == lengths[i], "%u bytes, expected %u", call->args[i].length, lengths[i]);
            CHECK(call->args[i].text == defaults.at(fields[i]), "differs from field %d", fields[i]);
        }
    } else {
        CHECK(false, "step two with the defaults: %d calls", bench.recorder().callCount());
    }

    struct WholeRow {
        int button;
        int field;
        int arg;
        std::string text;
    };
    const WholeRow wholeRows[] = {
        {IDC_CI_BTN_RESETPIN, IDC_CI_ADMINPIN_R, 1, Pattern('9', 16)},
        {IDC_CI_BTN_GETPUBKEY, IDC_CI_USERPIN, 0, Pattern('8', 15)},
        {IDC_CI_BTN_STEP2, IDC_CI_OLDMK, 5, Pattern('O', 32)},
        {IDC_CI_BTN_PERSONALIZE, IDC_CI_ENCKEY, 1, Pattern('E', 1023)},
        {IDC_CI_BTN_STEP1, IDC_CI_USERPIN_W, 1, ""},
        // 15 ASCII bytes and a double-byte character: a read of 16 bytes would split it.
        {IDC_CI_BTN_STEP1, IDC_CI_ADMINPIN_W, 0, "123456789012345签"},
    };
    for (const WholeRow& row : wholeRows) {
        wt::Context context("button %d, field %d with %u bytes", row.button, row.field,
                            static_cast<unsigned>(row.text.size()));
        bench.SetText(row.field, row.text);
        bench.recorder().reset();
        bench.Click(row.button);
        if (bench.recorder().callCount() != 1) {
            CHECK(false, "expected one call, got %d", bench.recorder().callCount());
            continue;
        }
        const RD_Arg& arg = bench.recorder().getCall(0)->args[row.arg];
        const std::string expected = row.text.size() == 17 ? row.text.substr(0, 15) : row.text;
        CHECK(arg.nulFound && std::string(arg.text, arg.length) == expected, "expected \"%s\", got \"%s\"",
              Escape(expected).c_str(), Escape(std::string(arg.text, arg.length)).c_str());
    }

    const int writers[] = {IDC_CI_BTN_STEP1, IDC_CI_BTN_GETPUBKEY, IDC_CI_BTN_STEP2};
    for (int button : writers) {
        for (int32_t code : {0, -1}) {
            wt::Context context("button %d, message buffer full, return code %d", button, code);
            bench.SetText(IDC_CI_PUBKEY, "kept");
            bench.recorder().reset();
            bench.recorder().scriptFill(code, 'Z');
            bench.Click(button);
            const uint32_t capacity = button == IDC_CI_BTN_STEP2 ? 2048 : 1024;
            const std::string message(capacity, 'Z');
            CheckText(bench.Text(IDC_INFO), FormatC(std::to_string(code), message), "info box");
            const bool writes = code == 0 && button != IDC_CI_BTN_STEP2;
            CheckText(bench.Text(IDC_CI_PUBKEY), writes ? message : "kept", "public key");
        }
    }

    // Format C as bytes: -1 with an empty message is 24 GBK bytes, with no line end.
    bench.recorder().reset();
    bench.recorder().Script(-1, "");
    bench.Click(IDC_CI_BTN_RESETPIN);
    CheckText(bench.Text(IDC_INFO),
              "\xb7\xb5\xbb\xd8\xd6\xb5;[-1]\xa3\xac\xcc\xe1\xca\xbe\xd0\xc5\xcf\xa2:[]", "format C bytes");

    // Each click is one call, and each result line replaces the one before.
    bench.recorder().reset();
    bench.recorder().Script(1, "one");
    bench.recorder().Script(2, "two");
    bench.Click(IDC_CI_BTN_VERIFYPIN);
    bench.Click(IDC_CI_BTN_CHANGEPIN);
    CHECK(bench.recorder().callCount() == 2, "two clicks, %d calls", bench.recorder().callCount());
    CheckText(bench.Text(IDC_INFO), FormatC("2", "two"), "info box after two clicks");
}

// The unlock handler is bound but does nothing: no call, no field read or written.
void Test_cardinit_unlock() {
    Bench bench;
    if (!bench.ok()) return;
    bench.SetText(IDC_INFO, "before");
    const std::map<int, std::string> before = bench.Snapshot();
    bench.Click(IDC_CI_BTN_UNLOCKPIN);
    CHECK(bench.recorder().callCount() == 0, "unlock called the driver %d times", bench.recorder().callCount());
    CheckEvents(bench.events(), {});
    CHECK(bench.Snapshot() == before, "a field changed");
}

// Real mouse clicks: on a visible button one reaches its operation; where a hidden button lies,
// none reaches that button's operation, since the hidden buttons are invisible and disabled.
// Real input under Wine can be slow or swallowed by an activation on a loaded display, so the
// visible button's click is repeated until it arrives, and a hidden button's click is judged by
// the entry points called, so a late call of the visible button is not taken for it.
void Test_cardinit_hidden_buttons() {
    Bench bench;
    if (!bench.ok()) return;
    HWND dialog = bench.hwnd();
    ShowWindow(dialog, SW_SHOW);
    SetForegroundWindow(dialog);
    wt::PumpMessages(200);
    auto clickAt = [&](int id, DWORD waitMs) {
        RECT r;
        GetWindowRect(GetDlgItem(dialog, id), &r);
        SetCursorPos((r.left + r.right) / 2, (r.top + r.bottom) / 2);
        INPUT in[2] = {};
        in[0].type = in[1].type = INPUT_MOUSE;
        in[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
        in[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
        SendInput(2, in, sizeof(INPUT));
        wt::PumpMessages(waitMs, [&] { return bench.recorder().callCount() > 0; });
    };
    auto calls = [&] {
        std::string names;
        for (int i = 0; i < bench.recorder().callCount(); ++i) names += std::string(" ") + bench.recorder().getCall(i)->entry;
        return names;
    };
    auto called = [&](const char* entry) {
        for (int i = 0; i < bench.recorder().callCount(); ++i)
            if (std::strcmp(bench.recorder().getCall(i)->entry, entry) == 0) return true;
        return false;
    };
    auto calledOnly = [&](const char* entry) {
        for (int i = 0; i < bench.recorder().callCount(); ++i)
            if (std::strcmp(bench.recorder().getCall(i)->entry, entry) != 0) return false;
        return true;
    };

    bench.recorder().reset();
    for (int attempt = 0; attempt < 3 && bench.recorder().callCount() == 0; ++attempt) {
        SetForegroundWindow(dialog);
        clickAt(IDC_CI_BTN_VERIFYPIN, 3000);
    }
    CHECK(called("PKI_VerifyPIN"), "mouse clicks on 1029 called:%s", calls().c_str());
    wt::PumpMessages(300);

    // A click reaching a hidden button would call PKI_GetPublicKey or PKI_CardPersonInit (1021
    // calls nothing); only a late PKI_VerifyPIN of the click above may show up.
    for (int id : {IDC_CI_BTN_GETPUBKEY, IDC_CI_BTN_UNLOCKPIN, IDC_CI_BTN_PERSONALIZE}) {
        wt::Context context("button %d", id);
        HWND button = GetDlgItem(dialog, id);
        CHECK(!IsWindowVisible(button) && !IsWindowEnabled(button), "visible %d, enabled %d", IsWindowVisible(button),
              IsWindowEnabled(button));
        bench.recorder().reset();
        clickAt(id, 300);
        CHECK(calledOnly("PKI_VerifyPIN"), "a mouse click there called:%s", calls().c_str());
    }
}
