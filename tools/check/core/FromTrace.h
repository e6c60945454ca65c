// qvx-check from-trace: a recording of qvx-spy (JSON Lines) turned into a plan that replays it.
// A case per recorded call, in the order the calls started; masked secrets become { pin = ROLE };
// results that are the same every time are compared exactly, results that differ every time
// (signatures, ciphertexts) are checked by what they mean; a call that used an earlier call's
// result refers to that case.
#ifndef QUORVEX_CHECK_FROMTRACE_H
#define QUORVEX_CHECK_FROMTRACE_H

#include <string>
#include <utility>
#include <vector>

namespace qvxcheck {

struct FromTraceOptions {
    bool exactCodes = false;   // the recorded failure code, not "nonzero"
    std::string dataFolder;    // where texts that are not ASCII go, relative to the plan ("PLAN.data")
};

struct TracePlan {
    std::string toml;
    // Files the plan reads (`{ file = ... }`, `@...` samples): path relative to the plan, bytes.
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::string> notes;  // calls left out or approximated, one line each
    size_t cases = 0;
    size_t threads = 0;
    size_t processes = 0;
};

// False, with `error` naming the line, when `trace` is no trace of the spy.
bool PlanFromTrace(const std::string& trace, const std::string& traceName, const FromTraceOptions& options,
                   TracePlan* out, std::string* error);

// `qvx-check from-trace TRACE.jsonl --out PLAN.toml [--exact-codes]`: writes the plan and its
// data files, prints what it made; the exit code (0, or 2 for a bad trace or an unwritable file).
int FromTraceMain(const std::string& tracePath, const std::string& planPath, bool exactCodes);

}  // namespace qvxcheck

#endif
