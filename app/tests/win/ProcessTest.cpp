// Quorvex.exe as a process, driven from outside: the copy beside the recording SSCardDriver.dll
// is started, its window is found by caption, its fields are read and a button is clicked by
// messages, and it is ended by each of the user's ways; the process must then exit with 0.
#include <windows.h>

#include <cstdio>
#include <string>

#include "Check.h"
#include "ProcessWindow.h"
#include "WindowChecks.h"
#include "resource.h"

using wt::Escape;

namespace {

constexpr DWORD kTimeoutMs = 15000;

// This program's directory (the uitest dir), with its final backslash.
std::string OwnDirectory() {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string dir(path);
    dir.resize(dir.find_last_of("\\/") + 1);
    return dir;
}

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// The test window of process `pid`, once it is shown.
HWND WaitForWindow(DWORD pid) {
    return qvx::test::WaitForProcessWindow(
        pid, [](HWND window) { return qvx::test::HasCaption(window, L"非对称认证应用接口测试"); }, kTimeoutMs);
}

// Another process's field text: WM_GETTEXT is marshalled, GetWindowText would not ask the field.
std::string RemoteText(HWND control) {
    DWORD_PTR length = 0;
    SendMessageTimeoutA(control, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, kTimeoutMs, &length);
    std::string text(length + 1, '\0');
    DWORD_PTR got = 0;
    SendMessageTimeoutA(control, WM_GETTEXT, length + 1, reinterpret_cast<LPARAM>(&text[0]), SMTO_ABORTIFHUNG, kTimeoutMs,
                        &got);
    text.resize(got);
    return text;
}

LRESULT Remote(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    DWORD_PTR result = 0;
    SendMessageTimeoutA(window, message, wParam, lParam, SMTO_ABORTIFHUNG, kTimeoutMs, &result);
    return static_cast<LRESULT>(result);
}

}  // namespace

void Test_process() {
    // The copy beside the recording driver, and the program as built beside the virtual card's
    // SSCardDriver.dll (bin/, a sibling of this directory), when that library is built.
    const std::string recorded = OwnDirectory() + "Quorvex.exe";
    const std::string shipped = OwnDirectory() + "..\\bin\\Quorvex.exe";
    const bool haveShipped = Exists(OwnDirectory() + "..\\bin\\SSCardDriver.dll");
    CHECK(Exists(recorded), "%s is missing", recorded.c_str());
    if (!haveShipped) std::printf("note: no SSCardDriver.dll in bin/ yet; the shipped program is not started\n");

    enum class End { CloseCommand, Escape, Enter };
    const struct {
        const char* name;
        const std::string& program;
        End end;
        bool operate;  // also click HASH计算 and read the recording driver's answer
    } cases[] = {
        {"close command", recorded, End::CloseCommand, true},
        {"Esc on list 1003", recorded, End::Escape, false},
        {"Enter on list 1003", recorded, End::Enter, false},
        {"bin/ program, close command", shipped, End::CloseCommand, false},
    };
    for (const auto& c : cases) {
        wt::Context where("%s", c.name);
        if (&c.program == &shipped && !haveShipped) continue;
        const std::string& program = c.program;
        STARTUPINFOA startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process = {};
        std::string commandLine = "\"" + program + "\"";
        const BOOL started = CreateProcessA(program.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr,
                                            nullptr, &startup, &process);
        CHECK(started, "CreateProcess(%s) failed: %lu", program.c_str(), GetLastError());
        if (!started) return;

        HWND window = WaitForWindow(process.dwProcessId);
        CHECK(window != nullptr, "no window \"非对称认证应用接口测试\" of process %lu", process.dwProcessId);
        if (window) {
            CHECK(wt::TextA(window) == "非对称认证应用接口测试", "caption bytes \"%s\"", Escape(wt::TextA(window)).c_str());
            RECT rect;
            GetWindowRect(window, &rect);
            CHECK(rect.left == 0 && rect.top == 0, "the window opened at (%ld,%ld)", rect.left, rect.top);
            HWND list = GetDlgItem(window, IDC_CERTTYPE);
            CHECK(Remote(list, CB_GETCOUNT, 0, 0) == 4, "list 1003 has %ld items", static_cast<long>(Remote(list, CB_GETCOUNT, 0, 0)));
            CHECK(Remote(list, CB_GETCURSEL, 0, 0) == 0, "list 1003 selection %ld", static_cast<long>(Remote(list, CB_GETCURSEL, 0, 0)));
            const std::string plain = RemoteText(GetDlgItem(window, IDC_PLAINTEXT));
            CHECK(plain == "0123456789ABCDEF", "field 1006 \"%s\"", Escape(plain).c_str());
            CHECK(RemoteText(GetDlgItem(window, IDC_ENCCERT)).size() == 736, "field 1004 holds %u bytes",
                  static_cast<unsigned>(RemoteText(GetDlgItem(window, IDC_ENCCERT)).size()));
            CHECK(RemoteText(GetDlgItem(window, IDC_INFO)).empty(), "the info box is not empty");

            if (c.operate) {
                // The recording driver beside the program answers 0 and "<entry point>-ok".
                HWND hash = GetDlgItem(window, IDC_BTN_HASH);
                Remote(window, WM_COMMAND, MAKEWPARAM(IDC_BTN_HASH, BN_CLICKED), reinterpret_cast<LPARAM>(hash));
                const std::string info = RemoteText(GetDlgItem(window, IDC_INFO));
                CHECK(info == "返回值:[0],提示信息:[PKI_HashData-ok]\r\n", "info box \"%s\"", Escape(info).c_str());
                const std::string out = RemoteText(GetDlgItem(window, IDC_CIPHERTEXT));
                CHECK(out == "PKI_HashData-ok", "field 1007 \"%s\"", Escape(out).c_str());
            }

            switch (c.end) {
            case End::CloseCommand:
                PostMessageA(window, WM_SYSCOMMAND, SC_CLOSE, 0);
                break;
            case End::Escape:
                PostMessageA(list, WM_KEYDOWN, VK_ESCAPE, 0x00010001);
                break;
            case End::Enter:
                PostMessageA(list, WM_KEYDOWN, VK_RETURN, 0x001C0001);
                break;
            }
        }
        const DWORD waited = WaitForSingleObject(process.hProcess, kTimeoutMs);
        CHECK(waited == WAIT_OBJECT_0, "the process did not end");
        if (waited != WAIT_OBJECT_0) TerminateProcess(process.hProcess, 99);
        DWORD code = 0;
        GetExitCodeProcess(process.hProcess, &code);
        CHECK(waited != WAIT_OBJECT_0 || code == 0, "exit code %lu", code);
        CHECK(!window || !IsWindow(window), "the window outlived its process");
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
}
