/*
 * Turns a RunReport into console text, JSON and JUnit XML, and reads the JSON form back into a
 * RunReport. Driver texts go through ToUtf8 on the way into JSON and FromUtf8 on the way out; both
 * use the codec pair installed by SetJsonTextCodec and fall back to a byte-for-byte latin-1
 * mapping when none is set or it returns nothing. Texts whose exact bytes matter go through
 * PutBytes and GetBytes, which add, and later prefer, a base64 copy whenever the bytes are not
 * valid UTF-8. FromJson accepts only a qvx-check report and turns a mistyped field into an error
 * message instead of an exception.
 */
#include "Report.h"

#include "codec/Base64.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <sstream>

namespace qvxcheck {
namespace {

using nlohmann::json;

// Formats one double with a printf format; output longer than 63 characters is cut by snprintf.
std::string Fmt(const char* f, double v) {
    char b[64];
    std::snprintf(b, sizeof b, f, v);
    return b;
}

// Console words for each verdict; a value outside the enum prints "?".
const char* Word(Verdict v) {
    switch (v) {
    case Verdict::kPass: return "ok";
    case Verdict::kFail: return "FAIL";
    case Verdict::kSkip: return "skip";
    case Verdict::kError: return "ERROR";
    case Verdict::kCrash: return "CRASH";
    case Verdict::kTimeout: return "TIMEOUT";
    case Verdict::kNotRun: return "not run";
    }
    return "?";
}

// Works on a copy of the times, so whatever ComputeStats does with its argument leaves the case
// untouched.
double Median(const CaseResult& r) {
    std::vector<double> t = r.timesMs;
    return ComputeStats(t).median;
}

// JSON strings must be UTF-8; driver texts are GBK. Bytes outside ASCII are kept as \u00XX
// escapes of their byte values (latin-1 mapping), so the exact bytes survive a round trip.
std::string Latin1ToUtf8(const std::string& s) {
    // Each byte 0x80..0xFF becomes the two-byte sequence of U+0080..U+00FF: 0xE9 gives C3 A9 and
    // 0x81 gives C2 81. ASCII bytes pass as they are.
    std::string out;
    for (unsigned char c : s) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Inverse of Latin1ToUtf8: a lead byte C0..C3 followed by another byte folds back into one byte,
// so C3 A9 gives 0xE9. Every other byte, including longer UTF-8 sequences and a lead byte at the
// very end, is copied unchanged.
std::string Utf8ToLatin1(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0xC0 && c < 0xC4 && i + 1 < s.size()) {
            out += static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3F));
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Set by SetJsonTextCodec; null selects the latin-1 fallback.
TextCodec g_toUtf8 = nullptr;
TextCodec g_fromUtf8 = nullptr;

// An empty result for a non-empty text is taken as a failed conversion and the latin-1 mapping is
// used instead; an empty text maps to empty either way.
std::string ToUtf8(const std::string& s) {
    if (g_toUtf8) {
        std::string u = g_toUtf8(s);
        if (!u.empty() || s.empty()) return u;
    }
    return Latin1ToUtf8(s);
}

// Same fallback rule as ToUtf8, in the other direction.
std::string FromUtf8(const std::string& s) {
    if (g_fromUtf8) {
        std::string g = g_fromUtf8(s);
        if (!g.empty() || s.empty()) return g;
    }
    return Utf8ToLatin1(s);
}

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool IsUtf8(const std::string& s) {
    // Lead bytes C0, C1 and F5..FF are rejected outright, since C0 and C1 could only start
    // overlong two-byte forms; longer forms are decoded and then checked, so E0 80 80 (code point
    // 0, below 0x800) and ED A0 80 (0xD800, a surrogate) both fail. A sequence cut off by the end
    // of the string fails too.
    size_t i = 0, n = s.size();
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        size_t len;
        uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c < 0xE0) {
            len = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c < 0xF0) {
            len = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c < 0xF5) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (n - i < len) return false;
        for (size_t k = 1; k < len; ++k) {
            unsigned char d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = cp << 6 | (d & 0x3F);
        }
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp < 0xE000))
            return false;
        i += len;
    }
    return true;
}

// Each byte that is not part of valid UTF-8 becomes U+FFFD.
std::string Utf8WithReplacement(const std::string& s) {
    // Valid text comes back untouched. Otherwise a lead byte whose whole sequence is valid is
    // copied with it, and any other byte from 0x80 up becomes EF BF BD while the scan moves on one
    // byte: C3 followed by 41 gives one replacement and then the 41.
    if (IsUtf8(s)) return s;
    std::string out;
    for (size_t i = 0; i < s.size();) {
        size_t len = 1;
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0xC2 && c < 0xF5) len = c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        if (c >= 0x80 && (len == 1 || i + len > s.size() || !IsUtf8(s.substr(i, len)))) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(s, i, len);
            i += len;
        }
    }
    return out;
}

// A text the driver chose that matters byte for byte (a certificate compared between runs, an
// export's name): as text when it is UTF-8; otherwise the text with replacements and the exact
// bytes beside it as KEY_base64.
void PutBytes(json& obj, const std::string& key, const std::string& bytes) {
    // Valid UTF-8 is stored once as text; otherwise the JSON carries a readable copy with
    // replacements under key and the exact bytes under key_base64.
    if (IsUtf8(bytes)) {
        obj[key] = bytes;
        return;
    }
    obj[key] = Utf8WithReplacement(bytes);
    obj[key + "_base64"] = vcard::Base64Encode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// The base64 copy wins when present and decodable; otherwise the plain text under key, or empty
// when the key is absent. A key holding a non-string makes value() throw, which FromJson catches.
std::string GetBytes(const json& obj, const std::string& key) {
    auto raw = obj.find(key + "_base64");
    vcard::Bytes b;
    if (raw != obj.end() && raw->is_string() && vcard::Base64Decode(raw->get<std::string>(), &b))
        return std::string(b.begin(), b.end());
    return obj.value(key, "");
}

// Control bytes other than newline and tab become '?', and bytes from 0x80 up become character
// references of their byte value, so 0xE9 becomes &#233; and the output is pure ASCII.
std::string XmlEscape(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        default:
            if (c < 0x20 && c != '\n' && c != '\t') out += '?';
            else if (c >= 0x80) out += "&#" + std::to_string(c) + ";";
            else out += static_cast<char>(c);
        }
    }
    return out;
}

// The median goes out twice, as median_ms and p50_ms; TimingFromJson reads back only median_ms.
json TimingJson(const TimingStats& t) {
    return {{"count", t.count}, {"min_ms", t.min}, {"median_ms", t.median}, {"p50_ms", t.median},
            {"p95_ms", t.p95},  {"p99_ms", t.p99}, {"max_ms", t.max}};
}

// Absent keys read as 0.
TimingStats TimingFromJson(const json& j) {
    TimingStats t;
    t.count = j.value("count", 0u);
    t.min = j.value("min_ms", 0.0);
    t.median = j.value("median_ms", 0.0);
    t.p95 = j.value("p95_ms", 0.0);
    t.p99 = j.value("p99_ms", 0.0);
    t.max = j.value("max_ms", 0.0);
    return t;
}

}  // namespace

// Passing nulls returns both directions to the latin-1 mapping.
void SetJsonTextCodec(TextCodec gbkToUtf8, TextCodec utf8ToGbk) {
    g_toUtf8 = gbkToUtf8;
    g_fromUtf8 = utf8ToGbk;
}

std::string TextToUtf8(const std::string& text) { return ToUtf8(text); }

// Cuts to max bytes, replaces control bytes with '?', and appends "..." only when something was
// cut; bytes from 0x80 up are kept.
std::string Printable(const std::string& text, size_t max) {
    std::string s = text.substr(0, max);
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 0x20) c = '?';
    if (text.size() > max) s += "...";
    return s;
}

// The index field is one wider than the digits of total: with total 12, index 3 and name open, the
// line so far is "[  3/12] open ", 14 characters, and gets 30 dots to reach column 44; a line
// already at 44 or longer gets two. The reason follows on its own line for any verdict but pass,
// and for a passing soak case as well; warnings always follow.
std::string ConsoleLine(size_t index, size_t total, const CaseResult& r) {
    char head[32];
    int w = static_cast<int>(std::to_string(total).size()) + 1;
    std::snprintf(head, sizeof head, "[%*zu/%zu] ", w, index, total);
    std::string line = head + r.name + " ";
    size_t dots = line.size() < 44 ? 44 - line.size() : 2;
    line += std::string(dots, '.') + " " + Word(r.verdict);
    // Without recorded times no time is shown, and the round count appears only above one round.
    if (!r.timesMs.empty()) {
        line += "  " + Fmt("%.1f ms", Median(r));
        if (r.rounds > 1) line += " (median of " + std::to_string(r.rounds) + " rounds)";
    }
    line += "\n";
    if (!r.reason.empty() && r.verdict != Verdict::kPass) line += "        " + r.reason + "\n";
    if (r.name == "soak" && r.verdict == Verdict::kPass) line += "        " + r.reason + "\n";
    for (const std::string& warn : r.warnings) line += "        warning: " + warn + "\n";
    return line;
}

// Rows come in the map's key order; names longer than 20 characters push the columns right instead
// of being cut.
std::string TimingTable(const std::map<std::string, TimingStats>& timing) {
    std::string o = "entry point            calls     min     p50     p95     p99     max  (ms)\n";
    for (const auto& t : timing) {
        char row[200];
        std::snprintf(row, sizeof row, "%-20s %7zu %7.2f %7.2f %7.2f %7.2f %7.2f\n", t.first.c_str(), t.second.count,
                      t.second.min, t.second.median, t.second.p95, t.second.p99, t.second.max);
        o += row;
    }
    return o;
}

// Every verdict count is printed in a fixed order, zeros included.
std::string ConsoleSummary(const RunReport& rep) {
    std::ostringstream o;
    auto counts = rep.Counts();
    o << "\n" << rep.cases.size() << " cases: ";
    bool first = true;
    for (const char* v : {"pass", "fail", "skip", "error", "crash", "timeout", "not run"}) {
        if (!first) o << ", ";
        o << counts[v] << " " << v;
        first = false;
    }
    o << "\n";
    if (!rep.timing.empty()) {
        o << "\n" << TimingTable(rep.timing);
    }
    // The soak table appears only for more than one repeat with at least one sample point.
    if (rep.soak.repeat > 1 && !rep.soak.points.empty()) {
        o << "\nsoak: " << rep.soak.repeat << " repeats\n     calls  private bytes  working set  handles\n";
        for (const SoakPoint& p : rep.soak.points) {
            char row[120];
            std::snprintf(row, sizeof row, "%10llu %14llu %12llu %8u\n", static_cast<unsigned long long>(p.calls),
                          static_cast<unsigned long long>(p.privateBytes), static_cast<unsigned long long>(p.workingSet),
                          p.handles);
            o << row;
        }
    }
    for (const LoadReport& l : rep.load) {
        o << "\nunder load: " << l.width << " " << l.kind << ", " << l.repeat << (l.repeat == 1 ? " repeat" : " repeats")
          << ", " << Fmt("%.2f s", l.wallMs / 1000) << "\n";
        for (const LoadUnit& u : l.units) {
            o << "  " << u.name << ": " << u.calls << " calls; judged";
            // Verdicts with a zero count are left out of the judged list.
            for (const auto& v : u.verdicts)
                if (v.second) o << " " << v.second << " " << v.first;
            if (u.timeouts) o << ", " << u.timeouts << " timeouts";
            if (u.crashes) o << ", " << u.crashes << " crashes";
            std::string codes;
            for (const auto& c : u.codes) codes += (codes.empty() ? "" : ", ") + std::to_string(c.first) + ": " + std::to_string(c.second);
            if (!codes.empty()) o << "; calls by code " << codes;
            o << "\n";
            // Entry names are padded to 20 columns, with at least one space.
            for (const auto& t : u.timing)
                o << "    " << t.first << std::string(t.first.size() < 20 ? 20 - t.first.size() : 1, ' ')
                  << Fmt("p50 %.2f", t.second.median) << Fmt("  p95 %.2f", t.second.p95) << Fmt("  max %.2f ms", t.second.max) << "\n";
        }
    }
    o << "\nwall time " << Fmt("%.2f s", rep.wallMs / 1000) << "; exit code " << rep.exitCode << "\n";
    return o.str();
}

std::string ToJson(const RunReport& rep) {
    json j;
    j["tool"] = rep.tool;
    j["tool_version"] = rep.toolVersion;
    json exports = json::object();
    // Each export gets its form word and, through PutBytes, the name found, with a base64 copy
    // when that name is not UTF-8.
    for (const auto& e : rep.dll.exports) {
        json x = {{"form", e.second.form == ExportForm::kPlain       ? "plain"
                           : e.second.form == ExportForm::kDecorated ? "decorated"
                                                                     : "missing"}};
        PutBytes(x, "name", e.second.decoratedName);
        exports[e.first] = x;
    }
    // The path goes through the codec; the version strings only get replacements, so any of their
    // bytes that are not UTF-8 are not kept.
    j["dll"] = {{"path", ToUtf8(rep.dll.path)},
                {"size", rep.dll.size},
                {"sha256", rep.dll.sha256},
                {"file_version", Utf8WithReplacement(rep.dll.fileVersion)},
                {"product_version", Utf8WithReplacement(rep.dll.productVersion)},
                {"machine", rep.dll.machine},
                {"exports", exports}};
    j["environment"] = rep.environment;
    j["plan"] = {{"file", ToUtf8(rep.planFile)}, {"name", rep.planName}};
    j["options"] = rep.options;
    json cases = json::array();
    for (const CaseResult& r : rep.cases) {
        json args = json::array();
        for (const ArgSummary& a : r.args) {
            if (a.kind == "int") args.push_back({{"kind", "int"}, {"value", a.value}});
            else args.push_back({{"kind", a.kind}, {"size", a.size}});
        }
        json c = {{"name", r.name},
                  {"entry", r.entry},
                  {"tags", r.tags},
                  {"writes", r.writes},
                  {"verdict", VerdictName(r.verdict)},
                  {"reason", ToUtf8(r.reason)},
                  {"warnings", json::array()},
                  {"called", r.called},
                  {"args", args},
                  {"rounds", r.rounds},
                  {"times_ms", r.timesMs}};
        if (!r.spans.empty()) {
            // [start, end] of each call in ms since the run started, to the microsecond.
            json spans = json::array();
            // 12.34567 ms becomes round(12345.67) / 1000 = 12.346.
            for (const CallSpan& sp : r.spans)
                spans.push_back({std::round(sp.startMs * 1000) / 1000, std::round(sp.endMs * 1000) / 1000});
            c["calls"] = spans;
        }
        for (const std::string& w : r.warnings) c["warnings"].push_back(ToUtf8(w));
        // Code and message are written only for a case that reached a driver call and ended on its
        // own, not by crash or timeout; the message is cut at 1024 bytes before conversion.
        if (r.called && !r.entry.empty() && r.verdict != Verdict::kCrash && r.verdict != Verdict::kTimeout) {
            c["code"] = r.code;
            c["message"] = ToUtf8(r.message.substr(0, 1024));
        }
        if (!r.output.empty()) PutBytes(c, "output", r.output);
        // exception_code appears only when it is nonzero.
        if (r.exceptionCode) c["exception_code"] = r.exceptionCode;
        cases.push_back(c);
    }
    j["cases"] = cases;
    json timing = json::object();
    // Each entry's stats, plus its full list of call times when callTimes has that entry.
    for (const auto& t : rep.timing) {
        timing[t.first] = TimingJson(t.second);
        auto all = rep.callTimes.find(t.first);
        if (all != rep.callTimes.end()) timing[t.first]["times_ms"] = all->second;
    }
    j["timing"] = timing;
    // As on the console, soak data is written only for more than one repeat.
    if (rep.soak.repeat > 1) {
        json pts = json::array();
        for (const SoakPoint& p : rep.soak.points)
            pts.push_back({{"calls", p.calls}, {"private_bytes", p.privateBytes}, {"working_set", p.workingSet},
                           {"handles", p.handles}});
        j["soak"] = {{"repeat", rep.soak.repeat},
                     {"points", pts},
                     {"bytes_per_call", rep.soak.bytesPerCall},
                     {"handles_per_call", rep.soak.handlesPerCall},
                     {"memory_growth", rep.soak.memoryGrowth},
                     {"handle_growth", rep.soak.handleGrowth}};
    }
    if (!rep.load.empty()) {
        json load = json::array();
        for (const LoadReport& l : rep.load) {
            json units = json::array();
            for (const LoadUnit& u : l.units) {
                // Code keys become decimal strings because JSON object keys must be strings;
                // FromJson turns them back with atoi.
                json timing = json::object(), codes = json::object(), times = json::object();
                for (const auto& t : u.timing) timing[t.first] = TimingJson(t.second);
                for (const auto& c : u.codes) codes[std::to_string(c.first)] = c.second;
                for (const auto& t : u.timesMs) times[t.first] = t.second;
                json problems = json::array();
                for (const std::string& p : u.problems) problems.push_back(ToUtf8(p));
                units.push_back({{"name", u.name},         {"calls", u.calls},   {"verdicts", u.verdicts},
                                 {"codes", codes},         {"timeouts", u.timeouts}, {"crashes", u.crashes},
                                 {"timing", timing},       {"times_ms", times},  {"problems", problems}});
            }
            load.push_back({{"kind", l.kind}, {"width", l.width}, {"repeat", l.repeat}, {"wall_ms", l.wallMs}, {"units", units}});
        }
        j["load"] = load;
    }
    j["summary"] = rep.Counts();
    j["wall_ms"] = rep.wallMs;
    j["exit_code"] = rep.exitCode;
    // The last net: a text no conversion above covered is written with replacements, never thrown.
    return j.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

// parse is told not to throw, so bad JSON yields a discarded value instead of an exception.
bool FromJson(const std::string& text, RunReport* rep, std::string* error) {
    json j = json::parse(text, nullptr, false);
    if (j.is_discarded()) {
        *error = "not JSON";
        return false;
    }
    // A document counts as a report only with tool equal to qvx-check and a cases array.
    if (!j.is_object() || j.value("tool", "") != "qvx-check" || !j.contains("cases") || !j["cases"].is_array()) {
        *error = "not a qvx-check report (no \"tool\": \"qvx-check\" with \"cases\")";
        return false;
    }
    try {
        *rep = RunReport();
        // Only the fields below are read: tool is checked but not stored, and soak, summary and
        // each case's args, warnings and exception_code are not read.
        rep->toolVersion = j.value("tool_version", "");
        if (j.contains("dll") && j["dll"].is_object()) {
            const json& d = j["dll"];
            // Fields written through ToUtf8 come back through FromUtf8; the version strings are
            // taken as they stand.
            rep->dll.path = FromUtf8(d.value("path", ""));
            rep->dll.sha256 = d.value("sha256", "");
            rep->dll.fileVersion = d.value("file_version", "");
            rep->dll.productVersion = d.value("product_version", "");
            rep->dll.size = d.value("size", uint64_t{0});
            rep->dll.machine = d.value("machine", "");
            if (d.contains("exports") && d["exports"].is_object()) {
                for (auto it = d["exports"].begin(); it != d["exports"].end(); ++it) {
                    ExportInfo e;
                    std::string form = it.value().value("form", "missing");
                    e.form = form == "plain" ? ExportForm::kPlain : form == "decorated" ? ExportForm::kDecorated : ExportForm::kMissing;
                    e.decoratedName = GetBytes(it.value(), "name");
                    rep->dll.exports[it.key()] = e;
                }
            }
        }
        for (const json& c : j["cases"]) {
            CaseResult r;
            r.name = c.value("name", "");
            r.entry = c.value("entry", "");
            // An unknown verdict name fails the whole read and names the case.
            if (!VerdictFromName(c.value("verdict", ""), &r.verdict)) {
                *error = "case \"" + r.name + "\" has an unknown verdict";
                return false;
            }
            r.reason = FromUtf8(c.value("reason", ""));
            r.called = c.value("called", false);
            // Absent numbers such as code and rounds read as 0, absent flags as false.
            r.code = c.value("code", 0);
            r.message = FromUtf8(c.value("message", ""));
            r.output = GetBytes(c, "output");
            // get<double>() throws on a non-number element, which the catch below turns into an
            // error.
            if (c.contains("times_ms") && c["times_ms"].is_array())
                for (const json& t : c["times_ms"]) r.timesMs.push_back(t.get<double>());
            // A span is kept only as a two-element array; other shapes are skipped without error.
            if (c.contains("calls") && c["calls"].is_array())
                for (const json& sp : c["calls"])
                    if (sp.is_array() && sp.size() == 2) r.spans.push_back(CallSpan{sp[0].get<double>(), sp[1].get<double>()});
            if (c.contains("tags") && c["tags"].is_array())
                for (const json& t : c["tags"]) r.tags.push_back(t.get<std::string>());
            r.writes = c.value("writes", false);
            r.rounds = c.value("rounds", 0);
            rep->cases.push_back(r);
        }
        if (j.contains("timing") && j["timing"].is_object()) {
            for (auto it = j["timing"].begin(); it != j["timing"].end(); ++it) {
                rep->timing[it.key()] = TimingFromJson(it.value());
                if (it.value().contains("times_ms") && it.value()["times_ms"].is_array())
                    rep->callTimes[it.key()] = it.value()["times_ms"].get<std::vector<double>>();
            }
        }
        if (j.contains("environment") && j["environment"].is_object())
            for (auto it = j["environment"].begin(); it != j["environment"].end(); ++it)
                if (it.value().is_string()) rep->environment[it.key()] = it.value().get<std::string>();
        if (j.contains("options") && j["options"].is_object())
            for (auto it = j["options"].begin(); it != j["options"].end(); ++it)
                if (it.value().is_string()) rep->options[it.key()] = it.value().get<std::string>();
        if (j.contains("plan") && j["plan"].is_object()) {
            rep->planFile = FromUtf8(j["plan"].value("file", ""));
            rep->planName = j["plan"].value("name", "");
        }
        rep->wallMs = j.value("wall_ms", 0.0);
        if (j.contains("load") && j["load"].is_array()) {
            for (const json& l : j["load"]) {
                LoadReport lr;
                lr.kind = l.value("kind", "");
                lr.width = l.value("width", 0);
                lr.repeat = l.value("repeat", 0);
                lr.wallMs = l.value("wall_ms", 0.0);
                if (l.contains("units") && l["units"].is_array()) {
                    for (const json& u : l["units"]) {
                        LoadUnit lu;
                        lu.name = u.value("name", "");
                        lu.calls = u.value("calls", uint64_t{0});
                        lu.timeouts = u.value("timeouts", 0);
                        lu.crashes = u.value("crashes", 0);
                        if (u.contains("verdicts") && u["verdicts"].is_object())
                            for (auto it = u["verdicts"].begin(); it != u["verdicts"].end(); ++it) lu.verdicts[it.key()] = it.value().get<int>();
                        // atoi turns a non-numeric key into code 0.
                        if (u.contains("codes") && u["codes"].is_object())
                            for (auto it = u["codes"].begin(); it != u["codes"].end(); ++it)
                                lu.codes[std::atoi(it.key().c_str())] = it.value().get<int>();
                        if (u.contains("timing") && u["timing"].is_object())
                            for (auto it = u["timing"].begin(); it != u["timing"].end(); ++it) lu.timing[it.key()] = TimingFromJson(it.value());
                        if (u.contains("times_ms") && u["times_ms"].is_object())
                            for (auto it = u["times_ms"].begin(); it != u["times_ms"].end(); ++it)
                                lu.timesMs[it.key()] = it.value().get<std::vector<double>>();
                        if (u.contains("problems") && u["problems"].is_array())
                            for (const json& p : u["problems"]) lu.problems.push_back(FromUtf8(p.get<std::string>()));
                        lr.units.push_back(lu);
                    }
                }
                rep->load.push_back(lr);
            }
        }
        rep->exitCode = j.value("exit_code", 0);
    } catch (const json::exception& e) {
        *error = std::string("a field has the wrong type: ") + e.what();
        return false;
    }
    return true;
}

// Sorts verdicts into JUnit's three buckets: fail and not run count as failures; error, crash and
// timeout as errors; skip as skipped. One testsuite holds all cases, and both levels carry the
// same totals.
std::string ToJunit(const RunReport& rep) {
    auto counts = rep.Counts();
    int failures = counts["fail"] + counts["not run"];
    int errors = counts["error"] + counts["crash"] + counts["timeout"];
    double totalS = rep.wallMs / 1000;
    std::ostringstream o;
    // The escaped texts hold only ASCII, with bytes from 0x80 up as character references of their
    // latin-1 value.
    o << "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n";
    o << "<testsuites name=\"qvx-check\" tests=\"" << rep.cases.size() << "\" failures=\"" << failures << "\" errors=\""
      << errors << "\" skipped=\"" << counts["skip"] << "\" time=\"" << Fmt("%.3f", totalS) << "\">\n";
    o << "  <testsuite name=\"" << XmlEscape(rep.planName.empty() ? "plan" : rep.planName) << "\" tests=\""
      << rep.cases.size() << "\" failures=\"" << failures << "\" errors=\"" << errors << "\" skipped=\""
      << counts["skip"] << "\" time=\"" << Fmt("%.3f", totalS) << "\">\n";
    o << "    <properties>\n      <property name=\"dll\" value=\"" << XmlEscape(rep.dll.path) << "\"/>\n"
      << "      <property name=\"sha256\" value=\"" << rep.dll.sha256 << "\"/>\n    </properties>\n";
    for (const CaseResult& r : rep.cases) {
        // A case's time is the sum of its call times in seconds: calls of 1.5 and 2.5 ms give
        // time="0.0040".
        double t = 0;
        for (double x : r.timesMs) t += x;
        o << "    <testcase classname=\"" << XmlEscape(r.entry.empty() ? "driver" : r.entry) << "\" name=\""
          << XmlEscape(r.name) << "\" time=\"" << Fmt("%.4f", t / 1000) << "\"";
        std::string text = XmlEscape(r.reason);
        switch (r.verdict) {
        // A pass is a self-closing testcase, so continue skips the closing tag below.
        case Verdict::kPass:
            o << "/>\n";
            continue;
        case Verdict::kSkip:
            o << ">\n      <skipped message=\"" << text << "\"/>\n";
            break;
        case Verdict::kFail:
        case Verdict::kNotRun:
            o << ">\n      <failure type=\"" << VerdictName(r.verdict) << "\" message=\"" << text << "\"/>\n";
            break;
        // Error, crash, timeout and any other value become an error element carrying the verdict's
        // name.
        default:
            o << ">\n      <error type=\"" << VerdictName(r.verdict) << "\" message=\"" << text << "\"/>\n";
            break;
        }
        o << "    </testcase>\n";
    }
    o << "  </testsuite>\n</testsuites>\n";
    return o.str();
}

}  // namespace qvxcheck
