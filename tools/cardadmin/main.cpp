#include "CardAdmin.h"

#include <iostream>

#ifdef _WIN32
#include "store/WinPath.h"

#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

// The card takes paths as UTF-8 on Windows: the arguments come from the wide command line, so an
// --image path outside the ANSI code page arrives whole.
int main() {
    int argc = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!wide) {
        const char* none[] = {"qvx-card"};
        return cardadmin::Run(1, none, std::cout, std::cerr);
    }
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.push_back(vcard::Utf8Path(wide[i]));
    LocalFree(wide);
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    return cardadmin::Run(argc, argv.data(), std::cout, std::cerr);
}
#else
int main(int argc, char** argv) { return cardadmin::Run(argc, argv, std::cout, std::cerr); }
#endif
