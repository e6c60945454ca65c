/*
 * Turns a finished fuzz run into its outputs: a console summary, a JSON report, a JUnit report,
 * and for each finding a TOML plan that replays the shrunk call. The plan carries the earlier
 * cases the call depends on, plus argument files. TomlString decides whether a text can stand
 * inline in a plan as a quoted string. WriteFindings writes each finding's argument files first
 * and then the plan that names them. Finding ids count from 1 and index the plan paths in
 * FuzzRunInfo::findingFiles.
 */
#include "FuzzReport.h"

#include "EntryPoints.h"
#include "Report.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace qvxcheck::fuzz {
namespace {

// k is the number of continuation bytes after a lead byte. Lead bytes C0, C1 and those above F4
// are refused.
bool ValidUtf8(const std::string& s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    size_t n = s.size();
    for (size_t i = 0; i < n;) {
        unsigned char c = p[i];
        size_t k;
        if (c < 0x80) k = 0;
        else if ((c & 0xE0) == 0xC0 && c >= 0xC2) k = 1;
        else if ((c & 0xF0) == 0xE0) k = 2;
        else if ((c & 0xF8) == 0xF0 && c <= 0xF4) k = 3;
        else return false;
        // This rejects a sequence cut off by the end of the string. For example, E2 82 as the
        // whole string gives i = 0, k = 2 and n = 2.
        if (i + k >= n && k) return false;
        for (size_t j = 1; j <= k; ++j)
            if ((p[i + j] & 0xC0) != 0x80) return false;
        i += k + 1;
    }
    return true;
}

// When TomlString refuses the text (a NUL byte or bad UTF-8), the result is an empty string.
std::string Quote(const std::string& s) {
    std::string out;
    TomlString(s, &out);
    return out;
}

std::string ArgToml(const ArgSpec& a) {
    // An argument with no form is written bare, as an integer or a quoted text. Otherwise it
    // becomes an inline table keyed by the form's name. For example, a byte-count form of 32 that
    // is tampered gives `{ NAME = 32, tampered = true }`.
    if (!a.form) return a.isInt ? std::to_string(a.value) : Quote(a.text);
    std::string name = a.form->name;
    // A sample or a file was read with the plan: its text stands for itself.
    if (a.form->value == ArgValue::kSample || a.form->value == ArgValue::kFile) return Quote(a.text);
    std::string s = "{ " + name + " = ";
    if (a.form->value == ArgValue::kCase) s += Quote(a.ref);
    else if (a.form->value == ArgValue::kByteCount) s += std::to_string(a.bytes);
    else s += Quote(a.text);
    if (a.form->needs == ArgNeeds::kText) s += ", text = " + Quote(a.text);
    // A byte-count form already has its count as its value, so it never gets a second `bytes` key.
    if (a.form->needs == ArgNeeds::kBytes || (a.hasBytes && a.form->value != ArgValue::kByteCount))
        s += ", bytes = " + std::to_string(a.bytes);
    if (a.tampered) s += ", tampered = true";
    if (a.wrong) s += ", wrong = true";
    return s + " }";
}

std::string CheckToml(const CheckSpec& k) {
    std::string name = k.kind ? k.kind->name : "";
    // Writes the check kind's name, followed by `:param` when a parameter is set.
    return Quote(k.param.empty() ? name : name + ":" + k.param);
}

std::string EnvToml(const std::vector<std::pair<std::string, std::string>>& env) {
    std::string s = "{ ";
    for (size_t i = 0; i < env.size(); ++i) s += (i ? ", " : "") + env[i].first + " = " + Quote(env[i].second);
    return s + " }";
}

std::string CaseToml(const CaseSpec& c) {
    std::ostringstream o;
    o << "[[case]]\nname = " << Quote(c.name) << "\nentry = " << Quote(Entry(c.entry).name) << "\nargs = [";
    for (size_t i = 0; i < c.args.size(); ++i) o << (i ? ", " : "") << ArgToml(c.args[i]);
    o << "]\n";
    // Only values that differ from the plan's defaults are written: a zero result, shape checking
    // and no checks, env or needs all leave their keys out.
    switch (c.expect) {
    case Expect::kZero: break;
    case Expect::kNonzero: o << "expect = \"nonzero\"\n"; break;
    case Expect::kAny: o << "expect = \"any\"\n"; break;
    case Expect::kCode: o << "expect = " << c.code << "\n"; break;
    }
    if (!c.checks.empty()) {
        o << "checks = [";
        for (size_t i = 0; i < c.checks.size(); ++i) o << (i ? ", " : "") << CheckToml(c.checks[i]);
        o << "]\n";
    }
    if (!c.shape) o << "shape = false\n";
    if (!c.env.empty()) o << "env = " << EnvToml(c.env) << "\n";
    if (!c.needs.empty()) {
        o << "needs = [";
        for (size_t i = 0; i < c.needs.size(); ++i) o << (i ? ", " : "") << Quote(c.needs[i]);
        o << "]\n";
    }
    return o.str();
}

std::string Printed(const std::string& s, size_t max) { return Printable(s, max); }

// Integer arguments show their values and texts show only their sizes, so summaries never print
// argument contents.
std::string ArgSummaryText(const std::vector<CallArg>& args, int entry) {
    std::string s;
    for (size_t i = 0; i < args.size(); ++i) {
        if (i) s += ", ";
        s += Entry(entry).argNames[i];
        s += args[i].isInt ? " = " + std::to_string(args[i].value) : " (" + std::to_string(args[i].text.size()) + " bytes)";
    }
    return s;
}

size_t TextBytes(const std::vector<CallArg>& args) {
    size_t n = 0;
    for (const CallArg& a : args) n += a.text.size();
    return n;
}

}  // namespace

bool TomlString(const std::string& text, std::string* out) {
    // Text with a NUL byte or invalid UTF-8 cannot be inlined. The caller then falls back to a
    // file or an empty string.
    if (text.find('\0') != std::string::npos || !ValidUtf8(text)) return false;
    std::string s = "\"";
    for (unsigned char ch : text) {
        switch (ch) {
        case '"': s += "\\\""; break;
        case '\\': s += "\\\\"; break;
        case '\n': s += "\\n"; break;
        case '\r': s += "\\r"; break;
        case '\t': s += "\\t"; break;
        default:
            if (ch < 0x20 || ch == 0x7F) {
                char b[8];
                std::snprintf(b, sizeof b, "\\u%04X", ch);
                s += b;
            } else {
                s += static_cast<char>(ch);
            }
        }
    }
    *out = s + "\"";
    return true;
}

std::string Fuzzer::FindingPlan(const Finding& f, const std::vector<std::string>& argFiles) const {
    const EntryPoint& e = Entry(f.entry);
    std::ostringstream o;
    // The header comment lines record the seed, where and how the finding was first seen, and how
    // far shrinking took it. The plan reader does not use them.
    o << "# qvx-check fuzz, seed " << options_.seed << ": finding " << f.id << "\n"
      << "# " << e.name << ": " << FindingKindName(f.what.kind) << (f.what.place.empty() ? "" : " at " + f.what.place)
      << "\n# " << Printed(f.what.reason, 300) << "\n";
    if (f.firstCall) o << "# first seen at fuzz call " << f.firstCall << " (" << f.recipe << ") from case " << f.seedCase << "\n";
    else o << "# seen in the seed call of case " << f.seedCase << "\n";
    o << "# " << f.hits << " call(s) showed it; shrunk";
    if (TextBytes(f.found)) o << " from " << TextBytes(f.found) << " to " << TextBytes(f.args) << " bytes of text";
    o << " in " << f.shrinkTries << " calls" << (f.reproducedAfterShrink ? "" : " (the shrunk call did not show it again)")
      << "\n# reproduce: qvx-check --driver LIBRARY --plan finding-" << f.id << ".toml";
    // A hang is replayed with the same timeout that caught it.
    if (f.what.kind == FindingKind::kHang) {
        char t[32];
        std::snprintf(t, sizeof t, "%g", options_.timeoutSeconds);
        o << " --timeout " << t;
    }
    o << "\n\n[plan]\nname = " << Quote("fuzz finding " + std::to_string(f.id)) << "\ndescription = "
      << Quote(std::string(e.name) + ": " + FindingKindName(f.what.kind)) << "\n\n";

    // A success for garbage is judged by the seed case's checks, which may name earlier cases.
    CaseSpec c;
    c.name = "finding-" + std::to_string(f.id);
    c.entry = f.entry;
    c.expect = Expect::kAny;
    c.shape = f.what.kind == FindingKind::kGarbageSuccess;
    c.env = f.env;
    int seedIndex = plan_.FindCase(f.seedCase);
    // The seed case's checks are copied only if every integer argument of the shrunk call matches
    // a plain integer of the seed case at that position. The checks were written for those codes.
    if (c.shape && seedIndex >= 0) {
        const CaseSpec& seed = plan_.cases[static_cast<size_t>(seedIndex)];
        bool sameCodes = true;
        for (size_t i = 0; i < f.args.size() && i < seed.args.size(); ++i)
            if (f.args[i].isInt && (seed.args[i].form || !seed.args[i].isInt || seed.args[i].value != f.args[i].value))
                sameCodes = false;
        if (sameCodes) c.checks = seed.checks;
    }
    std::vector<std::string> deps = c.Dependencies();
    std::set<std::string> need;
    // `deps` grows while it is walked, so this gathers the dependencies of dependencies. The
    // `need` set expands each name only once, which also ends cycles, and names not in the plan
    // are skipped.
    for (size_t k = 0; k < deps.size(); ++k) {
        if (!need.insert(deps[k]).second) continue;
        int j = plan_.FindCase(deps[k]);
        if (j < 0) continue;
        for (const std::string& d : plan_.cases[static_cast<size_t>(j)].Dependencies()) deps.push_back(d);
    }
    // The [own-keys] table is written only when a needed case uses the own-signature form.
    bool ownKeys = false;
    for (const CaseSpec& pc : plan_.cases)
        if (need.count(pc.name))
            for (const ArgSpec& a : pc.args) ownKeys = ownKeys || (a.form && std::string(a.form->name) == "own-signature");
    if (ownKeys) {
        o << "[own-keys]\n";
        for (const auto& k : plan_.ownKeys) o << k.first << " = " << Quote(k.second) << "\n";
        o << "\n";
    }
    // Needed cases are copied in plan order, each limited to one round, so cases that fill values
    // for later ones still come first.
    for (const CaseSpec& pc : plan_.cases) {
        if (!need.count(pc.name)) continue;
        CaseSpec copy = pc;
        copy.rounds = 1;
        copy.roundsFromSignRounds = false;
        o << CaseToml(copy) << "\n";
    }
    o << "[[case]]\nname = " << Quote(c.name) << "\nentry = " << Quote(e.name) << "\nargs = [";
    for (size_t i = 0; i < f.args.size(); ++i) {
        o << (i ? ", " : "");
        std::string inline_;
        // A text argument is taken from its file when WriteFindings wrote one, otherwise inline. A
        // text that fits neither is written as an empty string.
        if (f.args[i].isInt) o << f.args[i].value;
        else if (i < argFiles.size() && !argFiles[i].empty()) o << Quote("@" + argFiles[i]);
        else if (TomlString(f.args[i].text, &inline_)) o << inline_;
        else o << "\"\"";
    }
    // A verification's success for garbage is judged by our SM2, which no check of a plan
    // holds: the plan expects the refusal.
    bool refuse = f.what.kind == FindingKind::kGarbageSuccess && c.checks.empty() &&
                  std::string(e.name) == "PKI_VerifySign";
    o << "]\nexpect = \"" << (refuse ? "nonzero" : "any") << "\"\n";
    if (!c.shape) o << "shape = false\n";
    if (!c.checks.empty()) {
        o << "checks = [";
        for (size_t i = 0; i < c.checks.size(); ++i) o << (i ? ", " : "") << CheckToml(c.checks[i]);
        o << "]\n";
    }
    if (!c.env.empty()) o << "env = " << EnvToml(c.env) << "\n";
    o << "description = " << Quote("arguments: " + ArgSummaryText(f.args, f.entry)) << "\n";
    return o.str();
}

bool WriteFindings(const Fuzzer& fuzzer, const std::string& dir, std::vector<std::string>* plans, std::string* error) {
    std::error_code ec;
    // create_directories with an error_code reports failure through `ec` instead of throwing, and
    // succeeds when the folder already exists.
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        *error = "cannot make the folder " + dir + ": " + ec.message();
        return false;
    }
    // A stream failure at any point, including the close that flushes, makes `out` false. The
    // lambda then sets the message and returns false, which ends WriteFindings early.
    auto write = [&](const std::string& name, const std::string& bytes) {
        std::ofstream out(dir + "/" + name, std::ios::binary);
        out << bytes;
        out.close();
        if (!out) *error = "cannot write " + dir + "/" + name;
        return static_cast<bool>(out);
    };
    for (const Finding& f : fuzzer.findings()) {
        std::string base = "finding-" + std::to_string(f.id);
        std::vector<std::string> files(f.args.size());
        for (size_t i = 0; i < f.args.size(); ++i) {
            if (f.args[i].isInt) continue;
            const std::string& t = f.args[i].text;
            // The raw bytes of every text argument are written, even when the plan inlines the
            // text.
            std::string raw = base + ".arg" + std::to_string(i + 1) + ".bin";
            if (!write(raw, t)) return false;
            std::string inline_;
            // Short plain texts stand in the plan itself; the rest is read from a file, which
            // loses one line end at its end: a text that ends in one gets a file with one more.
            if (t.size() <= 100 && TomlString(t, &inline_)) continue;
            // A file that ends in a line end loses one line end when the plan reads it, so it gets
            // one extra. For example, a 200-byte text ending in "\n" is written with "\n\n", and
            // the reader gets back the original. A text ending in "\r" is inlined when TomlString
            // takes it, whatever its length.
            if (!t.empty() && (t.back() == '\n' || t.back() == '\r')) {
                if (t.back() == '\r' && TomlString(t, &inline_)) continue;
                std::string plan = base + ".arg" + std::to_string(i + 1) + ".plan.bin";
                if (!write(plan, t + "\n")) return false;
                files[i] = plan;
            } else {
                files[i] = raw;
            }
        }
        std::string path = dir + "/" + base + ".toml";
        if (!write(base + ".toml", fuzzer.FindingPlan(f, files))) return false;
        // This records the plan's full path, while the argument file names in `files` are relative
        // to the folder the plan is in.
        plans->push_back(path);
    }
    return true;
}

std::string FuzzConsoleSummary(const Fuzzer& fuzzer, const FuzzRunInfo& info) {
    const FuzzStats& s = fuzzer.stats();
    std::ostringstream o;
    char b[256];
    std::snprintf(b, sizeof b, "%llu seed calls in %.1f s, %llu fuzz calls and %llu shrinking calls in %.1f s: %.0f calls/s\n",
                  static_cast<unsigned long long>(s.seedCalls), s.seedSeconds, static_cast<unsigned long long>(s.calls),
                  static_cast<unsigned long long>(s.shrinkCalls), s.fuzzSeconds, s.CallsPerSecond());
    o << b;
    for (const auto& kv : s.perEntry) {
        // Each fuzzed entry point is listed with its call count, its name padded to 22 columns.
        std::snprintf(b, sizeof b, "  %-22s %8llu calls\n", kv.first.c_str(), static_cast<unsigned long long>(kv.second));
        o << b;
    }
    for (const auto& l : fuzzer.leftOut()) o << "  " << Entry(l.first).name << " not fuzzed: " << l.second << "\n";
    if (!s.stopped.empty()) o << "stopped: " << s.stopped << "\n";
    std::snprintf(b, sizeof b, "calls digest %016llx\n", static_cast<unsigned long long>(s.digest));
    o << b;
    o << "\n" << fuzzer.findings().size() << " finding(s)\n";
    for (const Finding& f : fuzzer.findings()) {
        o << "  finding-" << f.id << "  " << Entry(f.entry).name << "  " << FindingKindName(f.what.kind)
          << (f.what.place.empty() ? "" : " at " + f.what.place) << "  (" << f.hits << " call" << (f.hits == 1 ? "" : "s")
          << ")\n        " << Printed(f.what.reason, 160) << "\n        shrunk to " << ArgSummaryText(f.args, f.entry)
          << (f.reproducedAfterShrink ? "" : "; the shrunk call did not show it again") << "\n";
        // The plan path is the finding's entry in findingFiles, at index id - 1.
        if (static_cast<size_t>(f.id) <= info.findingFiles.size()) o << "        " << info.findingFiles[f.id - 1] << "\n";
    }
    o << "\nexit code " << info.exitCode << "\n";
    return o.str();
}

std::string FuzzJson(const Fuzzer& fuzzer, const FuzzRunInfo& info) {
    using nlohmann::json;
    const FuzzStats& s = fuzzer.stats();
    json j;
    j["tool"] = "qvx-check";
    j["mode"] = "fuzz";
    j["dll"] = {{"path", info.dll.path}, {"size", info.dll.size}, {"sha256", info.dll.sha256}, {"machine", info.dll.machine}};
    j["environment"] = info.environment;
    j["options"] = {{"seed", info.options.seed},       {"seconds", info.options.seconds},
                    {"execs", info.options.execs},     {"only", info.options.only},
                    {"allow_writes", info.options.allowWrites}, {"timeout_s", info.options.timeoutSeconds}};
    json fuzzed = json::array();
    // Lists the entry points that were fuzzed, and the ones left out with their reasons.
    for (int e : fuzzer.fuzzed()) fuzzed.push_back(Entry(e).name);
    j["fuzzed"] = fuzzed;
    json left = json::object();
    for (const auto& l : fuzzer.leftOut()) left[Entry(l.first).name] = l.second;
    j["not_fuzzed"] = left;
    char dig[24];
    std::snprintf(dig, sizeof dig, "%016llx", static_cast<unsigned long long>(s.digest));
    // The digest is written as 16 hex digits, the same as on the console, so two runs can be
    // compared by string.
    j["stats"] = {{"seed_calls", s.seedCalls},   {"calls", s.calls},           {"shrink_calls", s.shrinkCalls},
                  {"seed_s", s.seedSeconds},     {"fuzz_s", s.fuzzSeconds},    {"calls_per_s", s.CallsPerSecond()},
                  {"per_entry", s.perEntry},     {"calls_digest", dig},        {"stopped", s.stopped}};
    json findings = json::array();
    for (const Finding& f : fuzzer.findings()) {
        json args = json::array();
        for (size_t i = 0; i < f.args.size(); ++i) {
            const CallArg& a = f.args[i];
            json x = {{"name", Entry(f.entry).argNames[i]}};
            // Like the console, arguments appear by name with an integer value or a text size,
            // never their bytes.
            if (a.isInt) x["value"] = a.value;
            else x["bytes"] = a.text.size();
            args.push_back(x);
        }
        json one = {{"id", f.id},
                    {"entry", Entry(f.entry).name},
                    {"verdict", FindingKindName(f.what.kind)},
                    {"place", f.what.place},
                    {"reason", f.what.reason},
                    {"exception_code", f.what.exceptionCode},
                    {"hits", f.hits},
                    {"first_call", f.firstCall},
                    {"recipe", f.recipe},
                    {"seed_case", f.seedCase},
                    {"found_bytes", TextBytes(f.found)},
                    {"shrunk_args", args},
                    {"shrink_calls", f.shrinkTries},
                    {"reproduced_after_shrink", f.reproducedAfterShrink}};
        if (static_cast<size_t>(f.id) <= info.findingFiles.size()) one["plan"] = info.findingFiles[f.id - 1];
        findings.push_back(one);
    }
    j["findings"] = findings;
    j["wall_ms"] = info.wallMs;
    j["exit_code"] = info.exitCode;
    // With error_handler_t::replace, invalid UTF-8 in reasons or paths is replaced instead of
    // making dump throw.
    return j.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

std::string FuzzJunit(const Fuzzer& fuzzer, const FuzzRunInfo& info) {
    // Escapes the XML special characters and turns other control characters and every non-ASCII
    // byte into '?', so the report is ASCII apart from newlines and tabs.
    auto esc = [](const std::string& s) {
        std::string o;
        for (unsigned char ch : s) {
            switch (ch) {
            case '&': o += "&amp;"; break;
            case '<': o += "&lt;"; break;
            case '>': o += "&gt;"; break;
            case '"': o += "&quot;"; break;
            default:
                if (ch < 0x20 && ch != '\n' && ch != '\t') o += '?';
                else if (ch >= 0x80) o += '?';
                else o += static_cast<char>(ch);
            }
        }
        return o;
    };
    std::ostringstream o;
    const FuzzStats& s = fuzzer.stats();
    size_t failures = 0, errors = 0;
    for (const Finding& f : fuzzer.findings())
        (f.what.kind == FindingKind::kCrash || f.what.kind == FindingKind::kHang ? errors : failures)++;
    std::vector<int> clean;
    // Fuzzed entry points with no finding each become a passing test case, so `tests` counts
    // findings plus these clean entries.
    for (int e : fuzzer.fuzzed()) {
        bool any = false;
        for (const Finding& f : fuzzer.findings()) any = any || f.entry == e;
        if (!any) clean.push_back(e);
    }
    char t[32];
    std::snprintf(t, sizeof t, "%.3f", s.fuzzSeconds);
    o << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites>\n<testsuite name=\"qvx-check fuzz\" tests=\""
      << fuzzer.findings().size() + clean.size() << "\" failures=\"" << failures << "\" errors=\"" << errors << "\" time=\""
      << t << "\">\n";
    for (const Finding& f : fuzzer.findings()) {
        bool err = f.what.kind == FindingKind::kCrash || f.what.kind == FindingKind::kHang;
        o << "  <testcase classname=\"fuzz." << Entry(f.entry).name << "\" name=\"finding-" << f.id << "\">\n    <"
          << (err ? "error" : "failure") << " type=\"" << FindingKindName(f.what.kind) << "\" message=\""
          << esc(f.what.reason) << "\">" << esc(f.what.place) << "</" << (err ? "error" : "failure") << ">\n  </testcase>\n";
    }
    for (int e : clean) {
        auto it = s.perEntry.find(Entry(e).name);
        // A clean entry's test is named by its call count, or 0 when it has no count in perEntry.
        o << "  <testcase classname=\"fuzz." << Entry(e).name << "\" name=\"" << (it == s.perEntry.end() ? 0 : it->second)
          << " calls\"/>\n";
    }
    o << "</testsuite>\n</testsuites>\n";
    (void)info;
    return o.str();
}

}  // namespace qvxcheck::fuzz
