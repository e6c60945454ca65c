// The runs under load, after the single run: the reading cases from N threads of one host at
// once (--threads) and from N hosts at once on the same card (--processes). Every answer is
// judged as in the single run, against the inputs of its own call; writes and PIN cases never
// run under load.
#ifndef QUORVEX_CHECK_LOAD_H
#define QUORVEX_CHECK_LOAD_H

#include "Engine.h"

#include <functional>
#include <vector>

namespace qvxcheck {

// A case may run under load: it writes nothing, is no PIN case (no PIN argument, not
// PKI_VerifyPIN, no tag "pin") and sets no environment.
bool RunsUnderLoad(const CaseSpec& c);

// The cases that run under load: those of `single` that passed and may (RunsUnderLoad).
std::vector<const CaseSpec*> LoadCases(const Plan& plan, const std::vector<CaseResult>& single);

// Called after each case under load: (what ran, calls so far).
using LoadProgress = std::function<void(const CaseResult& r, uint64_t calls)>;

// --threads N: each case once from each of N threads at once, `repeat` times, through
// port.CallTogether. `engine` is the single run's (its results are what the cases refer to).
// Adds one case result "threads:NAME" per case and a LoadReport to `report`.
void RunThreads(Engine& engine, CallPort& port, const std::vector<const CaseSpec*>& cases, int threads, int repeat,
                RunReport* report, const LoadProgress& progress);

// --processes N: N hosts (one port each) at once, each running the cases `repeat` times with
// an engine of its own. Adds one case result "processes:host K" per host and a LoadReport.
void RunProcesses(const Plan& plan, const RunOptions& options, const std::vector<CallPort*>& ports,
                  const std::vector<const CaseSpec*>& cases, int repeat, RunReport* report,
                  const LoadProgress& progress);

}  // namespace qvxcheck

#endif
