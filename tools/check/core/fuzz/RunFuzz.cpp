/*
 * Runs one fuzz session end to end and maps each step's failure to an exit code. It checks the
 * `--only` names, reads the seed plan and gathers the PINs, then reads the driver file and starts
 * it in a host. Next it prints a header and opens the optional call log before the fuzzer runs.
 * The findings are written as plans before the summary, the JSON and the JUnit reports are built
 * from one FuzzRunInfo. The fuzzer's own code is returned unless a later write fails.
 */
#include "RunFuzz.h"

#include "EntryPoints.h"
#include "FuzzReport.h"
#include "Fuzzer.h"
#include "Plan.h"

#include <cstdio>
#include <fstream>

namespace qvxcheck {

int RunFuzz(const CliOptions& o, RunSystem& sys, std::ostream& out, std::ostream& err) {
    double start = sys.Millis();
    std::string dll = DriverPath(o, sys);
    std::string planPath = PlanPath(o, sys);
    // Each `--only` name is checked against the entry-point table before the plan is read or the
    // driver loaded, so a misspelt name costs no host start.
    for (const std::string& name : o.only) {
        if (FindEntry(name) < 0) {
            err << "qvx-check: fuzz --only " << name << ": no entry point of that name\n";
            return kExitUsage;
        }
    }
    Plan plan;
    if (!ReadPlan(planPath, &plan, err)) return kExitUsage;
    fuzz::FuzzOptions fo;
    fo.seed = o.fuzzSeed;
    fo.seconds = o.fuzzSeconds;
    fo.execs = o.fuzzExecs;
    fo.only = o.only;
    fo.allowWrites = o.allowWrites;
    fo.cardSerial = o.cardSerial;
    fo.timeoutSeconds = o.timeoutSeconds;
    fo.now = sys.Now();
    if (!GatherPins(o, sys, &fo.pins, err)) return kExitUsage;

    RunReport identity;
    identity.dll.path = dll;
    std::string bytes;
    // Fills `identity` with the driver's size and sha256, which the header prints; a nonzero code
    // from the read is returned as it is.
    if (int rc = ReadDllFile(dll, sys, &identity, &bytes, err); rc != kExitPass) return rc;
    Hello hello;
    std::unique_ptr<CallPort> port = StartLoadedHost(dll, o.timeoutSeconds, sys, &hello, err);
    if (!port) return kExitLoad;
    const std::map<std::string, ExportInfo> exports = ExportsFound(hello);

    const char* build = sys.Is64Bit() ? "x86_64" : "i686";
    char line[256];
    std::snprintf(line, sizeof line, "seed %llu, %s, a call that takes more than %g s is a hang\n",
                  static_cast<unsigned long long>(fo.seed),
                  fo.execs ? (std::to_string(fo.execs) + " calls").c_str()
                           : (std::to_string(static_cast<long long>(fo.seconds)) + " s").c_str(),
                  fo.timeoutSeconds);
    out << "qvx-check 1.0 (" << build << ") fuzz\n"
        << "driver  " << dll << "\n        " << identity.dll.size << " bytes, sha256 " << identity.dll.sha256 << "\n"
        << "seeds   " << planPath << " (its reading cases)\n"
        << "        " << line << "\n";
    // Flushed so the header shows before a run that may last many seconds.
    out.flush();

    std::ofstream log;
    if (!o.fuzzLog.empty()) {
        log.open(o.fuzzLog, std::ios::binary);
        if (!log) {
            err << "qvx-check: cannot write " << o.fuzzLog << "\n";
            return kExitUsage;
        }
    }
    // The fuzzer's clock is in seconds, made from the system's milliseconds.
    fuzz::Fuzzer fuzzer(plan, fo, *port, [&sys] { return sys.Millis() / 1000.0; });
    double lastLine = 0;
    int rc = fuzzer.Run(
        exports,
        [&](const fuzz::FuzzProgress& p) {
            // A line every two seconds: the run's progress in a console and in a CI log alike.
            double now = sys.Millis();
            // A progress report that comes less than 2000 ms after the last printed line is
            // dropped.
            if (now - lastLine < 2000) return;
            lastLine = now;
            out << fuzz::FormatProgress(p) << "\n";
            out.flush();
        },
        log.is_open() ? fuzz::CallLog([&log](const std::string& l) { log << l << "\n"; }) : fuzz::CallLog());

    fuzz::FuzzRunInfo info;
    info.dll = identity.dll;
    info.environment["build"] = build;
    info.environment["time"] = fo.now;
    std::string wine = sys.WineVersion();
    if (!wine.empty()) info.environment["wine"] = wine;
    info.options = fo;
    // The pins are cleared from the copy of the options that the summary and the reports are built
    // from.
    info.options.pins.clear();
    // Finding plans are written only when there are findings; a failed write ends the run with
    // kExitUsage in place of the fuzzer's code.
    if (!fuzzer.findings().empty()) {
        std::vector<std::string> plans;
        std::string error;
        if (!fuzz::WriteFindings(fuzzer, o.fuzzOut, &plans, &error)) {
            err << "qvx-check: " << error << "\n";
            return kExitUsage;
        }
        info.findingFiles = plans;
    }
    info.exitCode = rc;
    info.wallMs = sys.Millis() - start;
    out << "\n" << fuzz::FuzzConsoleSummary(fuzzer, info);
    out.flush();
    // The console summary is already printed when a report write fails, and that failure replaces
    // the fuzzer's code with kExitUsage.
    if (!o.json.empty() && !sys.WriteFile(o.json, fuzz::FuzzJson(fuzzer, info))) {
        err << "qvx-check: cannot write " << o.json << "\n";
        return kExitUsage;
    }
    if (!o.junit.empty() && !sys.WriteFile(o.junit, fuzz::FuzzJunit(fuzzer, info))) {
        err << "qvx-check: cannot write " << o.junit << "\n";
        return kExitUsage;
    }
    return rc;
}

}  // namespace qvxcheck
