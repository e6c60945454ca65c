/*
 * Turns qvx-check's argument list into CliOptions and returns false with a one-line reason in
 * `error` when the list is not acceptable. The first argument picks the shape: diff, from-trace
 * and --host are checked whole and return early, fuzz selects the fuzz-only options and a 5-second
 * default timeout, and anything else is read as options. Options are read left to right, each
 * value being the next argument, and --help ends parsing at once. The rules that tie options
 * together are checked only after the loop, so on failure `o` may be partly filled.
 */
#include "Cli.h"

#include <cstdlib>

namespace qvxcheck {

// Nothing in this file prints this text; its exit codes and option list are meant to match what
// ParseCli accepts.
const char kUsage[] =
    "usage: qvx-check [--driver PATH] [--plan FILE.toml] [--only NAME...] [--allow-writes --card SERIAL]\n"
    "                 [--pin [NAME=]env:VAR|prompt]... [--repeat N] [--sign-rounds N] [--timeout SECONDS]\n"
    "                 [--threads N] [--processes N] [--fail-on-skip] [--json FILE] [--junit FILE] [--html FILE]\n"
    "       qvx-check diff OLD.json NEW.json [--html FILE]\n"
    "       qvx-check fuzz [--driver PATH] [--seconds N | --execs N] [--seed N] [--only ENTRY...]\n"
    "                 [--allow-writes --card SERIAL] [--pin ...] [--timeout SECONDS] [--out DIR]\n"
    "                 [--log-calls FILE] [--json FILE] [--junit FILE]\n"
    "       qvx-check from-trace TRACE.jsonl --out PLAN.toml [--exact-codes]\n"
    "PIN names: user (the default), admin, new-user; a PIN is read from an environment variable or\n"
    "a masked prompt, never from the command line.\n"
    "Exit codes: 0 all passed, 1 a case failed, 2 usage or plan error, 3 the library could not be\n"
    "loaded or has the wrong bitness, 4 the driver crashed or hung.\n";

namespace {

bool Number(const std::string& s, long lo, long hi, long* out) {
    // An empty string must be refused here, because strtol would parse nothing, leave `end` at the
    // terminator and pass the value 0.
    if (s.empty()) return false;
    char* end = nullptr;
    long v = std::strtol(s.c_str(), &end, 10);
    // A trailing character such as in "12x" leaves `end` on it and fails, and a value beyond long
    // is clamped by strtol and then fails the range check for the bounds used here.
    if (*end || v < lo || v > hi) return false;
    *out = v;
    return true;
}

}  // namespace

bool ParseCli(const std::vector<std::string>& args, CliOptions* o, std::string* error) {
    *o = CliOptions();
    if (!args.empty() && args[0] == "diff") {
        // Exactly OLD NEW, or OLD NEW --html FILE with a non-empty FILE; "diff a b --html" has 4
        // arguments and is refused.
        bool html = args.size() == 5 && args[3] == "--html" && !args[4].empty();
        if (args.size() != 3 && !html) {
            *error = "diff takes two reports: qvx-check diff OLD.json NEW.json [--html FILE]";
            return false;
        }
        if (html) o->html = args[4];
        o->mode = CliOptions::Mode::kDiff;
        o->diffOld = args[1];
        o->diffNew = args[2];
        return true;
    }
    if (!args.empty() && args[0] == "from-trace") {
        o->mode = CliOptions::Mode::kFromTrace;
        for (size_t i = 1; i < args.size(); ++i) {
            // A --out with a missing or empty value falls through to the last branch, because
            // "--out" starts with "--", and is reported as unexpected.
            if (args[i] == "--out" && i + 1 < args.size() && !args[i + 1].empty()) {
                o->traceOut = args[++i];
            } else if (args[i] == "--exact-codes") {
                o->exactCodes = true;
            } else if (o->trace.empty() && !args[i].empty() && args[i].compare(0, 2, "--") != 0) {
                o->trace = args[i];
            } else {
                *error = "from-trace: unexpected " + args[i];
                return false;
            }
        }
        if (o->trace.empty() || o->traceOut.empty()) {
            *error = "from-trace takes a trace and a plan to write: qvx-check from-trace TRACE.jsonl --out PLAN.toml";
            return false;
        }
        return true;
    }
    if (!args.empty() && args[0] == "--host") {
        if (args.size() != 3) {
            *error = "--host PIPE DLL";
            return false;
        }
        o->mode = CliOptions::Mode::kHost;
        o->hostPipe = args[1];
        o->hostDll = args[2];
        return true;
    }
    size_t first = 0;
    bool seconds = false;
    if (!args.empty() && args[0] == "fuzz") {
        o->mode = CliOptions::Mode::kFuzz;
        o->timeoutSeconds = 5;
        // `first` = 1 skips the word fuzz, and this timeout is only a default, since a later
        // --timeout replaces it.
        first = 1;
    }
    bool fuzz = o->mode == CliOptions::Mode::kFuzz;
    for (size_t i = first; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes the next argument and advances `i` past it, so the loop does not read it as an
        // option; a value that starts with "--" is still taken, so "--driver --plan" sets the
        // driver to "--plan".
        auto value = [&](std::string* out) {
            if (i + 1 >= args.size() || args[i + 1].empty()) {
                *error = a + " needs a value";
                return false;
            }
            *out = args[++i];
            return true;
        };
        std::string v;
        long n = 0;
        if (a == "--help" || a == "-h") {
            o->mode = CliOptions::Mode::kHelp;
            // The remaining arguments and the checks after the loop are skipped, so "--help
            // --bogus" still succeeds.
            return true;
        } else if (a == "--driver") {
            if (!value(&o->driver)) return false;
        } else if (a == "--plan") {
            if (!value(&o->plan)) return false;
        } else if (a == "--json") {
            if (!value(&o->json)) return false;
        } else if (a == "--junit") {
            if (!value(&o->junit)) return false;
        } else if (a == "--html") {
            if (!value(&o->html)) return false;
        } else if (a == "--threads" || a == "--processes") {
            if (!value(&v)) return false;
            if (!Number(v, 1, 64, &n)) {
                *error = a + " needs a count from 1 to 64";
                return false;
            }
            (a == "--threads" ? o->threads : o->processes) = static_cast<int>(n);
        } else if (a == "--card") {
            if (!value(&o->cardSerial)) return false;
        } else if (a == "--only") {
            // One or more names, up to the next option; commas separate too.
            bool any = false;
            // Consumes arguments up to the next one starting with "--"; "--only a,b c --json r"
            // yields a, b and c.
            while (i + 1 < args.size() && args[i + 1].compare(0, 2, "--") != 0) {
                std::string list = args[++i];
                size_t start = 0;
                // The `<=` lets the piece after the last comma be read, and empty pieces from ",,"
                // or a trailing comma are dropped.
                while (start <= list.size()) {
                    size_t comma = list.find(',', start);
                    std::string name = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
                    if (!name.empty()) {
                        o->only.push_back(name);
                        any = true;
                    }
                    if (comma == std::string::npos) break;
                    start = comma + 1;
                }
            }
            // "--only ," or an --only directly followed by another option leaves nothing and is
            // refused.
            if (!any) {
                *error = "--only needs a case name or tag";
                return false;
            }
        } else if (a == "--allow-writes") {
            o->allowWrites = true;
        } else if (a == "--fail-on-skip") {
            o->failOnSkip = true;
        } else if (a == "--repeat") {
            if (!value(&v)) return false;
            if (!Number(v, 1, 1000000, &n)) {
                *error = "--repeat needs a count from 1 to 1000000";
                return false;
            }
            o->repeat = static_cast<int>(n);
        } else if (a == "--sign-rounds") {
            if (!value(&v)) return false;
            if (!Number(v, 1, 1000000, &n)) {
                *error = "--sign-rounds needs a count from 1 to 1000000";
                return false;
            }
            o->signRounds = static_cast<int>(n);
        } else if (a == "--timeout") {
            if (!value(&v)) return false;
            char* end = nullptr;
            double t = std::strtod(v.c_str(), &end);
            // The negated range test also refuses NaN, and "inf" fails the upper bound.
            if (*end || !(t > 0 && t <= 86400)) {
                *error = "--timeout needs seconds, more than 0 and at most 86400";
                return false;
            }
            o->timeoutSeconds = t;
        } else if (a == "--pin") {
            if (!value(&v)) return false;
            std::string name = "user", source = v;
            size_t eq = v.find('=');
            // "=" splits off a name only when the value does not start with env:, so
            // "admin=env:ADMIN_PIN" gives admin with env:ADMIN_PIN, while "env:A=B" stays the user
            // PIN read from variable "A=B".
            if (eq != std::string::npos && v.compare(0, 4, "env:") != 0) {
                name = v.substr(0, eq);
                source = v.substr(eq + 1);
            }
            // The source must be exactly "prompt" or "env:" followed by at least one character, so
            // "=prompt" with its empty name is refused.
            if (name.empty() || (source != "prompt" && (source.compare(0, 4, "env:") != 0 || source.size() == 4))) {
                *error = "--pin takes [NAME=]env:VAR or [NAME=]prompt; a PIN itself is never given on the command line";
                return false;
            }
            o->pins.emplace_back(name, source);
        } else if (fuzz && a == "--seconds") {
            if (!value(&v)) return false;
            char* end = nullptr;
            double t = std::strtod(v.c_str(), &end);
            if (*end || !(t > 0 && t <= 7 * 86400)) {
                *error = "--seconds needs a time in seconds, more than 0 and at most a week";
                return false;
            }
            o->fuzzSeconds = t;
            seconds = true;
        } else if (fuzz && (a == "--execs" || a == "--seed")) {
            if (!value(&v)) return false;
            char* end = nullptr;
            unsigned long long x = std::strtoull(v.c_str(), &end, 10);
            // strtoull would accept a leading minus and wrap it, so that case is refused by hand;
            // --execs 0 is refused, and seed 0 is allowed.
            if (*end || v[0] == '-' || (a == "--execs" && x == 0)) {
                *error = a + " needs a whole number" + (a == "--execs" ? " of calls, at least 1" : "");
                return false;
            }
            (a == "--execs" ? o->fuzzExecs : o->fuzzSeed) = x;
        } else if (fuzz && a == "--out") {
            if (!value(&o->fuzzOut)) return false;
        } else if (fuzz && a == "--log-calls") {
            if (!value(&o->fuzzLog)) return false;
        } else if (fuzz && (a == "--repeat" || a == "--sign-rounds" || a == "--fail-on-skip")) {
            *error = a + " is not an option of fuzz";
            return false;
        } else {
            *error = "unknown option " + a;
            return false;
        }
    }
    // A non-zero fuzzExecs can only come from --execs, because 0 is refused above, so it shows
    // that both limits were given.
    if (seconds && o->fuzzExecs) {
        *error = "fuzz takes --seconds or --execs, not both";
        return false;
    }
    // The two checks make --allow-writes and --card require each other, whatever their order on
    // the command line.
    if (o->allowWrites && o->cardSerial.empty()) {
        *error = "--allow-writes needs --card SERIAL (the serial number of the card's signature certificate)";
        return false;
    }
    if (!o->cardSerial.empty() && !o->allowWrites) {
        *error = "--card is only for --allow-writes";
        return false;
    }
    return true;
}

}  // namespace qvxcheck
