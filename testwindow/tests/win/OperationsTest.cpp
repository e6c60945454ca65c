// The six certificate operations of the test window against the recording driver: the code each
// list position gives, the arguments byte for byte (texts of exactly capacity - 1 bytes arrive
// whole; one byte more is refused before any call), one call per click, the info box's exact
// GBK bytes in format A or B, the output field written after the result line or left alone,
// and the order of the reads, observed by subclassing the fields.
#include <windows.h>

#include <commctrl.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "Check.h"
#include "QuorvexDlg.h"
#include "RecorderBench.h"
#include "RecordingDriver.h"
#include "WindowChecks.h"
#include "resource.h"

namespace {

using wt::Access;
using wt::CheckEvents;
using wt::CheckText;
using wt::Event;
using wt::Recorder;

const int kFields[] = {IDC_USERPIN, IDC_ENCCERT, IDC_SIGNCERT, IDC_PLAINTEXT, IDC_CIPHERTEXT, IDC_INFO};
const int kLists[] = {IDC_CERTTYPE, IDC_SIGNTYPE, IDC_DECTYPE};

// A GBK text of exactly `length` bytes that names its field: a tag, then double-byte characters,
// printf directives and digits, padded with ASCII so that no character is cut at the end.
std::string Pattern(char tag, std::size_t length) {
    static const std::string kUnit = "签名数据%s%d-0123456789";
    std::string s(1, tag);
    while (s.size() + kUnit.size() <= length) s += kUnit;
    while (s.size() < length) s += static_cast<char>('a' + s.size() % 26);
    return s.substr(0, length);
}

// ---- the six operations as the driver must see them ----

struct Arg {
    bool isCode;
    int32_t code;
    int field;
    std::size_t capacity;  // of the field's buffer, NUL included
};
Arg Code(int32_t code) { return {true, code, 0, 0}; }
Arg Field(int id, std::size_t capacity) { return {false, 0, id, capacity}; }

struct Operation {
    const char* name;
    int button;
    int list;   // the list whose selection gives the code, or 0
    int index;  // the list position this row selects
    const char* entry;
    std::vector<Arg> args;   // first to last, without the message buffer
    std::vector<int> reads;  // fields read whole, in order (after the list's selection read)
    uint32_t msgCapacity;
    bool formatB;
    int output;  // the field written on 0, or 0
};

const std::vector<Operation>& Operations() {
    static const std::vector<Operation> rows = {
        {"get certificate 11", IDC_BTN_GETCERT, IDC_CERTTYPE, 0, "PKI_GetCert", {Code(11)}, {}, 4096, false, IDC_ENCCERT},
        {"get certificate 12", IDC_BTN_GETCERT, IDC_CERTTYPE, 1, "PKI_GetCert", {Code(12)}, {}, 4096, false, IDC_SIGNCERT},
        {"get certificate 21", IDC_BTN_GETCERT, IDC_CERTTYPE, 2, "PKI_GetCert", {Code(21)}, {}, 4096, false, IDC_ENCCERT},
        {"get certificate 22", IDC_BTN_GETCERT, IDC_CERTTYPE, 3, "PKI_GetCert", {Code(22)}, {}, 4096, false, IDC_SIGNCERT},
        {"hash", IDC_BTN_HASH, 0, 0, "PKI_HashData", {Field(IDC_PLAINTEXT, 10240)}, {IDC_PLAINTEXT}, 4096, false,
         IDC_CIPHERTEXT},
        {"sign 12", IDC_BTN_SIGN, IDC_SIGNTYPE, 0, "PKI_SignData", {Code(12), Field(IDC_PLAINTEXT, 8192)},
         {IDC_PLAINTEXT}, 4096, true, IDC_CIPHERTEXT},
        {"sign 22", IDC_BTN_SIGN, IDC_SIGNTYPE, 1, "PKI_SignData", {Code(22), Field(IDC_PLAINTEXT, 8192)},
         {IDC_PLAINTEXT}, 4096, true, IDC_CIPHERTEXT},
        {"verify", IDC_BTN_VERIFY, 0, 0, "PKI_VerifySign",
         {Field(IDC_SIGNCERT, 4096), Field(IDC_PLAINTEXT, 20480), Field(IDC_CIPHERTEXT, 10240)},
         {IDC_PLAINTEXT, IDC_CIPHERTEXT, IDC_SIGNCERT}, 512, false, 0},
        {"encrypt", IDC_BTN_ENCRYPT, 0, 0, "PKI_DataEncryption", {Field(IDC_ENCCERT, 4096), Field(IDC_PLAINTEXT, 10240)},
         {IDC_PLAINTEXT, IDC_ENCCERT}, 10240, false, IDC_CIPHERTEXT},
        {"decrypt 11", IDC_BTN_DECRYPT, IDC_DECTYPE, 0, "PKI_DataDecryption", {Code(11), Field(IDC_CIPHERTEXT, 10240)},
         {IDC_CIPHERTEXT}, 10240, false, 0},
        {"decrypt 21", IDC_BTN_DECRYPT, IDC_DECTYPE, 1, "PKI_DataDecryption", {Code(21), Field(IDC_CIPHERTEXT, 10240)},
         {IDC_CIPHERTEXT}, 10240, false, 0},
    };
    return rows;
}

// The formats, built here by hand: ASCII colon after 返回值; ASCII comma (A) or full-width (B).
std::string ResultLine(bool formatB, const std::string& code, const std::string& message) {
    return "返回值:[" + code + (formatB ? "]，" : "],") + "提示信息:[" + message + "]\r\n";
}

// One test window, its fields and lists watched, beside the loaded recorder.
class Bench : public wt::DialogBench<CQuorvexDlg> {
public:
    Bench()
        : DialogBench("test window", std::vector<int>(std::begin(kFields), std::end(kFields)),
                      std::vector<int>(std::begin(kLists), std::end(kLists)), true) {}

    // Every field gets a distinct text; each input field of `op` exactly capacity - 1 bytes,
    // or capacity bytes for the field `overlong`.
    std::map<int, std::string> FillInputs(const Operation& op, int overlong = 0) const {
        std::map<int, std::string> texts = {
            {IDC_USERPIN, "654321"},
            {IDC_ENCCERT, Pattern('E', 300)},
            {IDC_SIGNCERT, Pattern('S', 300)},
            {IDC_PLAINTEXT, Pattern('P', 300)},
            {IDC_CIPHERTEXT, Pattern('C', 300)},
            {IDC_INFO, "earlier line\r\nof text"},
        };
        for (const Arg& a : op.args) {
            if (!a.isCode) texts[a.field] = Pattern(static_cast<char>('A' + a.field % 26), a.capacity - (a.field == overlong ? 0 : 1));
        }
        for (const auto& [id, text] : texts) SetText(id, text);
        if (op.list) Select(op.list, op.index);
        return texts;
    }
};

// The selection read, then each field read whole (its length, then its text), up to `stopAfter`.
std::vector<Event> ExpectedReads(const Operation& op, int stopAfter = 0) {
    std::vector<Event> events;
    if (op.list) events.push_back({Access::Select, op.list});
    for (int id : op.reads) {
        events.push_back({Access::Length, id});
        events.push_back({Access::Read, id});
        if (id == stopAfter) break;
    }
    return events;
}

bool HasPrefix(const std::string& text, const std::string& prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

struct Reply {
    int32_t code;
    const char* codeText;
    const char* message;
};
// A success whose message looks like a format, a failure with -1, a failure with no text.
const Reply kReplies[] = {
    {0, "0", "结果 %s %d 100%"},
    {-1, "-1", "失败 %s"},
    {7, "7", ""},
};

}  // namespace

void Test_testwindow_operations() {
    Bench bench;
    if (!bench.ok()) return;
    for (const Operation& op : Operations()) {
        for (const Reply& reply : kReplies) {
            wt::Context context("%s, return code %s", op.name, reply.codeText);
            const std::map<int, std::string> inputs = bench.FillInputs(op);
            const std::map<int, std::string> before = bench.Snapshot();
            bench.recorder().reset();
            bench.recorder().Script(reply.code, reply.message);

            bench.Click(op.button);

            // The reads in order, the result line, then (on 0) the output field.
            const bool writesOutput = op.output != 0 && reply.code == 0;
            std::vector<Event> expected = ExpectedReads(op);
            expected.push_back({Access::Write, IDC_INFO});
            if (writesOutput) expected.push_back({Access::Write, op.output});
            CheckEvents(bench.events(), expected);

            const int calls = bench.recorder().callCount();
            CHECK(calls == 1, "expected one driver call, got %d", calls);
            if (calls < 1) continue;
            const RD_Call* call = bench.recorder().getCall(0);
            CHECK(std::strcmp(call->entry, op.entry) == 0, "expected %s, got %s", op.entry, call->entry);
            CHECK(call->msgCapacity == op.msgCapacity, "message capacity %u, expected %u", call->msgCapacity,
                  op.msgCapacity);
            CHECK(call->msgZeroOnEntry, "message buffer not zeroed: first non-zero byte at %u", call->msgFirstNonZero);
            CHECK(call->argCount == static_cast<int>(op.args.size()), "expected %d arguments, got %d",
                  static_cast<int>(op.args.size()), call->argCount);
            for (std::size_t i = 0; i < op.args.size() && static_cast<int>(i) < call->argCount; ++i) {
                wt::Context argument("argument %d", static_cast<int>(i + 1));
                const Arg& want = op.args[i];
                const RD_Arg& got = call->args[i];
                if (want.isCode) {
                    CHECK(got.kind == RD_ARG_CODE && got.code == want.code, "expected code %d, got kind %d code %d",
                          want.code, got.kind, got.code);
                    continue;
                }
                CHECK(got.kind == RD_ARG_TEXT, "expected a text, got kind %d", got.kind);
                if (got.kind != RD_ARG_TEXT) continue;
                CHECK(got.nulFound, "no NUL after the text of field %d", want.field);
                CHECK(got.length == want.capacity - 1, "field %d: %u bytes arrived, expected %u", want.field,
                      got.length, static_cast<unsigned>(want.capacity - 1));
                CHECK(std::string(got.text, got.length) == inputs.at(want.field), "field %d: bytes differ", want.field);
            }

            CheckText(bench.Text(IDC_INFO), ResultLine(op.formatB, reply.codeText, reply.message), "info box");
            const std::map<int, std::string> after = bench.Snapshot();
            for (int id : kFields) {
                if (id == IDC_INFO) continue;
                wt::Context field("field %d", id);
                if (writesOutput && id == op.output)
                    CheckText(after.at(id), reply.message, "output field");
                else
                    CheckText(after.at(id), before.at(id), "unchanged field");
            }
            if (op.list) CHECK(bench.Selection(op.list) == op.index, "list %d moved", op.list);
        }
    }
}

// One byte over a buffer's capacity - 1 is refused: no call, the refusal in the operation's own
// format with code -1 naming the field and its limit, no other field changed; the fields after
// the refused one are not read.
void Test_testwindow_operations_refuse_overlong() {
    Bench bench;
    if (!bench.ok()) return;
    for (const Operation& op : Operations()) {
        for (const Arg& arg : op.args) {
            if (arg.isCode) continue;
            wt::Context context("%s, field %d with %u bytes", op.name, arg.field, static_cast<unsigned>(arg.capacity));
            bench.FillInputs(op, arg.field);
            const std::map<int, std::string> before = bench.Snapshot();
            bench.recorder().reset();

            bench.Click(op.button);

            CHECK(bench.recorder().callCount() == 0, "the driver was called %d times", bench.recorder().callCount());
            std::vector<Event> expected = ExpectedReads(op, arg.field);
            expected.push_back({Access::Write, IDC_INFO});
            CheckEvents(bench.events(), expected);

            const std::string line = bench.Text(IDC_INFO);
            const std::string empty = ResultLine(op.formatB, "-1", "");
            const std::string prefix = empty.substr(0, empty.size() - 3);  // up to the message
            CHECK(HasPrefix(line, prefix), "refusal line \"%s\" does not start \"%s\"", wt::Escape(line).c_str(),
                  wt::Escape(prefix).c_str());
            CHECK(line.size() > 3 && line.substr(line.size() - 3) == "]\r\n", "refusal line \"%s\" does not end \"]\\r\\n\"",
                  wt::Escape(line).c_str());
            const std::string id = std::to_string(arg.field);
            const std::string limit = std::to_string(arg.capacity - 1);
            CHECK(line.find(id) != std::string::npos && line.find(limit) != std::string::npos,
                  "refusal line \"%s\" names neither field %s nor limit %s", wt::Escape(line).c_str(), id.c_str(),
                  limit.c_str());
            const std::map<int, std::string> after = bench.Snapshot();
            for (int field : kFields) {
                if (field == IDC_INFO) continue;
                wt::Context f("field %d", field);
                CheckText(after.at(field), before.at(field), "unchanged field");
            }
        }
    }
}

// A driver that fills the message buffer to its last byte with no NUL: the line and the output
// field carry exactly the buffer's bytes and nothing beyond it.
void Test_testwindow_operations_full_message() {
    Bench bench;
    if (!bench.ok()) return;
    for (const Operation& op : Operations()) {
        for (int32_t code : {0, -1}) {
            wt::Context context("%s, return code %d", op.name, code);
            bench.FillInputs(op);
            const std::map<int, std::string> before = bench.Snapshot();
            bench.recorder().reset();
            bench.recorder().scriptFill(code, 'Z');

            bench.Click(op.button);

            CHECK(bench.recorder().callCount() == 1, "expected one call, got %d", bench.recorder().callCount());
            const std::string message(op.msgCapacity, 'Z');
            CheckText(bench.Text(IDC_INFO), ResultLine(op.formatB, std::to_string(code), message), "info box");
            if (op.output) CheckText(bench.Text(op.output), code == 0 ? message : before.at(op.output), "output field");
        }
    }
}

// From the window's default texts, hash, sign, verify and encrypt pass "0123456789ABCDEF";
// empty fields are not refused but passed as empty texts; a list without a selection (only the
// program can clear one) gives the code of its first item.
void Test_testwindow_operations_inputs() {
    Bench bench;
    if (!bench.ok()) return;
    struct DataRow {
        int button;
        int dataArg;
    };
    const DataRow dataRows[] = {{IDC_BTN_HASH, 0}, {IDC_BTN_SIGN, 1}, {IDC_BTN_VERIFY, 1}, {IDC_BTN_ENCRYPT, 1}};
    for (const DataRow& row : dataRows) {
        wt::Context context("default plaintext, button %d", row.button);
        bench.recorder().reset();
        bench.recorder().Script(5, "no");
        bench.Click(row.button);
        if (bench.recorder().callCount() != 1) {
            CHECK(false, "expected one call, got %d", bench.recorder().callCount());
            continue;
        }
        const RD_Arg& data = bench.recorder().getCall(0)->args[row.dataArg];
        CHECK(data.nulFound && std::string(data.text, data.length) == "0123456789ABCDEF",
              "data argument \"%s\" (NUL found: %d)", wt::Escape(std::string(data.text, data.length)).c_str(), data.nulFound);
    }

    for (const Operation& op : Operations()) {
        wt::Context context("empty fields, %s", op.name);
        for (int id : kFields) bench.SetText(id, "");
        if (op.list) bench.Select(op.list, op.index);
        bench.recorder().reset();
        bench.Click(op.button);
        if (bench.recorder().callCount() != 1) {
            CHECK(false, "expected one call, got %d", bench.recorder().callCount());
            continue;
        }
        const RD_Call* call = bench.recorder().getCall(0);
        for (std::size_t i = 0; i < op.args.size(); ++i) {
            if (op.args[i].isCode) continue;
            CHECK(call->args[i].nulFound && call->args[i].length == 0, "argument %d: %u bytes, NUL found %d",
                  static_cast<int>(i + 1), call->args[i].length, call->args[i].nulFound);
        }
    }

    struct ListRow {
        int button;
        int list;
        int32_t code;
    };
    const ListRow listRows[] = {
        {IDC_BTN_GETCERT, IDC_CERTTYPE, 11}, {IDC_BTN_SIGN, IDC_SIGNTYPE, 12}, {IDC_BTN_DECRYPT, IDC_DECTYPE, 11}};
    for (const ListRow& row : listRows) {
        wt::Context context("list %d without a selection", row.list);
        bench.Select(row.list, -1);
        CHECK(bench.Selection(row.list) == CB_ERR, "the list kept a selection");
        bench.recorder().reset();
        bench.Click(row.button);
        if (bench.recorder().callCount() != 1) {
            CHECK(false, "expected one call, got %d", bench.recorder().callCount());
            continue;
        }
        const int32_t code = bench.recorder().getCall(0)->args[0].code;
        CHECK(code == row.code, "expected code %d, got %d", row.code, code);
    }

    // Each click is one call, and each result line replaces the one before.
    bench.recorder().reset();
    bench.recorder().Script(1, "one");
    bench.recorder().Script(2, "two");
    bench.Click(IDC_BTN_HASH);
    CheckText(bench.Text(IDC_INFO), ResultLine(false, "1", "one"), "first line");
    bench.Click(IDC_BTN_SIGN);
    CheckText(bench.Text(IDC_INFO), ResultLine(true, "2", "two"), "second line");
    CHECK(bench.recorder().callCount() == 2, "expected two calls, got %d", bench.recorder().callCount());
}
