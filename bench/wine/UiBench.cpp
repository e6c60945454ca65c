// What a tester feels, under Wine, through the real window classes and whatever SSCardDriver.dll
// lies beside this program (the virtual card in bench/run.sh):
//   quorvex_bench_ui ops [rounds]        each operation's click -> result line (handler and
//                                        repaint), the first click apart, then the median of
//                                        the rounds; the PIN is verified first
//   quorvex_bench_ui textwrite [rounds]  writing a certificate and a hash into multi-line fields
//   quorvex_bench_ui init [rounds]       opening the test window in-process against a bare dialog
//   quorvex_bench_ui wholeread [rounds]  forms::Form::WholeRead of 1 KB to 2 MB field texts on
//                                        the test window's plaintext field (all refused by its
//                                        10240-byte buffer: the read comes before the refusal)
// The card comes from QUORVEX_CARD_IMAGE, QUORVEX_CARD_PROMPT, QUORVEX_CARD_PIN and
// QUORVEX_CARD_NEW_PIN, which the driver reads from the environment this program started with.
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ByteString.h"
#include "CardInit.h"
#include "Form.h"
#include "QuorvexDlg.h"
#include "SSCardDriver.h"
#include "Timing.h"
#include "resource.h"

namespace {

std::string FieldText(HWND dlg, int id) {
    HWND field = GetDlgItem(dlg, id);
    const int n = GetWindowTextLengthA(field);
    std::string s(static_cast<std::size_t>(n) + 1, '\0');
    GetWindowTextA(field, &s[0], n + 1);
    s.resize(std::strlen(s.c_str()));
    return s;
}

// A result line reports success when the bracket after 返回值 and its separator holds 0.
bool ResultIsZero(const std::string& line) {
    const std::string head = "返回值";
    return line.compare(0, head.size(), head) == 0 && line.compare(head.size() + 1, 3, "[0]") == 0;
}

void SelectItem(HWND dlg, int list, int index) { SendDlgItemMessageA(dlg, list, CB_SETCURSEL, index, 0); }

struct ClickTime {
    double handler;  // BN_CLICKED handled to the end: driver call and field writes
    double total;    // and then the repaint of what it wrote
};

// One click as the user makes it reach the window: the button's BN_CLICKED, handled to the end,
// then the repaint of what the handler wrote.
ClickTime Click(HWND dlg, int button) {
    const double t0 = bench::NowMs();
    SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dlg, button)));
    const double t1 = bench::NowMs();
    RedrawWindow(dlg, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
    return {t1 - t0, bench::NowMs() - t0};
}

// The console takes UTF-8; the windows' texts are GBK.
std::string ToUtf8(const std::string& gbk) {
    const int n = MultiByteToWideChar(936, 0, gbk.c_str(), static_cast<int>(gbk.size()), nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(936, 0, gbk.c_str(), static_cast<int>(gbk.size()), &w[0], n);
    const int m = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), n, nullptr, 0, nullptr, nullptr);
    std::string u(static_cast<std::size_t>(m), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.c_str(), n, &u[0], m, nullptr, nullptr);
    return u;
}

// Collects an edit control's text: the callback of EditTexts. A named CALLBACK function, since
// on i686 a lambda converts only to a pointer of the C calling convention.
BOOL CALLBACK AddEditText(HWND h, LPARAM p) {
    char cls[16] = {};
    GetClassNameA(h, cls, sizeof cls);
    if (lstrcmpiA(cls, "Edit") == 0) {
        const int n = GetWindowTextLengthA(h);
        std::string t(static_cast<std::size_t>(n) + 1, '\0');
        GetWindowTextA(h, &t[0], n + 1);
        t.resize(static_cast<std::size_t>(n));
        reinterpret_cast<std::vector<std::pair<HWND, std::string>>*>(p)->emplace_back(h, t);
    }
    return TRUE;
}

// The texts of a window's edit controls, in their order.
std::vector<std::pair<HWND, std::string>> EditTexts(HWND wnd) {
    std::vector<std::pair<HWND, std::string>> out;
    EnumChildWindows(wnd, AddEditText, reinterpret_cast<LPARAM>(&out));
    return out;
}

// The texts a click writes into the window's edit controls, as WM_SETTEXT reaches them: every
// edit control is subclassed once, and while a log is set each text write is recorded.
std::vector<std::pair<HWND, std::string>>* g_writeLog = nullptr;
std::map<HWND, WNDPROC> g_editProcs;

LRESULT CALLBACK RecordingEditProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_SETTEXT && g_writeLog) g_writeLog->emplace_back(h, l ? reinterpret_cast<const char*>(l) : "");
    return CallWindowProcA(g_editProcs[h], h, m, w, l);
}

void RecordTextWrites(HWND wnd) {
    for (const auto& field : EditTexts(wnd)) {
        if (g_editProcs.count(field.first)) continue;
        g_editProcs[field.first] = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrA(field.first, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(RecordingEditProc)));
    }
}

// What the click's text writes cost the platform alone: each write made again on the same
// control, from the text it had before that write, and repainted; the window is left as the
// click left it.
double TextWritesMs(const std::vector<std::pair<HWND, std::string>>& before,
                    const std::vector<std::pair<HWND, std::string>>& writes) {
    std::map<HWND, std::string> text(before.begin(), before.end());
    double total = 0;
    for (const auto& w : writes) {
        SetWindowTextA(w.first, text[w.first].c_str());
        UpdateWindow(w.first);
        const double t0 = bench::NowMs();
        SetWindowTextA(w.first, w.second.c_str());
        UpdateWindow(w.first);
        total += bench::NowMs() - t0;
        text[w.first] = w.second;
    }
    return total;
}

void PumpMessages() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

// The entry point called straight from here with the texts the handler would read: the
// driver's own share of a click. The texts are read first; only the returned call is timed.
using Call = std::function<std::int32_t(char* msg)>;
using DirectCall = std::function<Call(HWND wnd)>;

struct Op {
    Op(const char* n, HWND* w, int l, int i, int b, DirectCall d)
        : name(n), window(w), list(l), index(i), button(b), direct(std::move(d)) {}
    const char* name;
    HWND* window;
    int list;  // list to set before the click, or 0
    int index;
    int button;
    DirectCall direct;
    std::vector<double> samples;   // click -> repainted
    std::vector<double> handler;   // click -> handler done
    std::vector<double> driver;    // the entry point alone
    std::vector<double> writes;    // the platform's own writes of the texts the click wrote
    double cpuMs = 0;              // this thread's CPU time over all rounds
    double first = -1;
    int failures = 0;
    std::string lastFailure;
};

double ThreadCpuMs() {
    FILETIME created, exited, kernel, user;
    if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user)) return 0;
    auto ms = [](const FILETIME& f) {
        return static_cast<double>((static_cast<unsigned long long>(f.dwHighDateTime) << 32) | f.dwLowDateTime) / 1e4;
    };
    return ms(kernel) + ms(user);
}

// A click's cost over its floor: the platform's own writes of the texts the click wrote (an edit
// control's text write is 4-13 ms under Wine, which no handler can go below).
void Report(const std::vector<Op>& ops, int rounds) {
    (void)rounds;
    std::printf("| operation | first click ms | median ms | min ms | p90 ms | handler ms | text writes ms | over the writes ms | driver alone ms | CPU ms | result |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|\n");
    for (const Op& op : ops) {
        const double med = bench::Median(op.samples), floor = bench::Median(op.writes);
        std::printf("| %s | %.1f | %.1f | %.1f | %.1f | %.1f | %.1f | %+.1f | %.1f | %.1f | %s |\n", op.name, op.first, med,
                    bench::Quantile(op.samples, 0), bench::Quantile(op.samples, 0.9), bench::Median(op.handler), floor,
                    med - floor, bench::Median(op.driver), op.cpuMs / rounds, op.failures ? "FAILED" : "ok");
    }
    for (const Op& op : ops)
        if (op.failures)
            std::printf("%s failed %d times; last: %s\n", op.name, op.failures, ToUtf8(op.lastFailure).c_str());
}

int RunOps(int rounds) {
    char image[MAX_PATH] = {}, prompt[64] = {};
    GetEnvironmentVariableA("QUORVEX_CARD_IMAGE", image, sizeof image);
    GetEnvironmentVariableA("QUORVEX_CARD_PROMPT", prompt, sizeof prompt);
    if (!image[0]) std::printf("note: QUORVEX_CARD_IMAGE is not set; the driver uses its default card\n");

    CQuorvexDlg test;
    CCardInit init;
    const bool created = test.Create() && init.Create();
    if (!created) {
        std::printf("cannot create the %s window (error %lu)\n", test.GetSafeHwnd() ? "personalization" : "test",
                    GetLastError());
        return 1;
    }
    HWND testWnd = test.GetSafeHwnd(), initWnd = init.GetSafeHwnd();
    ShowWindow(testWnd, SW_SHOWNA);
    ShowWindow(initWnd, SW_SHOWNA);
    PumpMessages();

    // The order a tester works in: PIN first, then certificates into the fields, then the
    // operations that read them; change and reset end the verification, so verify comes last.
    // The direct calls use the codes of the list positions set here (1 = social security).
    std::vector<Op> ops = {
        {"verify PIN (1029)", &initWnd, 0, 0, IDC_CI_BTN_VERIFYPIN,
         [](HWND) -> Call { return [](char* m) { return PKI_VerifyPIN(1, m); }; }},
        {"get certificate, encryption (1010)", &testWnd, IDC_CERTTYPE, 0, IDC_BTN_GETCERT,
         [](HWND) -> Call { return [](char* m) { return PKI_GetCert(11, m); }; }},
        {"get certificate, signature (1010)", &testWnd, IDC_CERTTYPE, 1, IDC_BTN_GETCERT,
         [](HWND) -> Call { return [](char* m) { return PKI_GetCert(12, m); }; }},
        {"hash (1011)", &testWnd, 0, 0, IDC_BTN_HASH,
         [](HWND w) -> Call {
             std::string data = FieldText(w, IDC_PLAINTEXT);
             return [data](char* m) { return PKI_HashData(data.c_str(), m); };
         }},
        {"sign (1012)", &testWnd, 0, 0, IDC_BTN_SIGN,
         [](HWND w) -> Call {
             std::string data = FieldText(w, IDC_PLAINTEXT);
             return [data](char* m) { return PKI_SignData(12, data.c_str(), m); };
         }},
        {"verify (1013)", &testWnd, 0, 0, IDC_BTN_VERIFY,
         [](HWND w) -> Call {
             std::string cert = FieldText(w, IDC_SIGNCERT), data = FieldText(w, IDC_PLAINTEXT),
                         sig = FieldText(w, IDC_CIPHERTEXT);
             return [cert, data, sig](char* m) { return PKI_VerifySign(cert.c_str(), data.c_str(), sig.c_str(), m); };
         }},
        {"encrypt (1014)", &testWnd, 0, 0, IDC_BTN_ENCRYPT,
         [](HWND w) -> Call {
             std::string cert = FieldText(w, IDC_ENCCERT), data = FieldText(w, IDC_PLAINTEXT);
             return [cert, data](char* m) { return PKI_DataEncryption(cert.c_str(), data.c_str(), m); };
         }},
        {"decrypt (1015)", &testWnd, 0, 0, IDC_BTN_DECRYPT,
         [](HWND w) -> Call {
             std::string ct = FieldText(w, IDC_CIPHERTEXT);
             return [ct](char* m) { return PKI_DataDecryption(11, ct.c_str(), m); };
         }},
        {"get public key, mode 0 (1020)", &initWnd, IDC_CI_PKMODE, 0, IDC_CI_BTN_GETPUBKEY,
         [](HWND w) -> Call {
             std::string pin = FieldText(w, IDC_CI_USERPIN);
             return [pin](char* m) { return PKI_GetPublicKey(pin.c_str(), 0, m); };
         }},
        {"change PIN (1025)", &initWnd, 0, 0, IDC_CI_BTN_CHANGEPIN,
         [](HWND) -> Call { return [](char* m) { return PKI_ChangePIN(1, m); }; }},
        {"reset PIN (1030)", &initWnd, 0, 0, IDC_CI_BTN_RESETPIN,
         [](HWND w) -> Call {
             std::string admin = FieldText(w, IDC_CI_ADMINPIN_R);
             return [admin](char* m) { return PKI_ReloadPIN(1, admin.c_str(), m); };
         }},
        {"verify PIN again (1029)", &initWnd, 0, 0, IDC_CI_BTN_VERIFYPIN,
         [](HWND) -> Call { return [](char* m) { return PKI_VerifyPIN(1, m); }; }},
    };
    for (int round = 0; round <= rounds; ++round) {
        for (Op& op : ops) {
            HWND wnd = *op.window;
            if (op.list) SelectItem(wnd, op.list, op.index);
            RecordTextWrites(wnd);
            const auto textsBefore = EditTexts(wnd);
            std::vector<std::pair<HWND, std::string>> writes;
            g_writeLog = &writes;
            const double cpu0 = ThreadCpuMs();
            const ClickTime t = Click(wnd, op.button);
            const double cpu = ThreadCpuMs() - cpu0;
            g_writeLog = nullptr;
            const std::string line = FieldText(wnd, IDC_INFO);
            if (!ResultIsZero(line)) {
                ++op.failures;
                op.lastFailure = line;
            }
            if (round == 0) {
                op.first = t.total;
            } else {
                op.samples.push_back(t.total);
                op.handler.push_back(t.handler);
                op.cpuMs += cpu;
            }
            PumpMessages();
            if (round > 0) op.writes.push_back(TextWritesMs(textsBefore, writes));
            PumpMessages();
            // The same call again straight from here, on the fields as the click left them
            // (the verify and decrypt inputs are unchanged by their own clicks).
            if (round > 0 && op.direct) {
                static char msg[10240];
                std::memset(msg, 0, sizeof msg);
                const Call call = op.direct(wnd);
                const double d0 = bench::NowMs();
                const std::int32_t code = call(msg);
                op.driver.push_back(bench::NowMs() - d0);
                if (code != 0) {
                    ++op.failures;
                    op.lastFailure = "direct call: " + std::to_string(code) + " " + msg;
                }
            }
        }
    }
    std::printf("click -> result line under Wine, %d rounds after a first one (prompt=%s)\n\n", rounds,
                prompt[0] ? prompt : "(unset)");
    Report(ops, rounds);
    init.DestroyWindow();
    test.DestroyWindow();
    for (const Op& op : ops)
        if (op.failures) return 1;
    return 0;
}

// A GBK field text of exactly `bytes` bytes: ASCII and double-byte characters mixed, lines
// of 64 bytes as a pasted certificate or data text would have.
std::string FieldTextOf(std::size_t bytes) {
    static const std::string kUnit = "0123456789ABCDEF签名数据验签加密解密\r\n";
    std::string s;
    while (s.size() + kUnit.size() <= bytes) s += kUnit;
    while (s.size() < bytes) s += 'x';
    return s;
}

int RunWholeRead(int rounds) {
    CQuorvexDlg test;
    if (!test.Create()) {
        std::printf("cannot create the test window\n");
        return 1;
    }
    HWND wnd = test.GetSafeHwnd();
    HWND field = GetDlgItem(wnd, IDC_PLAINTEXT);
    const forms::Form form(wnd, IDC_INFO);
    struct Size {
        const char* name;
        std::size_t bytes;
        std::string text;
        std::vector<double> samples;
        std::vector<double> raw;  // the two Win32 calls alone, into a ready buffer
    };
    std::vector<Size> sizes = {{"1 KB", 1024, {}, {}, {}},
                               {"64 KB", 64 * 1024, {}, {}, {}},
                               {"1 MB", 1024 * 1024, {}, {}, {}},
                               {"2 MB", 2 * 1024 * 1024, {}, {}, {}}};
    for (Size& s : sizes) s.text = FieldTextOf(s.bytes);
    std::vector<char> ready(sizes.back().bytes + 1);
    std::vector<double> ratios;  // 2 MB / 1 MB within one round

    static char buffer[10240];  // the hash operation's data buffer
    bool lengthsOk = true;
    for (int round = 0; round <= rounds; ++round) {
        for (Size& s : sizes) {
            SetDlgItemTextA(wnd, IDC_PLAINTEXT, s.text.c_str());
            std::memset(buffer, 0, sizeof buffer);
            CByteString scratch;
            const double t0 = bench::NowMs();
            const bool fits = form.WholeRead(IDC_PLAINTEXT, scratch, buffer, sizeof buffer);
            const double ms = bench::NowMs() - t0;
            if (scratch.GetLength() != s.bytes || fits != (s.bytes < sizeof buffer)) lengthsOk = false;
            const double r0 = bench::NowMs();
            const int length = GetWindowTextLengthA(field);
            GetWindowTextA(field, ready.data(), length + 1);
            const double raw = bench::NowMs() - r0;
            if (round > 0) {
                s.samples.push_back(ms);
                s.raw.push_back(raw);
            }
        }
        if (round > 0) ratios.push_back(sizes[3].samples.back() / sizes[2].samples.back());
    }
    std::printf("forms::Form::WholeRead of field 1006 under Wine, median of %d rounds\n\n", rounds);
    std::printf("| text | median ms | MB/s | GetWindowTextLengthA + GetWindowTextA alone, median ms |\n|---|---|---|---|\n");
    for (const Size& s : sizes) {
        const double med = bench::Median(s.samples);
        std::printf("| %s | %.3f | %.0f | %.3f |\n", s.name, med, med > 0 ? s.bytes / 1048576.0 / (med / 1000.0) : 0.0,
                    bench::Median(s.raw));
    }
    const double ratio = bench::Median(ratios);
    std::printf("\n2 MB / 1 MB: %.2fx median of the rounds' ratios, %.2fx ratio of medians (goal <= 2.2x: %s)\n",
                ratio, bench::Median(sizes[3].samples) / bench::Median(sizes[2].samples), ratio <= 2.2 ? "met" : "missed");
    if (!lengthsOk) std::printf("a read did not give the whole text back\n");
    test.DestroyWindow();
    return lengthsOk ? 0 : 1;
}

INT_PTR CALLBACK PlainProc(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG; }

// What writing a text into a multi-line field costs, the driver left out: the signature
// certificate as get certificate leaves it (one line of base64), the same text in lines of 64
// characters, and a hash, each followed by its repaint; in the test window and, as the
// baseline, in template 102 run by a dialog procedure that does nothing.
int RunTextWrite(int rounds) {
    CQuorvexDlg test;
    if (!test.Create()) {
        std::printf("cannot create the test window (error %lu)\n", GetLastError());
        return 1;
    }
    HWND plain = CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_QUORVEX_DIALOG), nullptr,
                                    PlainProc, 0);
    HWND windows[2] = {plain, test.GetSafeHwnd()};
    for (HWND w : windows) ShowWindow(w, SW_SHOWNA);
    PumpMessages();
    char cert[kGetCertMsgCap] = {};
    if (PKI_GetCert(12, cert) != 0) {
        std::printf("get certificate failed: %s\n", ToUtf8(cert).c_str());
        return 1;
    }
    const std::string oneLine = cert;
    std::string lines;
    for (std::size_t i = 0; i < oneLine.size(); i += 64) lines += oneLine.substr(i, 64) + "\r\n";
    const std::string hash(64, 'A');
    struct Case {
        const char* name;
        int field;
        const std::string* text;
        std::vector<double> samples[2];  // per window: write and repaint
        std::vector<double> write[2];    // SetDlgItemTextA alone
    };
    std::vector<Case> cases = {{"certificate, one line, into 1005", IDC_SIGNCERT, &oneLine, {}, {}},
                               {"certificate, 64-character lines, into 1005", IDC_SIGNCERT, &lines, {}, {}},
                               {"64 hex digits (a hash) into 1007", IDC_CIPHERTEXT, &hash, {}, {}}};
    for (int round = 0; round <= rounds; ++round) {
        for (Case& c : cases) {
            for (int w = 0; w < 2; ++w) {
                HWND wnd = windows[(w + round) % 2];  // alternate which window goes first
                const int slot = wnd == plain ? 0 : 1;
                SetDlgItemTextA(wnd, c.field, "");
                RedrawWindow(wnd, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
                const double t0 = bench::NowMs();
                SetDlgItemTextA(wnd, c.field, c.text->c_str());
                const double t1 = bench::NowMs();
                RedrawWindow(wnd, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
                if (round > 0) {
                    c.samples[slot].push_back(bench::NowMs() - t0);
                    c.write[slot].push_back(t1 - t0);
                }
            }
        }
    }
    std::printf("text write and repaint of a multi-line field under Wine, median of %d rounds (certificate: %zu bytes)\n\n",
                rounds, oneLine.size());
    std::printf("| text | window | median ms | min ms | text write alone, median ms |\n|---|---|---|---|---|\n");
    for (const Case& c : cases)
        for (int slot = 0; slot < 2; ++slot)
            std::printf("| %s | %s | %.1f | %.1f | %.1f |\n", c.name, slot ? "CQuorvexDlg" : "bare template 102",
                        bench::Median(c.samples[slot]), bench::Quantile(c.samples[slot], 0), bench::Median(c.write[slot]));
    DestroyWindow(plain);
    test.DestroyWindow();
    return 0;
}

// Opening the test window in this process: CQuorvexDlg (lists, default texts, icon, system
// menu) against template 102 with a dialog procedure that does nothing, both shown and painted.
int RunInit(int rounds) {
    std::vector<double> plain, real;
    for (int round = 0; round <= rounds; ++round) {
        double t0 = bench::NowMs();
        HWND wnd = CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_QUORVEX_DIALOG), nullptr,
                                      PlainProc, 0);
        ShowWindow(wnd, SW_SHOWNA);
        RedrawWindow(wnd, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
        if (round > 0) plain.push_back(bench::NowMs() - t0);
        DestroyWindow(wnd);
        PumpMessages();

        CQuorvexDlg test;
        t0 = bench::NowMs();
        if (!test.Create()) {
            std::printf("cannot create the test window (error %lu)\n", GetLastError());
            return 1;
        }
        ShowWindow(test.GetSafeHwnd(), SW_SHOWNA);
        RedrawWindow(test.GetSafeHwnd(), nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
        if (round > 0) real.push_back(bench::NowMs() - t0);
        test.DestroyWindow();
        PumpMessages();
    }
    std::printf("opening template 102 in-process under Wine, median of %d alternating rounds\n\n", rounds);
    std::printf("| window | median ms | min ms |\n|---|---|---|\n");
    std::printf("| template 102, empty dialog procedure | %.1f | %.1f |\n", bench::Median(plain), bench::Quantile(plain, 0));
    std::printf("| CQuorvexDlg | %.1f | %.1f |\n", bench::Median(real), bench::Quantile(real, 0));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_WIN95_CLASSES};
    InitCommonControlsEx(&icc);
    const char* mode = argc > 1 ? argv[1] : "";
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 0;
    if (std::strcmp(mode, "ops") == 0) return RunOps(rounds > 0 ? rounds : 30);
    if (std::strcmp(mode, "wholeread") == 0) return RunWholeRead(rounds > 0 ? rounds : 15);
    if (std::strcmp(mode, "textwrite") == 0) return RunTextWrite(rounds > 0 ? rounds : 15);
    if (std::strcmp(mode, "init") == 0) return RunInit(rounds > 0 ? rounds : 15);
    std::printf("usage: quorvex_bench_ui ops|wholeread|textwrite|init [rounds]\n");
    return 2;
}
