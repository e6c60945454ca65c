/*
 * Maps verdicts to their names and ranks, counts a report's cases per verdict, names exception
 * codes, and computes the figures the reports show. kNames is the one table that name lookup,
 * parsing and ranking all read. A verdict and its name therefore always agree in both directions.
 * ComputeStats turns one entry point's call times into min, max and interpolated percentiles, and
 * Slope fits the least-squares line used for soak growth.
 */
#include "Result.h"

#include <algorithm>
#include <cmath>

namespace qvxcheck {
namespace {

struct Name {
    Verdict v;
    const char* name;
    int rank;
};
// Rank grows with severity, so taking the highest rank over many cases gives the worst of them.
const Name kNames[] = {{Verdict::kPass, "pass", 0},       {Verdict::kSkip, "skip", 1},
                       {Verdict::kNotRun, "not run", 2},  {Verdict::kFail, "fail", 3},
                       {Verdict::kError, "error", 4},     {Verdict::kTimeout, "timeout", 5},
                       {Verdict::kCrash, "crash", 6}};

}  // namespace

const char* ExceptionName(uint32_t code) {
    switch (code) {
    case 0xC0000005: return "access violation";
    case 0xC00000FD: return "stack overflow";
    case 0x40000015: return "abort";
    case 0xC0000409: return "stack buffer overrun (fail fast)";
    case 0xC000001D: return "illegal instruction";
    case 0xC0000094: return "integer division by zero";
    case 0xC0000096: return "privileged instruction";
    case 0x80000003: return "breakpoint";
    case 0xC0000374: return "heap corruption";
    default: return "exception";
    }
}

const char* VerdictName(Verdict v) {
    for (const Name& n : kNames)
        if (n.v == v) return n.name;
    return "?";
}

bool VerdictFromName(const std::string& name, Verdict* v) {
    for (const Name& n : kNames) {
        if (name == n.name) {
            *v = n.v;
            return true;
        }
    }
    return false;
}

int VerdictRank(Verdict v) {
    for (const Name& n : kNames)
        if (n.v == v) return n.rank;
    return 0;
}

std::map<std::string, int> RunReport::Counts() const {
    std::map<std::string, int> c;
    // Every verdict is set to zero first, so the counts name all seven verdicts even when no case
    // had some of them.
    for (const Name& n : kNames) c[n.name] = 0;
    for (const CaseResult& r : cases) ++c[VerdictName(r.verdict)];
    return c;
}

// The samples are taken by value so they can be sorted without touching the caller's vector.
TimingStats ComputeStats(std::vector<double> s) {
    TimingStats t;
    t.count = s.size();
    if (s.empty()) return t;
    std::sort(s.begin(), s.end());
    // Linear interpolation between neighbouring sorted samples: for [1, 2, 3, 4, 10] and q = 0.95,
    // pos is 3.8, lo is 3 and hi is 4, giving 4 + (10 - 4) * 0.8 = 8.8. A single sample yields
    // that sample for every q.
    auto at = [&](double q) {
        double pos = q * static_cast<double>(s.size() - 1);
        size_t lo = static_cast<size_t>(std::floor(pos));
        size_t hi = std::min(lo + 1, s.size() - 1);
        return s[lo] + (s[hi] - s[lo]) * (pos - static_cast<double>(lo));
    };
    t.min = s.front();
    t.max = s.back();
    t.median = at(0.5);
    t.p95 = at(0.95);
    t.p99 = at(0.99);
    return t;
}

double Slope(const std::vector<double>& x, const std::vector<double>& y) {
    size_t n = std::min(x.size(), y.size());
    if (n < 2) return 0;
    double mx = 0, my = 0;
    for (size_t i = 0; i < n; ++i) {
        mx += x[i];
        my += y[i];
    }
    mx /= static_cast<double>(n);
    my /= static_cast<double>(n);
    double sxy = 0, sxx = 0;
    for (size_t i = 0; i < n; ++i) {
        sxy += (x[i] - mx) * (y[i] - my);
        sxx += (x[i] - mx) * (x[i] - mx);
    }
    // When every x is the same there is no line to fit, so the slope is reported as 0.
    return sxx == 0 ? 0 : sxy / sxx;
}

}  // namespace qvxcheck
