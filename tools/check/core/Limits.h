// The latency limits of a plan (a vendor's performance requirement, such as "sign at most
// 800 ms on a real card"): a case's own limit (max-median-ms, max-p95-ms) judged on its calls as
// it finishes, and the [limits] of each entry point judged on all its calls of the single run.
// A limit exceeded is a fail that names the figure and the limit.
#ifndef QUORVEX_CHECK_LIMITS_H
#define QUORVEX_CHECK_LIMITS_H

#include "Plan.h"
#include "Result.h"

#include <string>

namespace qvxcheck {

// "" if the figures are within the limit, else what is over it ("p50 52.30 ms is over the
// limit of 30 ms (max-median-ms)"), each figure over its limit named.
std::string LimitProblem(const LatencyLimit& limit, const TimingStats& t);

// A case that passed and whose calls are over its own limit fails. The verdict the cases that
// depend on it see is left as it was: a slow answer is still an answer to build on.
void JudgeCaseLimit(const CaseSpec& c, CaseResult* r);

// One case "limits:ENTRY" per entry point of [limits], judged on report.timing (all the calls
// of the single run, the soak's included), added to report.cases.
void JudgeEntryLimits(const Plan& plan, RunReport* report);

}  // namespace qvxcheck

#endif
