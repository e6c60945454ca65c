// Starts a shipped Quorvex.exe the way a tester does and checks that its test window appears:
//   qvx-start-window <Quorvex.exe or a shortcut .lnk to it> [seconds]
// Environment variables in the path are expanded (%APPDATA%\...), and a shortcut is resolved to
// its target and working folder first (the Start-menu entry of the installer). Then: the window "非对称认证应用接口测试" of the started process is visible, the
// font of the caption buttons is installed, and the program ends with 0 when the window is
// closed. Prints one line per step ("ok ..." / "FAIL ..."); exit 0 when every step passed.
#include <windows.h>

#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "ProcessWindow.h"

namespace {

const wchar_t kCaption[] = L"非对称认证应用接口测试";

std::string Utf8(const std::wstring& text) {
    int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n - 1 : 0, '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &out[0], n, nullptr, nullptr);
    return out;
}

int failures = 0;
void Report(bool ok, const std::string& what) {
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
    std::fflush(stdout);
    if (!ok) ++failures;
}

bool EndsWithLnk(const std::wstring& path) {
    return path.size() > 4 && _wcsicmp(path.c_str() + path.size() - 4, L".lnk") == 0;
}

// The target and working folder of a shortcut.
bool ResolveShortcut(const std::wstring& lnk, std::wstring& target, std::wstring& folder) {
    IShellLinkW* link = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(&link))))
        return false;
    IPersistFile* file = nullptr;
    bool ok = SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))) &&
              SUCCEEDED(file->Load(lnk.c_str(), STGM_READ));
    wchar_t path[MAX_PATH] = {}, dir[MAX_PATH] = {};
    ok = ok && SUCCEEDED(link->GetPath(path, MAX_PATH, nullptr, 0)) && path[0] != 0;
    if (ok && SUCCEEDED(link->GetWorkingDirectory(dir, MAX_PATH))) folder = dir;
    if (ok) target = path;
    if (file) file->Release();
    link->Release();
    return ok;
}

int CALLBACK NoteFont(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) {
    *reinterpret_cast<bool*>(found) = true;
    return 0;
}

bool HasFont(const wchar_t* face) {
    LOGFONTW wanted = {};
    wanted.lfCharSet = DEFAULT_CHARSET;
    wcsncpy(wanted.lfFaceName, face, LF_FACESIZE - 1);
    bool found = false;
    HDC screen = GetDC(nullptr);
    EnumFontFamiliesExW(screen, &wanted, NoteFont, reinterpret_cast<LPARAM>(&found), 0);
    ReleaseDC(nullptr, screen);
    return found;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: qvx-start-window <Quorvex.exe|shortcut.lnk> [seconds]\n");
        return 2;
    }
    const DWORD seconds = argc > 2 ? static_cast<DWORD>(_wtoi(argv[2])) : 30;
    wchar_t expanded[4 * MAX_PATH] = {};
    const DWORD n = ExpandEnvironmentStringsW(argv[1], expanded, sizeof expanded / sizeof expanded[0]);
    std::wstring program = n > 0 && n <= sizeof expanded / sizeof expanded[0] ? expanded : argv[1];
    std::wstring folder;
    if (EndsWithLnk(program)) {
        CoInitialize(nullptr);
        std::wstring target;
        const bool resolved = ResolveShortcut(program, target, folder);
        Report(resolved, "shortcut " + Utf8(program) + " -> " + Utf8(target) + " (in " + Utf8(folder) + ")");
        CoUninitialize();
        if (!resolved) return 1;
        program = target;
    }
    if (folder.empty()) {
        const size_t slash = program.find_last_of(L"\\/");
        if (slash != std::wstring::npos) folder = program.substr(0, slash);
    }

    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    std::wstring commandLine = L"\"" + program + L"\"";
    const bool started = CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr,
                                        folder.empty() ? nullptr : folder.c_str(), &startup, &process) != 0;
    Report(started, "start " + Utf8(program) + (started ? "" : " (error " + std::to_string(GetLastError()) + ")"));
    if (!started) return 1;

    const HWND window = qvx::test::WaitForProcessWindow(
        process.dwProcessId, [](HWND w) { return qvx::test::HasCaption(w, kCaption); }, seconds * 1000,
        process.hProcess, 100);
    Report(window != nullptr, "the test window \"" + Utf8(kCaption) + "\" appears");
    Report(HasFont(L"Marlett"), "the caption buttons' font Marlett is installed");

    DWORD code = STILL_ACTIVE;
    if (window) {
        PostMessageW(window, WM_CLOSE, 0, 0);
        if (WaitForSingleObject(process.hProcess, 10000) == WAIT_OBJECT_0) GetExitCodeProcess(process.hProcess, &code);
        Report(code == 0, "the program ends with 0 when its window is closed (got " + std::to_string(code) + ")");
    } else {
        GetExitCodeProcess(process.hProcess, &code);
        if (code != STILL_ACTIVE) std::printf("     the program ended with %lu\n", static_cast<unsigned long>(code));
    }
    if (code == STILL_ACTIVE) TerminateProcess(process.hProcess, 1);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return failures == 0 ? 0 : 1;
}
