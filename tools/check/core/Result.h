// What a run found: the driver's identity, each case's verdict, timings, soak figures.
#ifndef QUORVEX_CHECK_RESULT_H
#define QUORVEX_CHECK_RESULT_H

#include "Protocol.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qvxcheck {

enum class Verdict { kPass, kFail, kSkip, kError, kCrash, kTimeout, kNotRun };
const char* VerdictName(Verdict v);  // pass, fail, skip, error, crash, timeout, not run
bool VerdictFromName(const std::string& name, Verdict* v);
// The name of a Windows exception code ("access violation"), "exception" for one we do not know.
const char* ExceptionName(uint32_t code);
// Higher is worse: pass < skip < not run < fail < error < timeout < crash.
int VerdictRank(Verdict v);

struct ArgSummary {
    std::string kind;  // int, text, pin
    int64_t value = 0; // for int
    size_t size = 0;   // bytes of a text
};

// One call's start and end, in milliseconds since the run started (the host's clock).
struct CallSpan {
    double startMs = 0;
    double endMs = 0;
};

struct CaseResult {
    std::string name;
    std::string entry;
    std::vector<std::string> tags;
    bool writes = false;
    Verdict verdict = Verdict::kNotRun;
    std::string reason;
    std::vector<std::string> warnings;
    bool called = false;
    int32_t code = 0;
    std::string message;           // the driver's text, PINs masked
    std::string output;            // kept for certificates, which may be compared between runs
    std::vector<ArgSummary> args;
    std::vector<double> timesMs;   // one per round
    std::vector<CallSpan> spans;   // one per round, when the host measured them
    int rounds = 0;
    uint32_t exceptionCode = 0;
};

struct ExportInfo {
    ExportForm form = ExportForm::kMissing;
    std::string decoratedName;
};

struct DllIdentity {
    std::string path;
    uint64_t size = 0;
    std::string sha256;
    std::string fileVersion;
    std::string productVersion;
    std::string machine;  // x86, x64, or what the PE header says
    std::map<std::string, ExportInfo> exports;
};

struct TimingStats {
    size_t count = 0;
    double min = 0, median = 0, p95 = 0, p99 = 0, max = 0;  // median is the p50
};

struct SoakPoint {
    uint64_t calls = 0;
    uint64_t privateBytes = 0;
    uint64_t workingSet = 0;
    uint32_t handles = 0;
};

struct SoakReport {
    int repeat = 0;
    std::vector<SoakPoint> points;
    double bytesPerCall = 0;
    double handlesPerCall = 0;
    bool memoryGrowth = false;
    bool handleGrowth = false;
};

// One thread of the host (--threads) or one host process (--processes) of a run under load.
struct LoadUnit {
    std::string name;                     // "thread 2", "host 1"
    uint64_t calls = 0;
    std::map<std::string, int> verdicts;  // verdict name -> cases
    std::map<int32_t, int> codes;         // the driver's code -> calls that returned it
    int timeouts = 0, crashes = 0;
    std::map<std::string, TimingStats> timing;
    std::map<std::string, std::vector<double>> timesMs;  // per entry point, for the charts
    std::vector<std::string> problems;    // what failed, as the case results say it
};

struct LoadReport {
    std::string kind;  // "threads" or "processes"
    int width = 0;     // N
    int repeat = 0;
    double wallMs = 0;
    std::vector<LoadUnit> units;
};

struct RunReport {
    std::string tool = "qvx-check";
    std::string toolVersion;
    DllIdentity dll;
    std::map<std::string, std::string> environment;
    std::string planFile, planName;
    std::map<std::string, std::string> options;
    std::vector<CaseResult> cases;
    std::map<std::string, TimingStats> timing;
    std::map<std::string, std::vector<double>> callTimes;  // every call's time per entry point (soak included)
    SoakReport soak;
    std::vector<LoadReport> load;  // --threads, --processes
    double wallMs = 0;
    int exitCode = 0;
    std::map<std::string, int> Counts() const;  // verdict name -> cases
};

TimingStats ComputeStats(std::vector<double> samples);
// Least-squares slope of y over x; 0 for fewer than two points.
double Slope(const std::vector<double>& x, const std::vector<double>& y);

// Exit codes of the runner.
enum : int { kExitPass = 0, kExitFail = 1, kExitUsage = 2, kExitLoad = 3, kExitCrash = 4 };

}  // namespace qvxcheck

#endif
