// The end-to-end cases through qvx-spy: when QVX_E2E_SPY_TRACE names the spy's trace, each case
// records its clicks and, once its Quorvex.exe has ended, checks that process's lines of the
// trace: one call per click that reached the driver, with the arguments the window held, the
// code and message the info box shows, and no secret in clear.
#ifndef QUORVEX_TESTS_E2E_SPYTRACE_H
#define QUORVEX_TESTS_E2E_SPYTRACE_H

#include <windows.h>

#include <string>
#include <vector>

namespace e2e {

struct RecordedClick {
    int button = 0;
    std::vector<std::string> texts;  // the window's texts the call takes, in order ("" for a code)
    std::string info;                // the result line after the click
};

// The trace file, or "" when the cases run without the spy.
std::string SpyTracePath();

// The texts button `button` of the test window hands the driver, read from `window` now.
std::vector<std::string> TestWindowArgs(HWND window, int button);

// "" when the trace holds exactly these clicks' calls for process `pid`, else what is wrong.
// `secrets` must appear nowhere in the trace.
std::string CheckSpyTrace(DWORD pid, const std::vector<RecordedClick>& clicks, const std::vector<std::string>& secrets);

}  // namespace e2e

#endif
