// Start-up under Wine: from CreateProcess to the first visible dialog window of the new
// process, for pairs of a baseline and a program, all started in turn each round (the order
// reversed every other round), then the medians and each program's ratio to its baseline.
// After each run the window gets WM_CLOSE and the process is waited for (not counted).
//   quorvex_bench_startup rounds baseline.exe program.exe [baseline.exe program.exe...]
//   quorvex_bench_startup load rounds library.dll   LoadLibrary of the library in a fresh process
//                                                   each time (the child reports microseconds
//                                                   as its exit code)
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ProcessWindow.h"
#include "Timing.h"

namespace {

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
    // Polled every millisecond: the time to the first visible dialog is what is measured.
    const HWND dialog = qvx::test::WaitForProcessWindow(
        pi.dwProcessId, [](HWND w) { return qvx::test::HasClass(w, "#32770"); }, 20000, pi.hProcess, 1);
    if (dialog) {
        sample.visibleMs = bench::NowMs() - t0;
        if (WaitForInputIdle(pi.hProcess, 10000) == 0) sample.idleMs = bench::NowMs() - t0;
        PostMessageA(dialog, WM_CLOSE, 0, 0);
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

// The file name with its folder's name, enough to tell two builds of one program apart.
std::string ShortName(const std::string& path) {
    const std::size_t slash = path.find_last_of("\\/");
    if (slash == std::string::npos || slash == 0) return path;
    const std::size_t before = path.find_last_of("\\/", slash - 1);
    return path.substr(before == std::string::npos ? 0 : before + 1);
}

}  // namespace

int LoadInChild(const char* library) {
    const double t0 = bench::NowMs();
    HMODULE module = LoadLibraryA(library);
    const double ms = bench::NowMs() - t0;
    return module ? static_cast<int>(ms * 1000.0) : -1;
}

int MeasureLoad(int rounds, const std::string& library) {
    char self[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, self, sizeof self);
    std::vector<double> samples;
    for (int round = 0; round <= rounds; ++round) {
        std::string cmd = "\"" + std::string(self) + "\" --child-load \"" + library + "\"";
        STARTUPINFOA si = {};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi = {};
        if (!CreateProcessA(self, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return 1;
        WaitForSingleObject(pi.hProcess, 30000);
        DWORD code = 0;
        GetExitCodeProcess(pi.hProcess, &code);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        if (static_cast<int>(code) < 0) {
            std::printf("cannot load %s\n", library.c_str());
            return 1;
        }
        if (round > 0) samples.push_back(code / 1000.0);
    }
    std::printf("LoadLibrary of %s in a fresh process: median %.1f ms, min %.1f ms (%d runs)\n",
                BaseName(library).c_str(), bench::Median(samples), bench::Quantile(samples, 0), rounds);
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--child-load") return LoadInChild(argv[2]);
    if (argc == 4 && std::string(argv[1]) == "load") return MeasureLoad(std::atoi(argv[2]), argv[3]);
    if (argc < 4 || (argc - 2) % 2 != 0) {
        std::printf("usage: quorvex_bench_startup rounds baseline.exe program.exe [baseline.exe program.exe...]\n"
                    "       quorvex_bench_startup load rounds library.dll\n");
        return 2;
    }
    const int rounds = std::atoi(argv[1]);
    std::vector<std::string> programs(argv + 2, argv + argc);
    std::vector<std::vector<double>> visible(programs.size()), idle(programs.size());
    // Each round's program / baseline: the two ran back to back, so slow drifts of a shared
    // machine mostly cancel.
    std::vector<std::vector<double>> paired(programs.size());

    for (const std::string& p : programs) RunOnce(p);  // warm the file cache and the server
    bool failed = false;
    for (int round = 0; round < rounds; ++round) {
        std::vector<double> thisRound(programs.size(), -1);
        for (std::size_t i = 0; i < programs.size(); ++i) {
            // Alternate which program goes first, so neither always follows the other.
            const std::size_t k = round % 2 ? programs.size() - 1 - i : i;
            const Sample s = RunOnce(programs[k]);
            if (s.visibleMs < 0) failed = true;
            if (s.visibleMs >= 0) visible[k].push_back(s.visibleMs);
            if (s.idleMs >= 0) idle[k].push_back(s.idleMs);
            thisRound[k] = s.visibleMs;
        }
        for (std::size_t k = 1; k < programs.size(); k += 2)
            if (thisRound[k] > 0 && thisRound[k - 1] > 0) paired[k].push_back(thisRound[k] / thisRound[k - 1]);
    }
    std::printf("start -> visible dialog under Wine, %d alternating runs each\n\n", rounds);
    std::printf("| program | median ms to visible | min ms | median ms to input idle | to its baseline: median of "
                "round ratios | ratio of medians | ratio of minimums |\n|---|---|---|---|---|---|---|\n");
    for (std::size_t i = 0; i < programs.size(); ++i) {
        const double med = bench::Median(visible[i]), low = bench::Quantile(visible[i], 0);
        if (i % 2 == 0) {
            std::printf("| %s | %.1f | %.1f | %.1f | baseline | | |\n", ShortName(programs[i]).c_str(), med, low,
                        bench::Median(idle[i]));
            continue;
        }
        const double baseMed = bench::Median(visible[i - 1]), baseLow = bench::Quantile(visible[i - 1], 0);
        std::printf("| %s | %.1f | %.1f | %.1f | %.2fx | %.2fx | %.2fx |\n", ShortName(programs[i]).c_str(), med, low,
                    bench::Median(idle[i]), bench::Median(paired[i]), baseMed > 0 ? med / baseMed : 0.0,
                    baseLow > 0 ? low / baseLow : 0.0);
    }
    return failed ? 1 : 0;
}
