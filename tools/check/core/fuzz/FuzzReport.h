// What a fuzz run hands back: each finding as a plan that reproduces it (finding-N.toml) with
// its raw arguments beside it, the console summary, and the JSON and JUnit reports.
#ifndef QUORVEX_CHECK_FUZZ_FUZZREPORT_H
#define QUORVEX_CHECK_FUZZ_FUZZREPORT_H

#include "Fuzzer.h"
#include "Result.h"

#include <string>
#include <vector>

namespace qvxcheck::fuzz {

struct FuzzRunInfo {
    DllIdentity dll;
    std::map<std::string, std::string> environment;
    FuzzOptions options;
    int exitCode = 0;
    double wallMs = 0;
    std::vector<std::string> findingFiles;  // the plans written, by finding
};

// Writes finding-N.toml and finding-N.argI.bin (every text argument, raw) into `dir` (made if
// missing); the plans' paths, or false with `error`.
bool WriteFindings(const Fuzzer& fuzzer, const std::string& dir, std::vector<std::string>* plans, std::string* error);

// A TOML basic string for `text`, or false where TOML cannot carry it (not UTF-8, a NUL).
bool TomlString(const std::string& text, std::string* out);

std::string FuzzConsoleSummary(const Fuzzer& fuzzer, const FuzzRunInfo& info);
std::string FuzzJson(const Fuzzer& fuzzer, const FuzzRunInfo& info);
std::string FuzzJunit(const Fuzzer& fuzzer, const FuzzRunInfo& info);

}  // namespace qvxcheck::fuzz

#endif
