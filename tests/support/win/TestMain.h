// The main() of a window-test program: included once by the program's main.cpp, it runs the
// tests of the program's TestList.h named on the command line (all when none), prints a line per
// failed check and then "N passed, N failed"; the exit code is non-zero on a failure. The list
// is included as <TestList.h>: the program's own folder comes first on its include path.
//   <program> [name...]
//   <program> --list
// A program that defines QV_SHOW_FOR_SCREENSHOT (a function of three texts) before including
// this also takes "--show <what> <ms> <ready file>".
#ifndef QUORVEX_TESTS_WINE_TESTMAIN_H
#define QUORVEX_TESTS_WINE_TESTMAIN_H

#include <windows.h>

#include <commctrl.h>

#include <cstdio>
#include <cstring>

#include "Check.h"

// "QV_LABELS(i686)" after a test's line gives its CTest test labels; CMake reads it, C++ does not.
#define QV_LABELS(...)
#define QV_TEST(name) void Test_##name();
#include <TestList.h>
#undef QV_TEST

namespace {

struct TestEntry {
    const char* name;
    void (*run)();
};

#define QV_TEST(name) {#name, Test_##name},
const TestEntry kTests[] = {
#include <TestList.h>
};
#undef QV_TEST

int CALLBACK NoteFont(const LOGFONTA*, const TEXTMETRICA*, DWORD, LPARAM found) {
    *reinterpret_cast<bool*>(found) = true;
    return 0;
}

// Caption buttons (minimize, close, the scroll arrows) are glyphs of the Marlett font. A prefix
// without it draws them as the letters "0 1 r" in the caption font, and every picture a window
// test takes or a tester sees is wrong, so each test fails until the font is there.
void CheckCaptionButtonFont() {
    LOGFONTA wanted = {};
    wanted.lfCharSet = DEFAULT_CHARSET;
    std::strcpy(wanted.lfFaceName, "Marlett");
    bool found = false;
    HDC screen = GetDC(nullptr);
    EnumFontFamiliesExA(screen, &wanted, NoteFont, reinterpret_cast<LPARAM>(&found), 0);
    ReleaseDC(nullptr, screen);
    CHECK(found, "the font Marlett is not installed: caption buttons draw as text "
                 "(install fonts-wine; scripts/wine-env.sh copies marlett.ttf into the prefix)");
}

}  // namespace

int main(int argc, char** argv) {
    INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_WIN95_CLASSES};
    InitCommonControlsEx(&icc);

    if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
        for (const TestEntry& test : kTests) std::printf("%s\n", test.name);
        return 0;
    }
#ifdef QV_SHOW_FOR_SCREENSHOT
    if (argc == 5 && std::strcmp(argv[1], "--show") == 0) return QV_SHOW_FOR_SCREENSHOT(argv[2], argv[3], argv[4]);
#endif
    int unknown = 0;
    for (int i = 1; i < argc; ++i) {
        bool found = false;
        for (const TestEntry& test : kTests) found = found || std::strcmp(argv[i], test.name) == 0;
        if (!found) {
            std::printf("unknown test %s\n", argv[i]);
            ++unknown;
        }
    }
    wt::SetCurrentTest("caption button font");
    CheckCaptionButtonFont();
    for (const TestEntry& test : kTests) {
        bool selected = argc == 1;
        for (int i = 1; i < argc; ++i) selected = selected || std::strcmp(argv[i], test.name) == 0;
        if (!selected) continue;
        wt::SetCurrentTest(test.name);
        test.run();
    }
    std::printf("%d passed, %d failed\n", wt::Passed(), wt::Failed() + unknown);
    std::fflush(stdout);
    return wt::Failed() + unknown == 0 ? 0 : 1;
}

#endif
