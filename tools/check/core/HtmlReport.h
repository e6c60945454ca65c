// The run as one self-contained HTML page (its styles, script and charts inside it, nothing
// fetched): identity, summary, the cases (filterable by verdict and tag), a latency chart per
// entry point, the soak's memory over calls and the results under load. The charts are SVG
// written here, so the page carries no third-party code.
#ifndef QUORVEX_CHECK_HTMLREPORT_H
#define QUORVEX_CHECK_HTMLREPORT_H

#include "Diff.h"
#include "Result.h"

#include <string>
#include <vector>

namespace qvxcheck {

std::string ToHtml(const RunReport& report);
// Two runs side by side: the verdict changes first, then the diff's lines, latency overlaid.
std::string DiffToHtml(const RunReport& oldRun, const RunReport& newRun, const DiffResult& diff,
                       const std::string& oldName, const std::string& newName);

// One series of a latency chart: its calls' times in ms.
struct LatencySeries {
    std::string label;
    std::vector<double> timesMs;
};
// The distribution of call times as a histogram on a logarithmic axis, with the p50, p95 and
// p99 of each series marked; several series share the bins (overlaid).
std::string LatencySvg(const std::string& title, const std::vector<LatencySeries>& series);
// A line over x: the soak's memory (or handles) over calls.
std::string LineSvg(const std::string& title, const std::string& unit, const std::vector<double>& x,
                    const std::vector<double>& y);

std::string HtmlEscape(const std::string& text);

}  // namespace qvxcheck

#endif
