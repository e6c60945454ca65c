/*
 * Renders run reports as one self-contained HTML page: ToHtml builds the page for a single run and
 * DiffToHtml sets two runs side by side. Both assemble their sections from shared helpers and wrap
 * them in Page, which inlines the stylesheet and the filter script. Case tables carry data-verdict
 * and data-tags attributes that the script reads to hide rows, so the class names and attribute
 * values written here must match kStyle and kScript. Charts are inline SVG: LatencySvg draws
 * log-scale histograms with percentile marks, and LineSvg draws a polyline over call counts.
 */
#include "HtmlReport.h"

#include "Report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>

namespace qvxcheck {
namespace {

// Series colours are taken in turn and cycled modulo the array length, so a ninth series reuses
// the first colour.
const char* const kPalette[] = {"#1565c0", "#ef6c00", "#2e7d32", "#6a1b9a", "#00838f", "#ad1457", "#5d4037", "#455a64"};

std::string Num(double v) {
    char b[32];
    double a = std::fabs(v);
    std::snprintf(b, sizeof b, a >= 100 ? "%.0f" : a >= 10 ? "%.1f" : a >= 1 ? "%.2f" : "%.3f", v);
    return b;
}

std::string Fixed(double v, int digits) {
    char b[32];
    std::snprintf(b, sizeof b, "%.*f", digits, v);
    return b;
}

// Report texts go through TextToUtf8 and then HtmlEscape, so they can appear both as element text
// and inside quoted attributes.
std::string Attr(const std::string& s) { return HtmlEscape(TextToUtf8(s)); }

// The verdict classes v-pass to v-not-run must match what VerdictClass makes of each verdict name;
// tr[hidden] is what the filter script toggles.
const char kStyle[] = R"CSS(
body{font:14px/1.45 system-ui,"Segoe UI",sans-serif;margin:0 auto;max-width:1180px;padding:16px 24px;color:#212121;background:#fafafa}
h1{font-size:22px;margin:4px 0 12px}h2{font-size:17px;margin:26px 0 10px;border-bottom:1px solid #ddd;padding-bottom:4px}
table{border-collapse:collapse;background:#fff}td,th{border:1px solid #e0e0e0;padding:3px 8px;text-align:left;vertical-align:top}
th{background:#f1f1f1;font-weight:600}td.num,th.num{text-align:right;font-variant-numeric:tabular-nums}
table.kv td:first-child{color:#616161;white-space:nowrap}code,.mono{font-family:ui-monospace,Consolas,monospace;font-size:12.5px}
.badge{display:inline-block;border-radius:10px;padding:1px 9px;margin:0 4px 4px 0;color:#fff;font-weight:600;font-size:12.5px}
.v-pass{background:#2e7d32}.v-fail{background:#c62828}.v-skip{background:#757575}.v-error{background:#6a1b9a}
.v-crash{background:#b71c1c}.v-timeout{background:#e65100}.v-not-run{background:#8d6e63}
.charts{display:flex;flex-wrap:wrap;gap:12px}.chart{background:#fff;border:1px solid #e0e0e0;width:520px;max-width:100%;height:auto}
.filters{margin:0 0 8px}.filters label{margin-right:14px}.reason{max-width:520px;word-break:break-word}
.warn{color:#8d6e00}.worse{color:#b71c1c;font-weight:600}.note{color:#455a64}
.side{display:flex;gap:16px;flex-wrap:wrap}.side>div{flex:1;min-width:420px}
tr[hidden]{display:none}
)CSS";

// Filters the case tables by verdict and tag; "#verdict=fail&tag=hash" in the address sets them.
const char kScript[] = R"JS(
(function () {
  'use strict';
  var verdict = document.getElementById('f-verdict');
  var tag = document.getElementById('f-tag');
  var count = document.getElementById('f-count');
  if (!verdict || !tag) return;
  function apply() {
    var rows = document.querySelectorAll('table.cases tbody tr');
    var shown = 0;
    for (var i = 0; i < rows.length; i++) {
      var r = rows[i];
      var tags = ' ' + (r.getAttribute('data-tags') || '') + ' ';
      var ok = (verdict.value === '' || r.getAttribute('data-verdict') === verdict.value) &&
               (tag.value === '' || tags.indexOf(' ' + tag.value + ' ') >= 0);
      r.hidden = !ok;
      if (ok) shown++;
    }
    count.textContent = shown + ' of ' + rows.length + ' cases shown';
  }
  var params = {};
  location.hash.replace(/^#/, '').split('&').forEach(function (kv) {
    var p = kv.split('=');
    if (p.length === 2) params[decodeURIComponent(p[0])] = decodeURIComponent(p[1]);
  });
  if (params.verdict !== undefined) verdict.value = params.verdict;
  if (params.tag !== undefined) tag.value = params.tag;
  verdict.addEventListener('change', apply);
  tag.addEventListener('change', apply);
  apply();
})();
)JS";

// Spaces become hyphens, so "not run" maps to the class v-not-run in kStyle.
std::string VerdictClass(const std::string& name) {
    std::string c = name;
    std::replace(c.begin(), c.end(), ' ', '-');
    return "v-" + c;
}

std::string Badge(const std::string& verdict, const std::string& text) {
    return "<span class=\"badge " + VerdictClass(verdict) + "\">" + HtmlEscape(text) + "</span>";
}

// Cases tagged "threads" or "processes" are the load runs; TimesByEntry leaves them out so
// single-threaded timings are not mixed with timings under load.
bool IsLoadCase(const CaseResult& c) {
    return std::find(c.tags.begin(), c.tags.end(), "threads") != c.tags.end() ||
           std::find(c.tags.begin(), c.tags.end(), "processes") != c.tags.end();
}

// Every call's time per entry point in the single-threaded run (the soak's included; from the
// cases where a report has no such list).
std::map<std::string, std::vector<double>> TimesByEntry(const RunReport& r) {
    // A report's own callTimes list, when present, is used as it stands.
    if (!r.callTimes.empty()) return r.callTimes;
    std::map<std::string, std::vector<double>> m;
    for (const CaseResult& c : r.cases)
        if (!c.entry.empty() && !IsLoadCase(c)) m[c.entry].insert(m[c.entry].end(), c.timesMs.begin(), c.timesMs.end());
    return m;
}

double CaseMedian(const CaseResult& c) { return ComputeStats(c.timesMs).median; }

// Counts exports into three totals by their form. The version row appears only when at least one
// of the two versions is known, and options are joined as "key value, key value".
std::string Identity(const RunReport& r) {
    std::ostringstream o;
    int plain = 0, decorated = 0, missing = 0;
    for (const auto& e : r.dll.exports) {
        plain += e.second.form == ExportForm::kPlain;
        decorated += e.second.form == ExportForm::kDecorated;
        missing += e.second.form == ExportForm::kMissing;
    }
    o << "<table class=\"kv\">\n"
      << "<tr><td>library</td><td class=\"mono\">" << Attr(r.dll.path) << "</td></tr>\n"
      << "<tr><td>size</td><td>" << r.dll.size << " bytes</td></tr>\n"
      << "<tr><td>SHA-256</td><td class=\"mono\">" << HtmlEscape(r.dll.sha256) << "</td></tr>\n";
    if (!r.dll.fileVersion.empty() || !r.dll.productVersion.empty())
        o << "<tr><td>version</td><td>file " << Attr(r.dll.fileVersion) << ", product " << Attr(r.dll.productVersion)
          << "</td></tr>\n";
    o << "<tr><td>machine</td><td>" << HtmlEscape(r.dll.machine) << "</td></tr>\n"
      << "<tr><td>exports</td><td>" << plain << " plain, " << decorated << " decorated, " << missing << " missing</td></tr>\n"
      << "<tr><td>plan</td><td class=\"mono\">" << Attr(r.planFile) << (r.planName.empty() ? "" : " (" + Attr(r.planName) + ")")
      << "</td></tr>\n";
    for (const auto& e : r.environment) o << "<tr><td>" << Attr(e.first) << "</td><td>" << Attr(e.second) << "</td></tr>\n";
    std::string opts;
    for (const auto& kv : r.options) opts += (opts.empty() ? "" : ", ") + kv.first + " " + kv.second;
    if (!opts.empty()) o << "<tr><td>options</td><td>" << Attr(opts) << "</td></tr>\n";
    o << "<tr><td>tool</td><td>" << HtmlEscape(r.tool + " " + r.toolVersion) << "</td></tr>\n</table>\n";
    return o.str();
}

// A badge for each verdict, in the same fixed order as the filter list, including verdicts whose
// count is zero; wall time is converted from ms to seconds with two decimals.
std::string Summary(const RunReport& r) {
    std::ostringstream o;
    auto counts = r.Counts();
    o << "<p>";
    for (const char* v : {"pass", "fail", "skip", "error", "crash", "timeout", "not run"})
        o << Badge(v, std::to_string(counts[v]) + " " + v);
    o << "</p>\n<p>" << r.cases.size() << " cases; wall time " << Fixed(r.wallMs / 1000, 2) << " s; exit code "
      << r.exitCode << "</p>\n";
    return o.str();
}

// Rows follow the map's order, sorted by entry-point name; all times are in ms and printed with
// Num's magnitude-dependent precision.
std::string TimingTableHtml(const std::map<std::string, TimingStats>& timing) {
    std::ostringstream o;
    o << "<table><thead><tr><th>entry point</th><th class=\"num\">calls</th><th class=\"num\">min</th><th "
         "class=\"num\">p50</th><th class=\"num\">p95</th><th class=\"num\">p99</th><th class=\"num\">max</th><th>"
         "</th></tr></thead><tbody>\n";
    for (const auto& t : timing)
        o << "<tr><td>" << HtmlEscape(t.first) << "</td><td class=\"num\">" << t.second.count << "</td><td class=\"num\">"
          << Num(t.second.min) << "</td><td class=\"num\">" << Num(t.second.median) << "</td><td class=\"num\">"
          << Num(t.second.p95) << "</td><td class=\"num\">" << Num(t.second.p99) << "</td><td class=\"num\">"
          << Num(t.second.max) << "</td><td>ms</td></tr>\n";
    o << "</tbody></table>\n";
    return o.str();
}

// The union of tags over all given runs, sorted and without duplicates, feeds the tag filter.
std::set<std::string> AllTags(const std::vector<const RunReport*>& runs) {
    std::set<std::string> tags;
    for (const RunReport* r : runs)
        for (const CaseResult& c : r->cases) tags.insert(c.tags.begin(), c.tags.end());
    return tags;
}

// The ids f-verdict, f-tag and f-count are the ones kScript looks up; option values are the
// verdict names exactly as written in data-verdict.
std::string Filters(const std::set<std::string>& tags) {
    std::ostringstream o;
    o << "<div class=\"filters\"><label>verdict <select id=\"f-verdict\"><option value=\"\">all</option>";
    for (const char* v : {"pass", "fail", "skip", "error", "crash", "timeout", "not run"})
        o << "<option value=\"" << v << "\">" << v << "</option>";
    o << "</select></label><label>tag <select id=\"f-tag\"><option value=\"\">all</option>";
    for (const std::string& t : tags) o << "<option value=\"" << Attr(t) << "\">" << Attr(t) << "</option>";
    o << "</select></label><span id=\"f-count\"></span></div>\n";
    return o.str();
}

// Tags are joined by single spaces; the script pads this list with a space on each side so that
// only whole tags match.
std::string TagsAttr(const CaseResult& c) {
    std::string s;
    for (const std::string& t : c.tags) s += (s.empty() ? "" : " ") + t;
    return Attr(s);
}

// Empty when the case has no timings; otherwise the median, with a note of how many calls it came
// from when there is more than one.
std::string TimeCell(const CaseResult& c) {
    if (c.timesMs.empty()) return "";
    std::string s = Num(CaseMedian(c)) + " ms";
    if (c.timesMs.size() > 1) s += " <span class=\"note\">(p50 of " + std::to_string(c.timesMs.size()) + ")</span>";
    return s;
}

// Warnings follow the reason, each on its own line; the <br> is left out when there is no reason
// before the first warning.
std::string ReasonCell(const CaseResult& c) {
    std::string s = Attr(c.reason);
    for (const std::string& w : c.warnings) s += (s.empty() ? "" : "<br>") + std::string("<span class=\"warn\">warning: ") + Attr(w) + "</span>";
    return s;
}

// One row per case, in report order and numbered from 1; the data-verdict and data-tags attributes
// are what the filter script tests.
std::string CaseTable(const RunReport& r) {
    std::ostringstream o;
    o << "<table class=\"cases\" id=\"case-table\"><thead><tr><th class=\"num\">#</th><th>case</th><th>entry point</th>"
         "<th>verdict</th><th>reason</th><th class=\"num\">code</th><th class=\"num\">time</th><th>tags</th></tr></thead><tbody>\n";
    size_t i = 0;
    for (const CaseResult& c : r.cases) {
        std::string v = VerdictName(c.verdict);
        // The return code is shown only for cases that called an entry point and did not crash or
        // time out; otherwise the cell stays empty.
        bool code = c.called && !c.entry.empty() && c.verdict != Verdict::kCrash && c.verdict != Verdict::kTimeout;
        o << "<tr data-verdict=\"" << v << "\" data-tags=\"" << TagsAttr(c) << "\"><td class=\"num\">" << ++i << "</td><td>"
          << Attr(c.name) << "</td><td>" << Attr(c.entry) << "</td><td>" << Badge(v, v) << "</td><td class=\"reason\">"
          << ReasonCell(c) << "</td><td class=\"num\">" << (code ? std::to_string(c.code) : "") << "</td><td class=\"num\">"
          << TimeCell(c) << "</td><td>" << TagsAttr(c) << "</td></tr>\n";
    }
    o << "</tbody></table>\n";
    return o.str();
}

std::string SoakSection(const SoakReport& s) {
    // No section when the soak ran only once or recorded no points.
    if (s.repeat <= 1 || s.points.empty()) return "";
    std::vector<double> x, mem, handles;
    for (const SoakPoint& p : s.points) {
        x.push_back(static_cast<double>(p.calls));
        // The memory curve takes the larger of private bytes and working set at each point,
        // divided by 1024 to give KB.
        mem.push_back(static_cast<double>(std::max(p.privateBytes, p.workingSet)) / 1024.0);
        handles.push_back(p.handles);
    }
    std::ostringstream o;
    o << "<section id=\"soak\"><h2>Soak: " << s.repeat << " repeats</h2>\n<p>memory " << Fixed(s.bytesPerCall, 0)
      << " bytes per call, handles " << Fixed(s.handlesPerCall, 3) << " per call"
      << (s.memoryGrowth ? "; <span class=\"worse\">memory grows steadily</span>" : "")
      << (s.handleGrowth ? "; <span class=\"worse\">handles grow steadily</span>" : "") << "</p>\n<div class=\"charts\">"
      << LineSvg("host memory over calls (larger of private bytes and working set)", "KB", x, mem)
      << LineSvg("host handles over calls", "", x, handles) << "</div></section>\n";
    return o.str();
}

// Each code with its call count, joined by commas, in ascending code order because the map is
// ordered.
std::string CodesText(const std::map<int32_t, int>& codes) {
    std::string s;
    for (const auto& c : codes) s += (s.empty() ? "" : ", ") + std::to_string(c.first) + " \xC3\x97" + std::to_string(c.second);
    return s;
}

// One section per load run, each with a table row per unit (thread or host, by kind) and a latency
// histogram per entry point.
std::string LoadSection(const std::vector<LoadReport>& load) {
    std::ostringstream o;
    for (const LoadReport& l : load) {
        o << "<section class=\"load\" id=\"load-" << HtmlEscape(l.kind) << "\"><h2>Under load: " << l.width << " "
          << HtmlEscape(l.kind) << ", " << l.repeat << (l.repeat == 1 ? " repeat" : " repeats") << "</h2>\n"
          << "<p>wall time " << Fixed(l.wallMs / 1000, 2) << " s</p>\n"
          << "<table><thead><tr><th>" << (l.kind == "threads" ? "thread" : "host") << "</th><th class=\"num\">calls</th>"
             "<th>verdicts</th><th>codes (calls)</th><th class=\"num\">timeouts</th><th class=\"num\">crashes</th>"
             "<th>latency p50 / p95 (ms)</th><th>problems</th></tr></thead><tbody>\n";
        std::set<std::string> entries;
        for (const LoadUnit& u : l.units) {
            std::string verdicts, lat, problems;
            // Verdicts with zero calls are left out of the unit's badges.
            for (const auto& v : u.verdicts)
                if (v.second) verdicts += Badge(v.first, std::to_string(v.second) + " " + v.first);
            for (const auto& t : u.timing) {
                lat += (lat.empty() ? "" : "<br>") + HtmlEscape(t.first) + " " + Num(t.second.median) + " / " + Num(t.second.p95);
                // Collects every entry point that any unit timed, so a chart is drawn for each one
                // even if some units never called it.
                entries.insert(t.first);
            }
            // At most five problems are listed; with eight problems the cell shows five and then
            // "... 3 more".
            for (size_t i = 0; i < u.problems.size() && i < 5; ++i) problems += (i ? "<br>" : "") + Attr(u.problems[i]);
            if (u.problems.size() > 5) problems += "<br>... " + std::to_string(u.problems.size() - 5) + " more";
            o << "<tr><td>" << HtmlEscape(u.name) << "</td><td class=\"num\">" << u.calls << "</td><td>" << verdicts
              << "</td><td>" << CodesText(u.codes) << "</td><td class=\"num\">" << u.timeouts << "</td><td class=\"num\">"
              << u.crashes << "</td><td class=\"mono\">" << lat << "</td><td class=\"reason\">" << problems << "</td></tr>\n";
        }
        o << "</tbody></table>\n<div class=\"charts\">";
        for (const std::string& e : entries) {
            std::vector<LatencySeries> series;
            // A unit without times for this entry point adds no series, so the chart's legend
            // lists only the units that called it.
            for (const LoadUnit& u : l.units) {
                auto it = u.timesMs.find(e);
                if (it != u.timesMs.end()) series.push_back(LatencySeries{u.name, it->second});
            }
            o << LatencySvg(e + " under load", series);
        }
        o << "</div></section>\n";
    }
    return o.str();
}

// The script sits at the end of the body so the filter elements already exist when it runs; on a
// page without them it returns at once.
std::string Page(const std::string& title, const std::string& body) {
    return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<meta name=\"viewport\" "
           "content=\"width=device-width, initial-scale=1\">\n<title>" +
           HtmlEscape(title) + "</title>\n<style>" + kStyle + "</style>\n</head>\n<body>\n" + body + "<script>" + kScript +
           "</script>\n</body>\n</html>\n";
}

// Splits at the last slash or backslash, so both Windows and POSIX paths give the file name; a
// path with neither is returned whole.
std::string BaseName(const std::string& path) {
    size_t at = path.find_last_of("\\/");
    return at == std::string::npos ? path : path.substr(at + 1);
}

}  // namespace

// Replaces the five markup characters with entities, so the result fits in element text and in
// single- or double-quoted attributes. Control bytes other than newline and tab become "?". Bytes
// of 0x80 and above pass unchanged.
std::string HtmlEscape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t') out += "?";
            else out += c;
        }
    }
    return out;
}

// The overall height grows with the legend. T is 34 plus 11 per series (at least one), and the
// plot is always 156 high, so two series give T = 56 and H = 252.
std::string LatencySvg(const std::string& title, const std::vector<LatencySeries>& series) {
    // The legend (a line per series) stands under the title, the plot under the legend.
    const double W = 520, L = 46, R = 14, B = 40, T = 34 + 11.0 * static_cast<double>(std::max<size_t>(series.size(), 1)),
                 H = T + 156 + B;
    const int kBins = 36;
    double lo = 0, hi = 0;
    bool any = false;
    for (const LatencySeries& s : series) {
        for (double t : s.timesMs) {
            // Times are floored at 0.001 ms so that the log10 below stays finite for zero or
            // negative times.
            double v = std::max(t, 0.001);
            lo = any ? std::min(lo, v) : v;
            hi = any ? std::max(hi, v) : v;
            any = true;
        }
    }
    std::ostringstream o;
    o << "<svg class=\"chart latency\" viewBox=\"0 0 " << W << " " << H << "\" role=\"img\"><title>" << HtmlEscape(title)
      << ": distribution of call times</title>\n<text x=\"" << L << "\" y=\"16\" font-size=\"13\" font-weight=\"600\">"
      << HtmlEscape(title) << "</text>\n";
    // With no times in any series, the chart carries only its title and "no calls".
    if (!any) return o.str() + "<text x=\"" + Num(L) + "\" y=\"60\" font-size=\"12\">no calls</text></svg>\n";
    double llo = std::log10(lo), lhi = std::log10(hi);
    // A range under 0.3 decades is widened to 0.3 around its middle: if every call takes 2 ms, the
    // range becomes about 0.151 to 0.451 in log10.
    if (lhi - llo < 0.3) {
        double mid = (lhi + llo) / 2;
        llo = mid - 0.15;
        lhi = mid + 0.15;
    }
    // Then 4% of the span is added on each side so the extreme bars and marks do not sit on the
    // axis ends; the 2 ms case becomes about 0.139 to 0.463.
    double pad = (lhi - llo) * 0.04;
    llo -= pad;
    lhi += pad;
    double pw = W - L - R, ph = H - T - B;
    auto xOf = [&](double ms) { return L + pw * (std::log10(std::max(ms, 0.001)) - llo) / (lhi - llo); };
    std::vector<std::vector<int>> counts(series.size(), std::vector<int>(kBins, 0));
    // maxCount starts at 1 so the height scaling never divides by zero, even when every series is
    // empty.
    int maxCount = 1;
    for (size_t s = 0; s < series.size(); ++s) {
        for (double t : series[s].timesMs) {
            // The bin is the value's fraction of the log span times kBins, the same mapping xOf
            // uses for positions; clamping keeps edge values inside bins 0 to 35.
            int b = static_cast<int>((std::log10(std::max(t, 0.001)) - llo) / (lhi - llo) * kBins);
            b = std::clamp(b, 0, kBins - 1);
            maxCount = std::max(maxCount, ++counts[s][static_cast<size_t>(b)]);
        }
    }
    // Axes, ticks at 1, 2 and 5 of each decade, and the count scale.
    o << "<line x1=\"" << L << "\" y1=\"" << T + ph << "\" x2=\"" << L + pw << "\" y2=\"" << T + ph
      << "\" stroke=\"#616161\"/>\n<line x1=\"" << L << "\" y1=\"" << T << "\" x2=\"" << L << "\" y2=\"" << T + ph
      << "\" stroke=\"#616161\"/>\n";
    // Walks every decade the range touches; a tick that falls outside llo to lhi is skipped.
    for (int d = static_cast<int>(std::floor(llo)); d <= static_cast<int>(std::ceil(lhi)); ++d) {
        for (int m : {1, 2, 5}) {
            double v = m * std::pow(10.0, d);
            double lv = std::log10(v);
            if (lv < llo || lv > lhi) continue;
            double x = xOf(v);
            o << "<line x1=\"" << Fixed(x, 1) << "\" y1=\"" << T + ph << "\" x2=\"" << Fixed(x, 1) << "\" y2=\"" << T + ph + 4
              << "\" stroke=\"#616161\"/>";
            // Ticks at 2 are labelled only when the axis spans under 2.5 decades. Labels use 3, 2
            // or 1 decimals below 0.01, 0.1 and 1 ms, and none from 1 ms up.
            if (m != 2 || lhi - llo < 2.5)
                o << "<text x=\"" << Fixed(x, 1) << "\" y=\"" << T + ph + 16 << "\" font-size=\"10\" text-anchor=\"middle\">"
                  << (v < 0.01 ? Fixed(v, 3) : v < 1 ? Fixed(v, v < 0.1 ? 2 : 1) : Fixed(v, 0)) << "</text>";
            o << "\n";
        }
    }
    o << "<text x=\"" << L + pw / 2 << "\" y=\"" << H - 6 << "\" font-size=\"11\" text-anchor=\"middle\">ms per call (log scale)</text>\n";
    // Gridlines sit at zero, half and full count; the middle one is dropped when it equals either
    // end, as with maxCount 1, where half is 0.
    for (int c : {0, maxCount / 2, maxCount}) {
        if (c == maxCount / 2 && (c == 0 || c == maxCount)) continue;
        double y = T + ph - ph * c / maxCount;
        o << "<text x=\"" << L - 5 << "\" y=\"" << Fixed(y + 3, 1) << "\" font-size=\"10\" text-anchor=\"end\">" << c << "</text>"
          << "<line x1=\"" << L << "\" y1=\"" << Fixed(y, 1) << "\" x2=\"" << L + pw << "\" y2=\"" << Fixed(y, 1)
          << "\" stroke=\"#eeeeee\"/>\n";
    }
    o << "<text x=\"12\" y=\"" << T + ph / 2 << "\" font-size=\"11\" text-anchor=\"middle\" transform=\"rotate(-90 12 " << T + ph / 2
      << ")\">calls</text>\n";
    double bw = pw / kBins;
    // Each series is drawn in its palette colour: its bars, then its three percentile lines, then
    // its legend line at y = 30 + 11 s, inside the band that T reserves above the plot.
    for (size_t s = 0; s < series.size(); ++s) {
        const char* color = kPalette[s % (sizeof kPalette / sizeof *kPalette)];
        // When series overlap they are drawn half transparent, so both stay visible where bars
        // cover each other.
        o << "<g class=\"series\" fill=\"" << color << "\" fill-opacity=\"" << (series.size() > 1 ? "0.5" : "0.8") << "\">";
        for (int b = 0; b < kBins; ++b) {
            int c = counts[s][static_cast<size_t>(b)];
            if (!c) continue;
            // A bar is at least 1 high, so a bin with a single call among thousands still shows.
            double h = std::max(1.0, ph * c / maxCount);
            o << "<rect x=\"" << Fixed(L + b * bw + 0.5, 1) << "\" y=\"" << Fixed(T + ph - h, 1) << "\" width=\""
              << Fixed(bw - 1, 1) << "\" height=\"" << Fixed(h, 1) << "\"><title>" << c << " calls</title></rect>";
        }
        o << "</g>\n";
        // Percentile marks come from ComputeStats over the series' times rather than from the
        // bins, and they reach 4 above the plot top.
        TimingStats st = ComputeStats(series[s].timesMs);
        const std::pair<const char*, double> marks[] = {{"p50", st.median}, {"p95", st.p95}, {"p99", st.p99}};
        const char* dash[] = {"", "5 3", "2 2"};
        for (int m = 0; m < 3; ++m) {
            double x = xOf(marks[m].second);
            o << "<line x1=\"" << Fixed(x, 1) << "\" y1=\"" << T - 4 << "\" x2=\"" << Fixed(x, 1) << "\" y2=\"" << T + ph
              << "\" stroke=\"" << color << "\" stroke-width=\"1.5\"" << (*dash[m] ? std::string(" stroke-dasharray=\"") + dash[m] + "\"" : "")
              << "><title>" << HtmlEscape(series[s].label) << " " << marks[m].first << " " << Num(marks[m].second)
              << " ms</title></line>\n";
        }
        // The legend: one line per series, right-aligned under the title.
        o << "<text x=\"" << W - R << "\" y=\"" << 30 + 11 * s << "\" font-size=\"10.5\" text-anchor=\"end\" fill=\"" << color
          << "\">" << HtmlEscape(series[s].label) << (series[s].label.empty() ? "" : ": ") << st.count << " calls, p50 "
          << Num(st.median) << ", p95 " << Num(st.p95) << ", p99 " << Num(st.p99) << " ms</text>\n";
    }
    o << "</svg>\n";
    return o.str();
}

// Only the first min(x.size(), y.size()) pairs are used; with none, the chart is just its title.
// Each axis gets three labels: minimum, middle and maximum.
std::string LineSvg(const std::string& title, const std::string& unit, const std::vector<double>& x,
                    const std::vector<double>& y) {
    const double W = 520, H = 200, L = 64, R = 14, T = 28, B = 34;
    std::ostringstream o;
    o << "<svg class=\"chart line\" viewBox=\"0 0 " << W << " " << H << "\" role=\"img\"><title>" << HtmlEscape(title)
      << "</title>\n<text x=\"" << 10 << "\" y=\"16\" font-size=\"13\" font-weight=\"600\">" << HtmlEscape(title) << "</text>\n";
    size_t n = std::min(x.size(), y.size());
    if (n == 0) return o.str() + "</svg>\n";
    double x0 = *std::min_element(x.begin(), x.begin() + static_cast<long>(n));
    double x1 = *std::max_element(x.begin(), x.begin() + static_cast<long>(n));
    double y0 = *std::min_element(y.begin(), y.begin() + static_cast<long>(n));
    double y1 = *std::max_element(y.begin(), y.begin() + static_cast<long>(n));
    // When every x is the same, the span becomes 1 so that px never divides by zero.
    if (x1 <= x0) x1 = x0 + 1;
    // A flat or nearly flat series (span under 1% of |y1|) is widened by the larger of 5% of |y1|
    // and 1: all points at 2000 KB give an axis from 1900 to 2100.
    if (y1 - y0 < std::max(1e-9, std::fabs(y1) * 0.01)) {
        double m = std::max(std::fabs(y1) * 0.05, 1.0);
        y0 -= m;
        y1 += m;
    }
    double pw = W - L - R, ph = H - T - B;
    auto px = [&](double v) { return L + pw * (v - x0) / (x1 - x0); };
    // py inverts the scale so larger values sit higher, since SVG y grows downward.
    auto py = [&](double v) { return T + ph - ph * (v - y0) / (y1 - y0); };
    o << "<line x1=\"" << L << "\" y1=\"" << T + ph << "\" x2=\"" << L + pw << "\" y2=\"" << T + ph << "\" stroke=\"#616161\"/>"
      << "<line x1=\"" << L << "\" y1=\"" << T << "\" x2=\"" << L << "\" y2=\"" << T + ph << "\" stroke=\"#616161\"/>\n";
    for (double v : {y0, (y0 + y1) / 2, y1})
        o << "<text x=\"" << L - 5 << "\" y=\"" << Fixed(py(v) + 3, 1) << "\" font-size=\"10\" text-anchor=\"end\">" << Num(v)
          << (unit.empty() ? "" : " " + unit) << "</text><line x1=\"" << L << "\" y1=\"" << Fixed(py(v), 1) << "\" x2=\""
          << L + pw << "\" y2=\"" << Fixed(py(v), 1) << "\" stroke=\"#eeeeee\"/>\n";
    for (double v : {x0, (x0 + x1) / 2, x1})
        o << "<text x=\"" << Fixed(px(v), 1) << "\" y=\"" << T + ph + 15 << "\" font-size=\"10\" text-anchor=\"middle\">"
          << Fixed(v, 0) << "</text>\n";
    o << "<text x=\"" << L + pw / 2 << "\" y=\"" << H - 4 << "\" font-size=\"11\" text-anchor=\"middle\">calls</text>\n";
    o << "<polyline fill=\"none\" stroke=\"" << kPalette[0] << "\" stroke-width=\"2\" points=\"";
    for (size_t i = 0; i < n; ++i) o << (i ? " " : "") << Fixed(px(x[i]), 1) << "," << Fixed(py(y[i]), 1);
    o << "\"/>\n";
    for (size_t i = 0; i < n; ++i)
        o << "<circle cx=\"" << Fixed(px(x[i]), 1) << "\" cy=\"" << Fixed(py(y[i]), 1) << "\" r=\"2.5\" fill=\"" << kPalette[0]
          << "\"><title>" << Fixed(x[i], 0) << " calls: " << Num(y[i]) << (unit.empty() ? "" : " " + unit) << "</title></circle>";
    o << "\n</svg>\n";
    return o.str();
}

// Sections in order: library identity, summary, latency charts with the timing table, cases with
// filters, then the soak and load sections, which come out empty when those did not run.
std::string ToHtml(const RunReport& r) {
    std::ostringstream b;
    b << "<h1>qvx-check: " << Attr(BaseName(r.dll.path)) << "</h1>\n<section id=\"identity\"><h2>Library</h2>\n"
      << Identity(r) << "</section>\n<section id=\"summary\"><h2>Summary</h2>\n" << Summary(r) << "</section>\n";
    auto times = TimesByEntry(r);
    b << "<section id=\"latency\"><h2>Latency per entry point</h2>\n<div class=\"charts\">";
    // Entry points with no times get no chart.
    for (const auto& t : times)
        if (!t.second.empty()) b << LatencySvg(t.first, {LatencySeries{"", t.second}});
    b << "</div>\n" << TimingTableHtml(r.timing) << "</section>\n";
    b << "<section id=\"cases\"><h2>Cases</h2>\n" << Filters(AllTags({&r})) << CaseTable(r) << "</section>\n";
    b << SoakSection(r.soak) << LoadSection(r.load);
    return Page("qvx-check: " + TextToUtf8(BaseName(r.dll.path)), b.str());
}

// Shows the two runs' identity and summary side by side, then the verdict changes, the diff lines,
// overlaid latency charts and a joint case table, matching cases by name.
std::string DiffToHtml(const RunReport& a, const RunReport& n, const DiffResult& diff, const std::string& oldName,
                       const std::string& newName) {
    std::ostringstream b;
    b << "<h1>qvx-check diff: " << Attr(BaseName(oldName)) << " \xE2\x86\x92 " << Attr(BaseName(newName)) << "</h1>\n"
      << "<div class=\"side\"><div><h2>Old: " << Attr(oldName) << "</h2>" << Identity(a) << Summary(a) << "</div><div><h2>New: "
      << Attr(newName) << "</h2>" << Identity(n) << Summary(n) << "</div></div>\n";

    // Verdict changes first, the worse ones at the top.
    std::map<std::string, const CaseResult*> old;
    // With duplicate case names in the old run, the last one wins.
    for (const CaseResult& c : a.cases) old[c.name] = &c;
    std::vector<std::pair<const CaseResult*, const CaseResult*>> changed;
    for (const CaseResult& c : n.cases) {
        auto it = old.find(c.name);
        if (it != old.end() && it->second->verdict != c.verdict) changed.emplace_back(it->second, &c);
    }
    // The comparator puts changes to a worse verdict (higher VerdictRank) ahead of the rest, and
    // the stable sort keeps report order within each group.
    std::stable_sort(changed.begin(), changed.end(), [](const auto& x, const auto& y) {
        auto worse = [](const auto& p) { return VerdictRank(p.second->verdict) > VerdictRank(p.first->verdict); };
        return worse(x) && !worse(y);
    });
    b << "<section id=\"verdict-changes\"><h2>Verdict changes (" << changed.size() << ")</h2>\n";
    if (changed.empty()) {
        b << "<p>No case changed its verdict.</p>\n";
    } else {
        b << "<table><thead><tr><th>case</th><th>old</th><th>new</th><th>reason now</th></tr></thead><tbody>\n";
        for (const auto& p : changed) {
            std::string ov = VerdictName(p.first->verdict), nv = VerdictName(p.second->verdict);
            b << "<tr><td>" << Attr(p.second->name) << "</td><td>" << Badge(ov, ov) << "</td><td>" << Badge(nv, nv)
              << "</td><td class=\"reason\">" << ReasonCell(*p.second) << "</td></tr>\n";
        }
        b << "</tbody></table>\n";
    }
    b << "</section>\n<section id=\"differences\"><h2>All differences</h2>\n";
    if (diff.lines.empty()) b << "<p>No differences.</p>\n";
    else {
        b << "<ul>\n";
        for (const DiffLine& l : diff.lines)
            b << "<li class=\"" << (l.worse ? "worse" : "note") << "\">" << (l.worse ? "worse: " : "note: ") << Attr(l.text)
              << "</li>\n";
        b << "</ul>\n";
    }
    b << "</section>\n<section id=\"latency\"><h2>Latency, old and new overlaid</h2>\n<div class=\"charts\">";
    // operator[] below gives an empty list for an entry point that only one run has, so that chart
    // has bars only for the run that called it.
    auto ot = TimesByEntry(a), nt = TimesByEntry(n);
    std::set<std::string> entries;
    for (const auto& t : ot) entries.insert(t.first);
    for (const auto& t : nt) entries.insert(t.first);
    for (const std::string& e : entries)
        b << LatencySvg(e, {LatencySeries{"old", ot[e]}, LatencySeries{"new", nt[e]}});
    b << "</div></section>\n";

    b << "<section id=\"cases\"><h2>Cases side by side</h2>\n" << Filters(AllTags({&a, &n}))
      << "<table class=\"cases\"><thead><tr><th>case</th><th>old verdict</th><th class=\"num\">old code</th><th "
         "class=\"num\">old time</th><th>new verdict</th><th class=\"num\">new code</th><th class=\"num\">new time</th><th>new "
         "reason</th></tr></thead><tbody>\n";
    std::set<std::string> shown;
    // One row per case found in either run or both; a missing side reads "(not in the ... run)",
    // and the row filters by the new verdict when there is one, else by the old.
    auto row = [&](const CaseResult* o, const CaseResult* c) {
        const CaseResult& any = c ? *c : *o;
        std::string nv = c ? VerdictName(c->verdict) : "", ov = o ? VerdictName(o->verdict) : "";
        auto code = [](const CaseResult* x) {
            return x && x->called && !x->entry.empty() && x->verdict != Verdict::kCrash && x->verdict != Verdict::kTimeout
                       ? std::to_string(x->code)
                       : std::string();
        };
        b << "<tr data-verdict=\"" << (c ? nv : ov) << "\" data-tags=\"" << TagsAttr(any) << "\"><td>" << Attr(any.name)
          << "</td><td>" << (o ? Badge(ov, ov) : "(not in the old run)") << "</td><td class=\"num\">" << code(o)
          << "</td><td class=\"num\">" << (o ? TimeCell(*o) : "") << "</td><td>" << (c ? Badge(nv, nv) : "(not in the new run)")
          << "</td><td class=\"num\">" << code(c) << "</td><td class=\"num\">" << (c ? TimeCell(*c) : "")
          << "</td><td class=\"reason\">" << (c ? ReasonCell(*c) : "") << "</td></tr>\n";
    };
    // Cases from the new run come first in its order, then cases only in the old run in that run's
    // order, so each name appears once.
    for (const CaseResult& c : n.cases) {
        auto it = old.find(c.name);
        row(it == old.end() ? nullptr : it->second, &c);
        shown.insert(c.name);
    }
    for (const CaseResult& c : a.cases)
        if (!shown.count(c.name)) row(&c, nullptr);
    b << "</tbody></table></section>\n";
    return Page("qvx-check diff: " + TextToUtf8(BaseName(oldName)) + " -> " + TextToUtf8(BaseName(newName)), b.str());
}

}  // namespace qvxcheck
