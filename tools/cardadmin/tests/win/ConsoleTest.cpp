// qvx-card's output on a Windows console and through a pipe, with a card image in a folder whose
// name is not ASCII:
//   qvx_cardadmin_console_tests <qvx-card.exe> <work folder>
// On a console (one of this program's own, read back cell by cell) the path shows as the same
// characters; through a pipe it arrives as its UTF-8 bytes. The UTF-8 cut of the console stream
// (whole characters only) is checked on its own.
#include <windows.h>

#include <cstdio>
#include <string>

#include "Check.h"
#include "ConsoleStream.h"

namespace {

HANDLE Inheritable(const wchar_t* name, DWORD access) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    return CreateFileW(name, access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
}

// Runs qvx-card with these arguments, its output and errors to `out`; its exit code, or -1.
int RunCard(const std::wstring& exe, const std::wstring& args, HANDLE out) {
    std::wstring command = L"\"" + exe + L"\" " + args;
    HANDLE none = Inheritable(L"NUL", GENERIC_READ);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = none;
    startup.hStdOutput = out;
    startup.hStdError = out;
    PROCESS_INFORMATION process{};
    const BOOL started =
        CreateProcessW(exe.c_str(), &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
    CloseHandle(none);
    CHECK(started, "cannot start qvx-card (error %lu)", GetLastError());
    if (!started) return -1;
    DWORD code = static_cast<DWORD>(-1);
    if (WaitForSingleObject(process.hProcess, 30000) == WAIT_OBJECT_0) GetExitCodeProcess(process.hProcess, &code);
    else TerminateProcess(process.hProcess, 1);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(code);
}

// The console's cells from row `from` to the cursor, as one text (a line that wraps reads on).
std::wstring ConsoleText(HANDLE console, SHORT from) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    GetConsoleScreenBufferInfo(console, &info);
    const DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwCursorPosition.Y - from + 1);
    std::wstring text(cells, L' ');
    DWORD read = 0;
    ReadConsoleOutputCharacterW(console, &text[0], cells, COORD{0, from}, &read);
    text.resize(read);
    return text;
}

SHORT CursorRow(HANDLE console) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    GetConsoleScreenBufferInfo(console, &info);
    return info.dwCursorPosition.Y;
}

// qvx-card --image <the image> <command>, in turn on one image that does not exist at first.
struct Run {
    const wchar_t* command;
    int exitCode;
    const wchar_t* shown;  // what stands before the path in qvx-card's output
};

const Run kRuns[] = {
    {L"status", 1, L"no card image at "},
    {L"reset", 0, L"card reset to the factory state: "},
    {L"status", 0, L"card image: "},
};

void TestConsole(const std::wstring& exe, const std::wstring& image) {
    wt::SetCurrentTest("console");
    FreeConsole();
    CHECK(AllocConsole(), "no console of our own (error %lu)", GetLastError());
    HANDLE console = Inheritable(L"CONOUT$", GENERIC_READ | GENERIC_WRITE);
    CHECK(console != INVALID_HANDLE_VALUE, "no CONOUT$ (error %lu)", GetLastError());
    if (console == INVALID_HANDLE_VALUE) return;
    DeleteFileW(image.c_str());
    for (const Run& run : kRuns) {
        wt::Context context("qvx-card %s", wt::Narrow(run.command).c_str());
        const SHORT from = CursorRow(console);
        const int code = RunCard(exe, L"--image \"" + image + L"\" " + run.command, console);
        CHECK(code == run.exitCode, "exit code %d, expected %d", code, run.exitCode);
        const std::wstring text = ConsoleText(console, from);
        CHECK(text.find(std::wstring(run.shown) + image) != std::wstring::npos, "the console shows \"%s\"",
              wt::Escape(wt::Narrow(text), 400).c_str());
    }
    CloseHandle(console);
    FreeConsole();
}

void TestPipe(const std::wstring& exe, const std::wstring& image) {
    wt::SetCurrentTest("pipe");
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    CHECK(CreatePipe(&readEnd, &writeEnd, &sa, 1 << 16), "no pipe (error %lu)", GetLastError());
    if (!readEnd) return;
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    const int code = RunCard(exe, L"--image \"" + image + L"\" status", writeEnd);
    CloseHandle(writeEnd);
    std::string bytes;
    char buf[4096];
    DWORD n = 0;
    while (ReadFile(readEnd, buf, sizeof buf, &n, nullptr) && n > 0) bytes.append(buf, n);
    CloseHandle(readEnd);
    CHECK(code == 0, "exit code %d", code);
    CHECK(bytes.find("card image: " + wt::Narrow(image)) != std::string::npos, "the pipe got \"%s\"",
          wt::Escape(bytes, 400).c_str());
}

void TestWholeCharacters() {
    wt::SetCurrentTest("utf8_cut");
    struct Cut {
        const char* bytes;
        size_t whole;
    };
    // "测" is E6 B5 8B; "é" is C3 A9; U+1F600 is F0 9F 98 80.
    const Cut cuts[] = {
        {"", 0},
        {"abc", 3},
        {"a\xE6\xB5\x8B", 4},
        {"a\xE6\xB5", 1},
        {"a\xE6", 1},
        {"\xC3\xA9", 2},
        {"\xC3", 0},
        {"x\xF0\x9F\x98", 1},
        {"x\xF0\x9F\x98\x80", 5},
        {"\x80\x80\x80\x80", 4},  // no lead byte in reach: written as it is
    };
    for (const Cut& cut : cuts) {
        const std::string bytes = cut.bytes;
        const size_t got = cardadmin::WholeUtf8Prefix(bytes);
        CHECK(got == cut.whole, "\"%s\": %lu whole bytes, expected %lu", wt::Escape(bytes).c_str(),
              static_cast<unsigned long>(got), static_cast<unsigned long>(cut.whole));
    }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: qvx_cardadmin_console_tests <qvx-card.exe> <work folder>\n");
        return 2;
    }
    const std::wstring folder = std::wstring(argv[2]) + L"\\测试 目录";
    CreateDirectoryW(argv[2], nullptr);
    CreateDirectoryW(folder.c_str(), nullptr);
    const std::wstring image = folder + L"\\卡片.qvc";
    TestWholeCharacters();
    TestConsole(argv[1], image);
    TestPipe(argv[1], image);
    std::printf("%d passed, %d failed\n", wt::Passed(), wt::Failed());
    return wt::Failed() == 0 ? 0 : 1;
}
