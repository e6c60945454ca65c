// Start-up under Wine: from CreateProcess to the first visible dialog window of the new
// process, for two or more programs started in turn (A B A B ...), then the medians and each
// program's ratio to the first. After each run the window gets WM_CLOSE and the process is
// waited for (that time is not counted).
//   quorvex_bench_startup rounds program.exe [program.exe...]
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Timing.h"

namespace {

struct Search {
    DWORD pid;
    HWND found;
};

BOOL CALLBACK FindDialog(HWND hwnd, LPARAM param) {
    auto* s = reinterpret_cast<Search*>(param);
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    char cls[16] = {};
    if (pid == s->pid && IsWindowVisible(hwnd) && GetClassNameA(hwnd, cls, sizeof cls) && std::string(cls) == "#32770") {
        s->found = hwnd;
        return FALSE;
    }
    return TRUE;
}

struct Sample {
    double visibleMs = -1;  // CreateProcess -> the dialog is visible
    double idleMs = -1;     // CreateProcess -> the process waits for input with the dialog up
};

Sample RunOnce(const std::string& program) {
    Sample sample;
    std::string cmd = "\"" + program + "\"";
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    const double t0 = bench::NowMs();
    if (!CreateProcessA(program.c_str(), &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        std::printf("cannot start %s (error %lu)\n", program.c_str(), GetLastError());
        return sample;
    }
    Search s = {pi.dwProcessId, nullptr};
    const double deadline = t0 + 20000;
    while (!s.found && bench::NowMs() < deadline) {
        EnumWindows(FindDialog, reinterpret_cast<LPARAM>(&s));
        if (!s.found) {
            if (WaitForSingleObject(pi.hProcess, 0) == WAIT_OBJECT_0) break;
            Sleep(1);
        }
    }
    if (s.found) {
        sample.visibleMs = bench::NowMs() - t0;
        if (WaitForInputIdle(pi.hProcess, 10000) == 0) sample.idleMs = bench::NowMs() - t0;
        PostMessageA(s.found, WM_CLOSE, 0, 0);
    } else {
        std::printf("%s showed no dialog\n", program.c_str());
    }
    if (WaitForSingleObject(pi.hProcess, 10000) != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 1);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return sample;
}

std::string BaseName(const std::string& path) {
    const std::size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::printf("usage: quorvex_bench_startup rounds program.exe [program.exe...]\n");
        return 2;
    }
    const int rounds = std::atoi(argv[1]);
    std::vector<std::string> programs(argv + 2, argv + argc);
    std::vector<std::vector<double>> visible(programs.size()), idle(programs.size());

    for (const std::string& p : programs) RunOnce(p);  // warm the file cache and the server
    bool failed = false;
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t i = 0; i < programs.size(); ++i) {
            // Alternate which program goes first, so neither always follows the other.
            const std::size_t k = round % 2 ? programs.size() - 1 - i : i;
            const Sample s = RunOnce(programs[k]);
            if (s.visibleMs < 0) failed = true;
            if (s.visibleMs >= 0) visible[k].push_back(s.visibleMs);
            if (s.idleMs >= 0) idle[k].push_back(s.idleMs);
        }
    }
    std::printf("start -> visible dialog under Wine, %d alternating runs each\n\n", rounds);
    std::printf("| program | median ms to visible | median ms to input idle | ratio (visible) |\n|---|---|---|---|\n");
    const double base = bench::Median(visible[0]);
    for (std::size_t i = 0; i < programs.size(); ++i) {
        const double med = bench::Median(visible[i]);
        std::printf("| %s | %.1f | %.1f | %.2fx |\n", BaseName(programs[i]).c_str(), med, bench::Median(idle[i]),
                    base > 0 ? med / base : 0.0);
    }
    return failed ? 1 : 0;
}
