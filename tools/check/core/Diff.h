// The regression view between two runs: verdicts and codes that changed, certificates that
// changed, entry points that got slower or faster, exports that came or went.
#ifndef QUORVEX_CHECK_DIFF_H
#define QUORVEX_CHECK_DIFF_H

#include "Result.h"

#include <string>
#include <vector>

namespace qvxcheck {

struct DiffLine {
    bool worse = false;
    std::string text;
};

struct DiffResult {
    std::vector<DiffLine> lines;
    bool Worse() const;
};

DiffResult DiffReports(const RunReport& oldRun, const RunReport& newRun);
std::string FormatDiff(const DiffResult& d, const std::string& oldName, const std::string& newName);

}  // namespace qvxcheck

#endif
