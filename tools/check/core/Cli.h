// The command line of qvx-check.
#ifndef QUORVEX_CHECK_CLI_H
#define QUORVEX_CHECK_CLI_H

#include <string>
#include <utility>
#include <vector>

namespace qvxcheck {

struct CliOptions {
    enum class Mode { kRun, kDiff, kHost, kHelp, kFuzz, kFromTrace };
    Mode mode = Mode::kRun;
    std::string driver, plan, json, junit, html, cardSerial;
    std::vector<std::string> only;
    bool allowWrites = false;
    bool failOnSkip = false;
    int repeat = 1;
    int threads = 1;    // --threads: the reading cases from N threads of one host at once
    int processes = 1;  // --processes: N hosts at once, each running the reading cases
    int signRounds = 256;
    double timeoutSeconds = 30;
    // PIN name -> where it comes from: "env:VAR" or "prompt". The PIN itself never is an argument.
    std::vector<std::pair<std::string, std::string>> pins;
    std::string diffOld, diffNew;
    // from-trace TRACE.jsonl --out PLAN.toml [--exact-codes]
    std::string trace, traceOut;
    bool exactCodes = false;
    std::string hostPipe, hostDll;
    // qvx-check fuzz: a time or a number of calls, the seed, the folder of the findings, a log
    // of every call. --only names entry points there; --timeout defaults to 5 s.
    double fuzzSeconds = 60;
    unsigned long long fuzzExecs = 0;
    unsigned long long fuzzSeed = 1;
    std::string fuzzOut = "qvx-fuzz", fuzzLog;
};

// `args` without the program name. False with `error` on a usage error.
bool ParseCli(const std::vector<std::string>& args, CliOptions* out, std::string* error);
extern const char kUsage[];

}  // namespace qvxcheck

#endif
