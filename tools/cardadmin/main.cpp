#include "CardAdmin.h"

#include <iostream>

#ifdef _WIN32
#include <windows.h>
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

int main(int argc, char** argv) {
    NoEcho quiet;
    return cardadmin::Run(argc, argv, std::cin, std::cout, std::cerr);
}
