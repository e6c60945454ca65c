// What a tester feels, under Wine, through the real window classes and whatever SSCardDriver.dll
// lies beside this program (the virtual card in bench/run.sh):
//   quorvex_bench_ui ops [rounds]        each operation's click -> result line (handler and
//                                        repaint), the first click apart, then the median of
//                                        the rounds; the PIN is verified first
//   quorvex_bench_ui wholeread [rounds]  forms::Form::WholeRead of 1 KB to 2 MB field texts on
//                                        the test window's plaintext field (all refused by its
//                                        10240-byte buffer: the read comes before the refusal)
// The card comes from QUORVEX_CARD_IMAGE, QUORVEX_CARD_PROMPT and QUORVEX_CARD_PIN, which the
// driver reads from the environment this program was started with.
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ByteString.h"
#include "CQuorvexDlg.h"
#include "CardInit.h"
#include "Form.h"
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

// One click as the user makes it reach the window: the button's BN_CLICKED, handled to the end,
// then the repaint of what the handler wrote.
double Click(HWND dlg, int button) {
    const double t0 = bench::NowMs();
    SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dlg, button)));
    RedrawWindow(dlg, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
    return bench::NowMs() - t0;
}

void PumpMessages() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

struct Op {
    Op(const char* n, HWND* w, int l, int i, int b, double g) : name(n), window(w), list(l), index(i), button(b), goalMs(g) {}
    const char* name;
    HWND* window;
    int list;  // list to set before the click, or 0
    int index;
    int button;
    double goalMs;
    std::vector<double> samples;
    double first = -1;
    int failures = 0;
    std::string lastFailure;
};

void Report(const std::vector<Op>& ops) {
    std::printf("| operation | first click ms | median ms | p90 ms | goal | result |\n");
    std::printf("|---|---|---|---|---|---|\n");
    for (const Op& op : ops) {
        const double med = bench::Median(op.samples);
        const bool ok = op.failures == 0;
        std::printf("| %s | %.2f | %.2f | %.2f | <= %.0f ms | %s |\n", op.name, op.first, med,
                    bench::Quantile(op.samples, 0.9), op.goalMs,
                    !ok ? "FAILED" : med <= op.goalMs ? "met" : "missed");
    }
    for (const Op& op : ops)
        if (op.failures) std::printf("%s failed %d times; last: %s\n", op.name, op.failures, op.lastFailure.c_str());
}

int RunOps(int rounds) {
    char image[MAX_PATH] = {}, prompt[64] = {};
    GetEnvironmentVariableA("QUORVEX_CARD_IMAGE", image, sizeof image);
    GetEnvironmentVariableA("QUORVEX_CARD_PROMPT", prompt, sizeof prompt);
    if (!image[0]) std::printf("note: QUORVEX_CARD_IMAGE is not set; the driver uses its default card\n");

    CQuorvexDlg test;
    CCardInit init;
    if (!test.Create() || !init.Create()) {
        std::printf("cannot create the windows\n");
        return 1;
    }
    HWND testWnd = test.GetSafeHwnd(), initWnd = init.GetSafeHwnd();
    ShowWindow(testWnd, SW_SHOWNA);
    ShowWindow(initWnd, SW_SHOWNA);
    PumpMessages();

    // The order a tester works in: PIN first, then certificates into the fields, then the
    // operations that read them; change and reset end the verification, so verify comes last.
    std::vector<Op> ops = {
        {"verify PIN (1029)", &initWnd, 0, 0, IDC_CI_BTN_VERIFYPIN, 10},
        {"get certificate, encryption (1010)", &testWnd, IDC_CERTTYPE, 0, IDC_BTN_GETCERT, 7},
        {"get certificate, signature (1010)", &testWnd, IDC_CERTTYPE, 1, IDC_BTN_GETCERT, 7},
        {"hash (1011)", &testWnd, 0, 0, IDC_BTN_HASH, 7},
        {"sign (1012)", &testWnd, 0, 0, IDC_BTN_SIGN, 7},
        {"verify (1013)", &testWnd, 0, 0, IDC_BTN_VERIFY, 7},
        {"encrypt (1014)", &testWnd, 0, 0, IDC_BTN_ENCRYPT, 7},
        {"decrypt (1015)", &testWnd, 0, 0, IDC_BTN_DECRYPT, 7},
        {"get public key, mode 0 (1020)", &initWnd, IDC_CI_PKMODE, 0, IDC_CI_BTN_GETPUBKEY, 10},
        {"change PIN (1025)", &initWnd, 0, 0, IDC_CI_BTN_CHANGEPIN, 10},
        {"reset PIN (1030)", &initWnd, 0, 0, IDC_CI_BTN_RESETPIN, 10},
        {"verify PIN again (1029)", &initWnd, 0, 0, IDC_CI_BTN_VERIFYPIN, 10},
    };
    for (int round = 0; round <= rounds; ++round) {
        for (Op& op : ops) {
            HWND wnd = *op.window;
            if (op.list) SelectItem(wnd, op.list, op.index);
            const double ms = Click(wnd, op.button);
            const std::string line = FieldText(wnd, IDC_INFO);
            if (!ResultIsZero(line)) {
                ++op.failures;
                op.lastFailure = line;
            }
            if (round == 0)
                op.first = ms;
            else
                op.samples.push_back(ms);
            PumpMessages();
        }
    }
    std::printf("click -> result line under Wine, %d rounds after a first one (prompt=%s)\n\n", rounds,
                prompt[0] ? prompt : "(unset)");
    Report(ops);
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
    const forms::Form form(wnd);
    struct Size {
        const char* name;
        std::size_t bytes;
        std::string text;
        std::vector<double> samples;
    };
    std::vector<Size> sizes = {{"1 KB", 1024, {}, {}},
                               {"64 KB", 64 * 1024, {}, {}},
                               {"1 MB", 1024 * 1024, {}, {}},
                               {"2 MB", 2 * 1024 * 1024, {}, {}}};
    for (Size& s : sizes) s.text = FieldTextOf(s.bytes);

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
            if (round > 0) s.samples.push_back(ms);
        }
    }
    std::printf("forms::Form::WholeRead of field 1006 under Wine, median of %d rounds\n\n", rounds);
    std::printf("| text | median ms | MB/s |\n|---|---|---|\n");
    for (const Size& s : sizes) {
        const double med = bench::Median(s.samples);
        std::printf("| %s | %.3f | %.0f |\n", s.name, med, med > 0 ? s.bytes / 1048576.0 / (med / 1000.0) : 0.0);
    }
    const double ratio = bench::Median(sizes[3].samples) / bench::Median(sizes[2].samples);
    std::printf("\n2 MB / 1 MB: %.2fx (goal <= 2.2x: %s)\n", ratio, ratio <= 2.2 ? "met" : "missed");
    if (!lengthsOk) std::printf("a read did not give the whole text back\n");
    test.DestroyWindow();
    return lengthsOk ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_WIN95_CLASSES};
    InitCommonControlsEx(&icc);
    const char* mode = argc > 1 ? argv[1] : "";
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 0;
    if (std::strcmp(mode, "ops") == 0) return RunOps(rounds > 0 ? rounds : 30);
    if (std::strcmp(mode, "wholeread") == 0) return RunWholeRead(rounds > 0 ? rounds : 15);
    std::printf("usage: quorvex_bench_ui ops|wholeread [rounds]\n");
    return 2;
}
