/*
 * Compares two run reports case by case, then by timing, then by exports, and collects one
 * DiffLine per change, each marked worse or not. Cases are matched by name, and each of these
 * gives its own line: a new case, a vanished case, a changed verdict, a changed code under an
 * equal verdict, and changed certificate output. DiffResult::Worse lets a caller fail on any worse
 * line, and FormatDiff prints the lines with a count of each kind.
 */
#include "Diff.h"

#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>

namespace qvxcheck {

bool DiffResult::Worse() const {
    for (const DiffLine& l : lines)
        if (l.worse) return true;
    return false;
}

DiffResult DiffReports(const RunReport& a, const RunReport& b) {
    DiffResult d;
    auto add = [&](bool worse, const std::string& t) { d.lines.push_back(DiffLine{worse, t}); };
    // Indexed by name, so a duplicate name in the old run keeps only its last case.
    std::map<std::string, const CaseResult*> oldCases;
    for (const CaseResult& c : a.cases) oldCases[c.name] = &c;
    std::set<std::string> seen;
    for (const CaseResult& n : b.cases) {
        seen.insert(n.name);
        auto it = oldCases.find(n.name);
        if (it == oldCases.end()) {
            add(false, "case " + n.name + ": new (" + VerdictName(n.verdict) + ")");
            continue;
        }
        const CaseResult& o = *it->second;
        if (o.verdict != n.verdict) {
            // The direction comes only from VerdictRank: a higher rank in the new run is worse, a
            // lower one is a note.
            bool worse = VerdictRank(n.verdict) > VerdictRank(o.verdict);
            add(worse, "case " + n.name + ": " + VerdictName(o.verdict) + " -> " + VerdictName(n.verdict) +
                           (n.reason.empty() ? "" : " (" + n.reason + ")"));
        } else if (o.called && n.called && o.code != n.code) {
            add(n.verdict != Verdict::kPass, "case " + n.name + ": code " + std::to_string(o.code) + " -> " +
                                                 std::to_string(n.code) + " (" + VerdictName(n.verdict) + " both times)");
        }
        // An empty output on either side is not counted as a change.
        if (!o.output.empty() && !n.output.empty() && o.output != n.output)
            add(true, "case " + n.name + ": the certificate changed");
    }
    for (const CaseResult& o : a.cases)
        if (!seen.count(o.name)) add(false, "case " + o.name + ": no longer in the run");

    for (const auto& t : b.timing) {
        auto it = a.timing.find(t.first);
        if (it == a.timing.end()) continue;
        // The same rule for the median and the p95: moved by more than 20 % and more than 1 ms.
        const std::pair<const char*, double TimingStats::*> figures[] = {{"median", &TimingStats::median},
                                                                         {"p95", &TimingStats::p95}};
        for (const auto& fig : figures) {
            double before = it->second.*fig.second, after = t.second.*fig.second, delta = after - before;
            // Example: 10 ms to 13 ms moves by 3 ms and 30 %, so it is listed as worse. 2 ms to
            // 2.9 ms moves by less than 1 ms and is not listed. A zero before value is never
            // compared.
            if (std::fabs(delta) > 1.0 && before > 0 && std::fabs(delta) / before > 0.20) {
                char line[200];
                std::snprintf(line, sizeof line, "timing %s: %s %.2f ms -> %.2f ms (%+.0f%%)", t.first.c_str(), fig.first,
                              before, after, 100 * delta / before);
                add(delta > 0, line);
            }
        }
    }
    // An export absent from a report's map counts as kMissing, the same as one recorded as
    // missing.
    auto form = [](const RunReport& r, const std::string& name) {
        auto it = r.dll.exports.find(name);
        return it == r.dll.exports.end() ? ExportForm::kMissing : it->second.form;
    };
    std::set<std::string> names;
    for (const auto& e : a.dll.exports) names.insert(e.first);
    for (const auto& e : b.dll.exports) names.insert(e.first);
    for (const std::string& n : names) {
        ExportForm fo = form(a, n), fn = form(b, n);
        if (fo == fn) continue;
        // Losing an export is worse and gaining one is a note. A switch between plain and
        // decorated is worse only when it ends decorated.
        if (fn == ExportForm::kMissing) add(true, "export " + n + ": disappeared");
        else if (fo == ExportForm::kMissing) add(false, "export " + n + ": appeared");
        else add(fn == ExportForm::kDecorated, "export " + n + ": now " + (fn == ExportForm::kPlain ? "plain" : "decorated only"));
    }
    return d;
}

std::string FormatDiff(const DiffResult& d, const std::string& oldName, const std::string& newName) {
    std::ostringstream o;
    o << "qvx-check diff " << oldName << " -> " << newName << "\n";
    if (d.lines.empty()) o << "no differences\n";
    int worse = 0;
    for (const DiffLine& l : d.lines) {
        o << (l.worse ? "  worse  " : "  note   ") << l.text << "\n";
        worse += l.worse;
    }
    o << worse << " worse, " << (d.lines.size() - static_cast<size_t>(worse)) << " other differences\n";
    return o.str();
}

}  // namespace qvxcheck
