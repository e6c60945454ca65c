// `qvx-check fuzz`: the seed plan read, the PINs gathered, the library looked at and loaded in
// the host, the fuzzer run with a progress line, its findings written as plans, the console
// summary and the JSON and JUnit reports. The machine comes through RunSystem, as for a plan run.
#ifndef QUORVEX_CHECK_FUZZ_RUNFUZZ_H
#define QUORVEX_CHECK_FUZZ_RUNFUZZ_H

#include "Cli.h"
#include "RunPlan.h"

#include <ostream>

namespace qvxcheck {

int RunFuzz(const CliOptions& options, RunSystem& system, std::ostream& out, std::ostream& err);

}  // namespace qvxcheck

#endif
