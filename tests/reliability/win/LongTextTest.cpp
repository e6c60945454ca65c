// Over-long texts in every field of both windows of the real Quorvex.exe, driven from outside
// its process by control ids (WM_SETTEXT, BM_CLICK), as a tester's tool would.
//   rel_long_text_tests tally <Quorvex.exe beside the tally driver>
//   rel_long_text_tests virtual <Quorvex.exe beside the virtual card's driver>
// Test window: a whole read of a text longer than its buffer's capacity - 1 is refused with a
// result line naming the field and its limit, no driver call and no other field changed; a text
// of capacity - 1 bytes reaches the driver whole. Personalization window: a bounded read cuts
// the text to capacity - 1 bytes. Every field is also filled with 1 MB at once and every visible
// button clicked. The tally driver shows each call's arguments; the virtual card shows that the
// real driver survives the longest texts the windows let through.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Check.h"
#include "ProcessWindow.h"
#include "resource.h"

namespace {

constexpr wchar_t kTestCaption[] = L"非对称认证应用接口测试";
constexpr wchar_t kCardInitCaption[] = L"卡片个人化";
constexpr char kFormatA[] = "返回值:[%d],提示信息:[%s]\r\n";
constexpr char kFormatB[] = "返回值:[%d]，提示信息:[%s]\r\n";
constexpr char kFormatC[] = "返回值;[%d]，提示信息:[%s]";
constexpr char kRefusal[] = "字段%d的文本有%u字节，超过上限%u字节，未调用驱动";
constexpr std::size_t kMegabyte = 1024 * 1024;
constexpr UINT kSendTimeoutMs = 60000;

bool g_tally = false;
std::string g_log;       // the tally driver's file
HANDLE g_process = nullptr;
DWORD g_processId = 0;

std::string Format(const char* format, int code, const std::string& message) {
    std::vector<char> text(message.size() + 64);
    std::snprintf(text.data(), text.size(), format, code, message.c_str());
    return text.data();
}

std::string Refusal(int id, std::size_t length, std::size_t limit) {
    char text[160];
    std::snprintf(text, sizeof text, kRefusal, id, static_cast<unsigned>(length), static_cast<unsigned>(limit));
    return text;
}

// A field text of `length` bytes that shows where it was cut: ASCII, so every cut is whole. For a
// multi-line field it has a line break every 66 bytes: Wine's edit control lays out one long
// line in quadratic time (64 KB take 20 s), its many short lines quickly.
constexpr std::size_t kLine = 66;
std::string Filler(std::size_t length, char seed, bool multiline) {
    std::string s(length, ' ');
    for (std::size_t i = 0; i < length; ++i) {
        s[i] = static_cast<char>('A' + (i * 7 + seed) % 26);
        if (multiline && i % kLine == kLine - 2) s[i] = '\r';
        if (multiline && i % kLine == kLine - 1) s[i] = '\n';
    }
    return s;
}

std::string Fnv(const std::string& bytes) {
    unsigned long long hash = 1469598103934665603ull;
    for (unsigned char c : bytes) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%016llx", hash);
    return text;
}

// What the tally driver writes for a text argument.
std::string TallyText(const std::string& bytes) { return "t" + std::to_string(bytes.size()) + ":" + Fnv(bytes); }

// The result line's start up to its code's "[": "返回值:[" or "返回值;[".
std::string LineStart(const char* format) {
    const std::string f = format;
    return f.substr(0, f.find('[') + 1);
}
bool IsResultLine(const std::string& info, const char* format) { return info.compare(0, LineStart(format).size(), LineStart(format)) == 0; }
bool IsSuccessLine(const std::string& info, const char* format) {
    const std::string start = LineStart(format) + "0]";
    return info.compare(0, start.size(), start) == 0;
}

bool Alive() { return WaitForSingleObject(g_process, 0) == WAIT_TIMEOUT; }

LRESULT Send(HWND window, UINT message, WPARAM wParam, LPARAM lParam, bool* answered = nullptr) {
    DWORD_PTR answer = 0;
    const bool ok = SendMessageTimeoutA(window, message, wParam, lParam, SMTO_NORMAL, kSendTimeoutMs, &answer) != 0;
    if (answered) *answered = ok;
    return ok ? static_cast<LRESULT>(answer) : -1;
}

// Wine does not deliver a message whose text is near 1 MB to another process (the send never
// returns), so long texts travel in pieces of at most this many bytes, a multiple of kLine.
constexpr std::size_t kPiece = kLine * 3900;

LRESULT Length(HWND dialog, int id) { return Send(GetDlgItem(dialog, id), WM_GETTEXTLENGTH, 0, 0); }

// The field's text, or its first kPiece bytes when it is longer.
std::string GetText(HWND dialog, int id) {
    HWND field = GetDlgItem(dialog, id);
    if (!field) return "<no control>";
    const LRESULT length = Send(field, WM_GETTEXTLENGTH, 0, 0);
    if (length < 0) return "<no answer>";
    std::vector<char> text(std::min(static_cast<std::size_t>(length), kPiece) + 1, '\0');
    const LRESULT got = Send(field, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
    return std::string(text.data(), got > 0 ? static_cast<std::size_t>(got) : 0);
}

bool IsMultiline(HWND dialog, int id) { return (GetWindowLongA(GetDlgItem(dialog, id), GWL_STYLE) & ES_MULTILINE) != 0; }

// WM_SETTEXT of the first piece, then the rest appended with EM_REPLACESEL. Appending is held to
// the control's typing limit, which the windows leave at its default; it is lifted here
// (EM_SETLIMITTEXT 0), which changes nothing that the windows' reads depend on.
bool SetText(HWND dialog, int id, const std::string& text) {
    HWND field = GetDlgItem(dialog, id);
    bool answered = false;
    const std::string first = text.substr(0, kPiece);
    Send(field, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(first.c_str()), &answered);
    if (!answered || text.size() <= kPiece) return answered;
    Send(field, EM_SETLIMITTEXT, 0, 0);
    for (std::size_t at = kPiece; at < text.size() && answered; at += kPiece) {
        const std::string piece = text.substr(at, kPiece);
        const LRESULT end = Send(field, WM_GETTEXTLENGTH, 0, 0);
        Send(field, EM_SETSEL, static_cast<WPARAM>(end), end);
        Send(field, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(piece.c_str()), &answered);
    }
    return answered && Length(dialog, id) == static_cast<LRESULT>(text.size());
}

// A click that returns when the operation has ended: BM_CLICK sent, not posted, makes the
// button send its WM_COMMAND, and the handler runs inside it.
bool Click(HWND dialog, int id) {
    bool answered = false;
    Send(GetDlgItem(dialog, id), BM_CLICK, 0, 0, &answered);
    return answered;
}

std::vector<std::string> TallyLines() {
    std::vector<std::string> lines;
    FILE* f = std::fopen(g_log.c_str(), "rb");
    if (!f) return lines;
    std::string line;
    for (int c; (c = std::fgetc(f)) != EOF;) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += static_cast<char>(c);
        }
    }
    std::fclose(f);
    return lines;
}

void ClearTally() {
    if (FILE* f = std::fopen(g_log.c_str(), "wb")) std::fclose(f);
}

// The fields of a line "entry|a1|a2|...": [0] the entry point, [1...] the arguments.
std::vector<std::string> Split(const std::string& line) {
    std::vector<std::string> parts(1);
    for (char c : line) {
        if (c == '|') parts.emplace_back();
        else parts.back() += c;
    }
    return parts;
}

// The visible window of Quorvex.exe with this caption, while it runs (20 s at the most).
HWND WaitForWindow(const wchar_t* caption) {
    return qvx::test::WaitForProcessWindow(
        g_processId, [caption](HWND window) { return qvx::test::HasCaption(window, caption); }, 20000, g_process);
}

// Each field a window's test touches, with a short text that keeps its operation going.
struct Field {
    int id;
    const char* shortText;
};

const Field kTestFields[] = {
    {IDC_USERPIN, "123456"}, {IDC_ENCCERT, "enc-cert"}, {IDC_SIGNCERT, "sign-cert"},
    {IDC_PLAINTEXT, "0123456789ABCDEF"}, {IDC_CIPHERTEXT, "ciphertext"},
};

const Field kCardInitFields[] = {
    {IDC_CI_PUBKEY, "public-key"}, {IDC_CI_SIGNCERT, "sign-cert"}, {IDC_CI_ENCKEY, "enc-key"},
    {IDC_CI_ENCCERT, "enc-cert"}, {IDC_CI_OLDMK, "00112233445566778899AABBCCDDEEFF"},
    {IDC_CI_NEWMK, "FFEEDDCCBBAA99887766554433221100"}, {IDC_CI_USERPIN, "123456"},
    {IDC_CI_NEWUSERPIN, "123456"}, {IDC_CI_NEWADMINPIN_P, "12345678"}, {IDC_CI_ADMINPIN_W, "12345678"},
    {IDC_CI_USERPIN_W, "123456"}, {IDC_CI_ADMINPIN_R, "12345678"}, {IDC_CI_NEWADMINPIN, "12345678"},
};

template <std::size_t N>
void ResetFields(HWND dialog, const Field (&fields)[N]) {
    for (const Field& f : fields) SetText(dialog, f.id, f.shortText);
    SetText(dialog, IDC_INFO, "");
}

// Every field's text, to compare before and after a click.
// A text longer than kPiece is compared by its length and its first kPiece bytes.
template <std::size_t N>
std::vector<std::string> Snapshot(HWND dialog, const Field (&fields)[N]) {
    std::vector<std::string> texts;
    for (const Field& f : fields) texts.push_back(std::to_string(Length(dialog, f.id)) + ":" + GetText(dialog, f.id));
    return texts;
}

template <std::size_t N>
void CheckUnchanged(HWND dialog, const Field (&fields)[N], const std::vector<std::string>& before, int except) {
    for (std::size_t i = 0; i < N; ++i) {
        if (fields[i].id == except) continue;
        const std::string now = std::to_string(Length(dialog, fields[i].id)) + ":" + GetText(dialog, fields[i].id);
        CHECK(now == before[i], "field %d changed: %s before, %s after", fields[i].id, wt::Escape(before[i], 40).c_str(),
              wt::Escape(now, 40).c_str());
    }
}

// A field an operation reads: its capacity and the argument position its text takes.
struct Input {
    int id;
    std::size_t capacity;
    int argument;  // 1-based, as in the tally line
};

struct Operation {
    const char* name;
    int button;
    const char* entry;
    const char* format;
    std::vector<Input> inputs;  // in the order the operation reads them
    int outputField;            // written with the message on 0, or 0
};

// The lengths at the boundaries and beyond: capacity - 1 fits, capacity doesn't.
std::vector<std::size_t> Lengths(std::size_t capacity) { return {capacity - 1, capacity, capacity + 1, kMegabyte}; }

void TestWindowBoundaries(HWND dialog) {
    wt::SetCurrentTest("test_window_boundaries");
    const Operation ops[] = {
        {"hash", IDC_BTN_HASH, "PKI_HashData", kFormatA, {{IDC_PLAINTEXT, 10240, 1}}, IDC_CIPHERTEXT},
        {"sign", IDC_BTN_SIGN, "PKI_SignData", kFormatB, {{IDC_PLAINTEXT, 8192, 2}}, IDC_CIPHERTEXT},
        {"verify", IDC_BTN_VERIFY, "PKI_VerifySign", kFormatA,
         {{IDC_PLAINTEXT, 20480, 2}, {IDC_CIPHERTEXT, 10240, 3}, {IDC_SIGNCERT, 4096, 1}}, 0},
        {"encrypt", IDC_BTN_ENCRYPT, "PKI_DataEncryption", kFormatA,
         {{IDC_PLAINTEXT, 10240, 2}, {IDC_ENCCERT, 4096, 1}}, IDC_CIPHERTEXT},
        {"decrypt", IDC_BTN_DECRYPT, "PKI_DataDecryption", kFormatA, {{IDC_CIPHERTEXT, 10240, 2}}, 0},
    };
    for (const Operation& op : ops) {
        for (const Input& in : op.inputs) {
            for (std::size_t length : Lengths(in.capacity)) {
                wt::Context where("%s, field %d with %u bytes", op.name, in.id, static_cast<unsigned>(length));
                ResetFields(dialog, kTestFields);
                const std::string text = Filler(length, static_cast<char>(in.id), IsMultiline(dialog, in.id));
                CHECK(SetText(dialog, in.id, text), "the text did not arrive whole");
                const std::vector<std::string> before = Snapshot(dialog, kTestFields);
                ClearTally();
                CHECK(Click(dialog, op.button), "the click got no answer");
                CHECK(Alive(), "Quorvex.exe ended");
                if (!Alive()) return;
                const std::string info = GetText(dialog, IDC_INFO);
                const std::vector<std::string> calls = TallyLines();
                if (length <= in.capacity - 1) {
                    if (g_tally) {
                        CHECK(calls.size() == 1, "%u driver calls", static_cast<unsigned>(calls.size()));
                        const std::vector<std::string> args = calls.empty() ? std::vector<std::string>() : Split(calls[0]);
                        CHECK(args.size() > static_cast<std::size_t>(in.argument) && args[0] == op.entry &&
                                  args[in.argument] == TallyText(text),
                              "the driver got %s", calls.empty() ? "nothing" : calls[0].c_str());
                        CHECK(info == Format(op.format, 0, std::string(op.entry) + "-ok"), "info box %s",
                              wt::Escape(info).c_str());
                    } else {
                        CHECK(IsResultLine(info, op.format), "info box %s", wt::Escape(info).c_str());
                    }
                    // What the driver's answer may change: the info box and the output field.
                    CheckUnchanged(dialog, kTestFields, before, op.outputField);
                } else {
                    CHECK(calls.empty(), "the driver was called: %s", calls.empty() ? "" : calls[0].c_str());
                    const std::string expected = Format(op.format, -1, Refusal(in.id, length, in.capacity - 1));
                    CHECK(info == expected, "info box %s, expected %s", wt::Escape(info).c_str(),
                          wt::Escape(expected).c_str());
                    CheckUnchanged(dialog, kTestFields, before, 0);
                }
            }
        }
    }
}

// 1 MB in every field at once and every button clicked: each operation that reads a field
// refuses the first one it reads, and the window keeps every text.
void TestWindowAllMegabyte(HWND dialog) {
    wt::SetCurrentTest("test_window_all_1mb");
    for (const Field& f : kTestFields)
        CHECK(SetText(dialog, f.id, Filler(kMegabyte, static_cast<char>(f.id), IsMultiline(dialog, f.id))),
              "field %d did not take 1 MB", f.id);
    CHECK(SetText(dialog, IDC_INFO, Filler(kMegabyte, 'i', true)), "the info box did not take 1 MB");
    struct Row {
        int button;
        const char* format;
        int firstField;  // 0: reads no field
    };
    const Row rows[] = {{IDC_BTN_HASH, kFormatA, IDC_PLAINTEXT},    {IDC_BTN_SIGN, kFormatB, IDC_PLAINTEXT},
                        {IDC_BTN_VERIFY, kFormatA, IDC_PLAINTEXT},  {IDC_BTN_ENCRYPT, kFormatA, IDC_PLAINTEXT},
                        {IDC_BTN_DECRYPT, kFormatA, IDC_CIPHERTEXT}};
    const std::size_t limits[] = {10239, 8191, 20479, 10239, 10239};
    for (std::size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        wt::Context where("button %d", rows[i].button);
        const std::vector<std::string> before = Snapshot(dialog, kTestFields);
        ClearTally();
        CHECK(Click(dialog, rows[i].button), "the click got no answer");
        CHECK(Alive(), "Quorvex.exe ended");
        if (!Alive()) return;
        CHECK(TallyLines().empty(), "the driver was called");
        const std::string expected = Format(rows[i].format, -1, Refusal(rows[i].firstField, kMegabyte, limits[i]));
        CHECK(GetText(dialog, IDC_INFO) == expected, "info box %s", wt::Escape(GetText(dialog, IDC_INFO)).c_str());
        CheckUnchanged(dialog, kTestFields, before, 0);
    }
    // Get certificate reads no field: it calls the driver, and the 1 MB texts stay.
    const std::vector<std::string> before = Snapshot(dialog, kTestFields);
    CHECK(Click(dialog, IDC_BTN_GETCERT), "the click got no answer");
    CHECK(Alive(), "Quorvex.exe ended");
    CHECK(IsSuccessLine(GetText(dialog, IDC_INFO), kFormatA), "info box %s",
          wt::Escape(GetText(dialog, IDC_INFO)).c_str());
    CheckUnchanged(dialog, kTestFields, before, IDC_ENCCERT);  // list 1003 is at code 11
}

void CardInitBoundaries(HWND dialog) {
    wt::SetCurrentTest("personalization_window_boundaries");
    const Operation ops[] = {
        {"reset PIN", IDC_CI_BTN_RESETPIN, "PKI_ReloadPIN", kFormatC, {{IDC_CI_ADMINPIN_R, 17, 2}}, 0},
        {"step one", IDC_CI_BTN_STEP1, "iWriteCA_HSM_Step1", kFormatC,
         {{IDC_CI_USERPIN_W, 17, 2}, {IDC_CI_ADMINPIN_W, 17, 1}}, IDC_CI_PUBKEY},
        {"step two", IDC_CI_BTN_STEP2, "iWriteCA_HSM_Step2", kFormatC,
         {{IDC_CI_NEWADMINPIN, 17, 5}, {IDC_CI_SIGNCERT, 2048, 1}, {IDC_CI_ENCKEY, 1024, 3},
          {IDC_CI_ENCCERT, 2048, 2}, {IDC_CI_OLDMK, 33, 6}, {IDC_CI_NEWMK, 33, 4}},
         0},
    };
    for (const Operation& op : ops) {
        for (const Input& in : op.inputs) {
            for (std::size_t length : Lengths(in.capacity)) {
                wt::Context where("%s, field %d with %u bytes", op.name, in.id, static_cast<unsigned>(length));
                ResetFields(dialog, kCardInitFields);
                const std::string text = Filler(length, static_cast<char>(in.id), IsMultiline(dialog, in.id));
                CHECK(SetText(dialog, in.id, text), "the text did not arrive whole");
                const std::vector<std::string> before = Snapshot(dialog, kCardInitFields);
                ClearTally();
                CHECK(Click(dialog, op.button), "the click got no answer");
                CHECK(Alive(), "Quorvex.exe ended");
                if (!Alive()) return;
                const std::string info = GetText(dialog, IDC_INFO);
                if (g_tally) {
                    const std::vector<std::string> calls = TallyLines();
                    CHECK(calls.size() == 1, "%u driver calls", static_cast<unsigned>(calls.size()));
                    const std::vector<std::string> args = calls.empty() ? std::vector<std::string>() : Split(calls[0]);
                    const std::string cut = text.substr(0, in.capacity - 1);
                    CHECK(args.size() > static_cast<std::size_t>(in.argument) && args[0] == op.entry &&
                              args[in.argument] == TallyText(cut),
                          "the driver got %s, expected argument %d %s", calls.empty() ? "nothing" : calls[0].c_str(),
                          in.argument, TallyText(cut).c_str());
                    CHECK(info == Format(op.format, 0, std::string(op.entry) + "-ok"), "info box %s",
                          wt::Escape(info).c_str());
                    CheckUnchanged(dialog, kCardInitFields, before, op.outputField);
                } else {
                    CHECK(IsResultLine(info, op.format), "info box %s", wt::Escape(info).c_str());
                    // A failed call changes nothing but the info box.
                    if (!IsSuccessLine(info, op.format)) CheckUnchanged(dialog, kCardInitFields, before, 0);
                }
            }
        }
    }
}

void CardInitAllMegabyte(HWND dialog) {
    wt::SetCurrentTest("personalization_window_all_1mb");
    for (const Field& f : kCardInitFields)
        CHECK(SetText(dialog, f.id, Filler(kMegabyte, static_cast<char>(f.id), IsMultiline(dialog, f.id))),
              "field %d did not take 1 MB", f.id);
    CHECK(SetText(dialog, IDC_INFO, Filler(kMegabyte, 'i', true)), "the info box did not take 1 MB");
    const int buttons[] = {IDC_CI_BTN_VERIFYPIN, IDC_CI_BTN_CHANGEPIN, IDC_CI_BTN_RESETPIN, IDC_CI_BTN_STEP1,
                           IDC_CI_BTN_STEP2};
    for (int button : buttons) {
        wt::Context where("button %d", button);
        ClearTally();
        CHECK(Click(dialog, button), "the click got no answer");
        CHECK(Alive(), "Quorvex.exe ended");
        if (!Alive()) return;
        const std::string info = GetText(dialog, IDC_INFO);
        CHECK(info.size() < 4096 && IsResultLine(info, kFormatC), "info box %s", wt::Escape(info).c_str());
        if (g_tally) {
            // Every text argument is a cut of at most its capacity - 1 bytes.
            const std::vector<std::string> calls = TallyLines();
            CHECK(calls.size() == 1, "%u driver calls", static_cast<unsigned>(calls.size()));
            for (const std::string& call : calls)
                for (const std::string& arg : Split(call))
                    if (arg[0] == 't') CHECK(std::atoi(arg.c_str() + 1) <= 2047, "argument %s", arg.c_str());
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || (std::strcmp(argv[1], "tally") != 0 && std::strcmp(argv[1], "virtual") != 0)) {
        std::printf("usage: rel_long_text_tests tally|virtual <Quorvex.exe>\n");
        return 2;
    }
    g_tally = std::strcmp(argv[1], "tally") == 0;
    char temp[MAX_PATH] = {}, file[MAX_PATH] = {};
    GetTempPathA(sizeof temp, temp);
    GetTempFileNameA(temp, "qvt", 0, file);
    g_log = file;
    SetEnvironmentVariableA("QUORVEX_TALLY_LOG", g_log.c_str());
    // The virtual card: a fresh image, and no PIN prompt (the PIN operations fail at once).
    GetTempFileNameA(temp, "qvc", 0, file);
    DeleteFileA(file);
    const std::string image = file;
    SetEnvironmentVariableA("QUORVEX_CARD_IMAGE", image.c_str());
    SetEnvironmentVariableA("QUORVEX_CARD_PROMPT", "never");

    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    std::string commandLine = std::string("\"") + argv[2] + "\"";
    if (!CreateProcessA(argv[2], &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
        std::printf("cannot start %s: error %lu\n0 passed, 1 failed\n", argv[2], GetLastError());
        return 1;
    }
    g_process = info.hProcess;
    g_processId = info.dwProcessId;
    wt::SetCurrentTest("start");
    HWND main = WaitForWindow(kTestCaption);
    CHECK(main != nullptr, "the test window did not appear");
    if (main) {
        TestWindowBoundaries(main);
        if (Alive()) TestWindowAllMegabyte(main);
        if (Alive()) {
            ResetFields(main, kTestFields);
            PostMessageA(GetDlgItem(main, IDC_BTN_CARDINIT), BM_CLICK, 0, 0);  // opens a modal window
            HWND cardInit = WaitForWindow(kCardInitCaption);
            wt::SetCurrentTest("personalization_window");
            CHECK(cardInit != nullptr, "the personalization window did not appear");
            if (cardInit) {
                CardInitBoundaries(cardInit);
                if (Alive()) CardInitAllMegabyte(cardInit);
                if (Alive()) PostMessageA(cardInit, WM_COMMAND, IDCANCEL, 0);
            }
        }
        wt::SetCurrentTest("end");
        CHECK(Alive(), "Quorvex.exe ended before it was closed");
        Sleep(200);
        PostMessageA(main, WM_CLOSE, 0, 0);
    }
    if (WaitForSingleObject(g_process, 20000) != WAIT_OBJECT_0) {
        CHECK(false, "Quorvex.exe did not end when its window was closed");
        TerminateProcess(g_process, 1);
    } else {
        DWORD code = 1;
        GetExitCodeProcess(g_process, &code);
        CHECK(code == 0, "exit code %lu", code);
    }
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    DeleteFileA(g_log.c_str());
    DeleteFileA(image.c_str());
    DeleteFileA((image + ".lock").c_str());
    std::printf("%d passed, %d failed\n", wt::Passed(), wt::Failed());
    return wt::Failed() == 0 ? 0 : 1;
}
