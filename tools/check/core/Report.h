// The run's reports: console lines and summary, JSON (everything, for diff), JUnit XML.
#ifndef QUORVEX_CHECK_REPORT_H
#define QUORVEX_CHECK_REPORT_H

#include "Result.h"

#include <map>
#include <string>

namespace qvxcheck {

// "[ 12/48] sign.default ........ ok  3.1 ms", and an indented line with the reason if any.
std::string ConsoleLine(size_t index, size_t total, const CaseResult& r);
// The per-verdict counts, the timing table per entry point, soak figures, and the exit code.
std::string ConsoleSummary(const RunReport& report);
// The per-entry-point latency table: calls, min, p50, p95, p99, max.
std::string TimingTable(const std::map<std::string, TimingStats>& timing);

std::string ToJson(const RunReport& report);
// False (with `error`) if the text is not a report of this tool.
bool FromJson(const std::string& text, RunReport* report, std::string* error);
std::string ToJunit(const RunReport& report);

// How GBK texts (driver messages, reasons quoting them) become JSON's UTF-8 and back. Without
// a codec (the native build) each byte is kept as the code point of its value, which loses nothing.
using TextCodec = std::string (*)(const std::string&);
void SetJsonTextCodec(TextCodec gbkToUtf8, TextCodec utf8ToGbk);
// A driver's text (GBK) or a reason quoting it as UTF-8, as the JSON report and the page have it.
std::string TextToUtf8(const std::string& text);

// Text of a driver message made printable in the console (GBK kept; control bytes shown as '?').
std::string Printable(const std::string& text, size_t max);

}  // namespace qvxcheck

#endif
