/*
 * Turns latency statistics into verdicts. LimitProblem compares the median and p95 against their
 * maximums, treating a maximum of zero or less as unset. JudgeCaseLimit and JudgeEntryLimits both
 * build their reasons from it: the first rewrites a passing case, the second adds a case per entry
 * point.
 */
#include "Limits.h"

#include <cstdio>

namespace qvxcheck {
namespace {

std::string Ms(double v) {
    char b[32];
    // Measured figures always show two decimals, e.g. "52.30 ms".
    std::snprintf(b, sizeof b, "%.2f ms", v);
    return b;
}

std::string Limit(double v) {
    char b[32];
    // Limits use %g, so 30 prints as "30 ms" and 0.5 as "0.5 ms".
    std::snprintf(b, sizeof b, "%g ms", v);
    return b;
}

}  // namespace

std::string LimitProblem(const LatencyLimit& limit, const TimingStats& t) {
    std::string out;
    auto over = [&](const char* figure, double value, double max, const char* key) {
        // A value equal to its limit passes; only a strictly greater one is reported.
        if (max <= 0 || value <= max) return;
        out += (out.empty() ? "" : "; ") + std::string(figure) + " " + Ms(value) + " is over the limit of " + Limit(max) +
               " (" + key + ")";
    };
    over("p50", t.median, limit.maxMedianMs, "max-median-ms");
    over("p95", t.p95, limit.maxP95Ms, "max-p95-ms");
    return out;
}

void JudgeCaseLimit(const CaseSpec& c, CaseResult* r) {
    // Only passing cases with at least one timed call are judged; every other verdict and reason
    // is left as it is.
    if (!c.limit.Any() || r->verdict != Verdict::kPass || r->timesMs.empty()) return;
    std::string problem = LimitProblem(c.limit, ComputeStats(r->timesMs));
    if (problem.empty()) return;
    r->verdict = Verdict::kFail;
    // With two timed calls, the reason ends "over 2 calls".
    r->reason = problem + " over " + std::to_string(r->timesMs.size()) + (r->timesMs.size() == 1 ? " call" : " calls");
}

void JudgeEntryLimits(const Plan& plan, RunReport* report) {
    for (const auto& [entry, limit] : plan.limits) {
        CaseResult r;
        r.name = "limits:" + entry;
        r.entry = entry;
        r.tags = {"limits"};
        auto it = report->timing.find(entry);
        // An entry point with no timing, or a count of zero, is a skip, so an unexercised limit
        // never reads as met.
        if (it == report->timing.end() || it->second.count == 0) {
            r.verdict = Verdict::kSkip;
            r.reason = "no call of " + entry + " to judge its limit on";
        } else {
            const TimingStats& t = it->second;
            std::string problem = LimitProblem(limit, t);
            r.verdict = problem.empty() ? Verdict::kPass : Verdict::kFail;
            std::string figures;
            if (limit.maxMedianMs > 0) figures += "p50 " + Ms(t.median) + " (limit " + Limit(limit.maxMedianMs) + ")";
            if (limit.maxP95Ms > 0)
                figures += (figures.empty() ? "" : ", ") + std::string("p95 ") + Ms(t.p95) + " (limit " + Limit(limit.maxP95Ms) + ")";
            // On a pass, the reason lists each set figure with its limit, e.g. "p50 12.00 ms
            // (limit 30 ms) over 40 calls".
            r.reason = (problem.empty() ? figures : problem) + " over " + std::to_string(t.count) + " calls";
        }
        report->cases.push_back(r);
    }
}

}  // namespace qvxcheck
