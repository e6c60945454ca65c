// The window-test program: runs the tests named on the command line (all when none), prints a
// line per failed check and then "N passed, N failed"; the exit code is non-zero on a failure.
//   quorvex_window_tests [name...]
//   quorvex_window_tests --list
//   quorvex_window_tests --show testwindow|about|cardinit <ms> <ready file>   (for screenshots)
#include <windows.h>

#include <commctrl.h>

#include <cstdio>
#include <cstring>

#include "Check.h"

#define QV_TEST(name) void Test_##name();
#ifdef QV_HAVE_WINDOWS
#define QV_WINDOW_TEST(name) void Test_##name();
#else
#define QV_WINDOW_TEST(name)
#endif
#include "TestList.h"
#undef QV_TEST
#undef QV_WINDOW_TEST

#ifdef QV_HAVE_WINDOWS
int ShowForScreenshot(const char* which, const char* milliseconds, const char* readyFile);
#endif

namespace {

struct TestEntry {
    const char* name;
    void (*run)();
};

#define QV_TEST(name) {#name, Test_##name},
#ifdef QV_HAVE_WINDOWS
#define QV_WINDOW_TEST(name) {#name, Test_##name},
#else
#define QV_WINDOW_TEST(name)
#endif
const TestEntry kTests[] = {
#include "TestList.h"
};
#undef QV_TEST
#undef QV_WINDOW_TEST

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
#ifdef QV_HAVE_WINDOWS
    if (argc == 5 && std::strcmp(argv[1], "--show") == 0) return ShowForScreenshot(argv[2], argv[3], argv[4]);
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
