#include "CardAdmin.h"

#include <iostream>

#ifdef _WIN32
#include "ConsoleStream.h"
#include "store/WinPath.h"

#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>
#else
#include <termios.h>
#include <unistd.h>
#endif

namespace {

// PINs and passphrases typed at a terminal are not shown.
class NoEcho {
public:
    NoEcho() {
#ifdef _WIN32
        in_ = GetStdHandle(STD_INPUT_HANDLE);
        active_ = GetConsoleMode(in_, &mode_) && SetConsoleMode(in_, mode_ & ~DWORD(ENABLE_ECHO_INPUT));
#else
        active_ = isatty(0) && tcgetattr(0, &mode_) == 0;
        if (active_) {
            termios quiet = mode_;
            quiet.c_lflag &= ~tcflag_t(ECHO);
            active_ = tcsetattr(0, TCSAFLUSH, &quiet) == 0;
        }
#endif
    }
    ~NoEcho() {
        if (!active_) return;
#ifdef _WIN32
        SetConsoleMode(in_, mode_);
#else
        tcsetattr(0, TCSAFLUSH, &mode_);
#endif
    }
    NoEcho(const NoEcho&) = delete;
    NoEcho& operator=(const NoEcho&) = delete;
private:
    bool active_ = false;
#ifdef _WIN32
    HANDLE in_;
    DWORD mode_ = 0;
#else
    termios mode_{};
#endif
};

}  // namespace

#ifdef _WIN32
// The card takes paths as UTF-8 on Windows: the arguments come from the wide command line, so an
// --image path outside the ANSI code page arrives whole; on a console they are shown whole too.
int main() {
    NoEcho quiet;
    cardadmin::ConsoleStream out(STD_OUTPUT_HANDLE, std::cout), err(STD_ERROR_HANDLE, std::cerr);
    int argc = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!wide) {
        const char* none[] = {"qvx-card"};
        return cardadmin::Run(1, none, std::cin, out.get(), err.get());
    }
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.push_back(vcard::Utf8Path(wide[i]));
    LocalFree(wide);
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    return cardadmin::Run(argc, argv.data(), std::cin, out.get(), err.get());
}
#else
int main(int argc, char** argv) {
    NoEcho quiet;
    return cardadmin::Run(argc, argv, std::cin, std::cout, std::cerr);
}
#endif
