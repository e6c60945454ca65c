/*
 * Carries out the tool's two commands. RunPlan reads and checks the plan, --only and the PINs, and
 * refuses any write that could not be undone for want of a PIN, all before the library is touched.
 * It then checks that the library file matches this build's bitness, starts a host that loads it,
 * and runs the engine. Under --threads or --processes it then runs the passed cases again under
 * load, while the console and the JSON, JUnit and HTML files receive every result as listeners.
 * RunDiff reads two JSON reports and prints, and optionally writes as HTML, how the second differs
 * from the first.
 */
#include "RunPlan.h"

#include "Diff.h"
#include "DllFile.h"
#include "EntryPoints.h"
#include "HtmlReport.h"
#include "Load.h"
#include "Plan.h"
#include "Report.h"
#include "RunListener.h"

#include <cstdio>
#include <fstream>

namespace qvxcheck {

bool RunSystem::ReadFile(const std::string& path, std::string* bytes) { return ReadFileBytes(path, bytes); }

// The stream's state is read after close, so a failure to open, write or flush all come back as
// false.
bool RunSystem::WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    out.close();
    return static_cast<bool>(out);
}

// The PINs of --pin, each from its prompt or environment variable; false (with the message
// written) if one cannot be had.
// Starts the host and has it load the library; null, with the reason written to `err`, when
// either fails (the run then ends with kExitLoad).
std::string DriverPath(const CliOptions& o, RunSystem& sys) {
    // Without --driver the library is looked for in the program's own directory.
    return sys.FullPath(o.driver.empty() ? sys.ProgramDir() + "\\SSCardDriver.dll" : o.driver);
}

std::string PlanPath(const CliOptions& o, RunSystem& sys) {
    return o.plan.empty() ? sys.ProgramDir() + "\\plans\\builtin.toml" : o.plan;
}

bool ReadPlan(const std::string& path, Plan* plan, std::ostream& err) {
    std::vector<PlanError> errors;
    if (LoadPlan(path, plan, &errors)) return true;
    for (const PlanError& e : errors) err << "qvx-check: plan error: " << e.Format() << "\n";
    return false;
}

std::unique_ptr<CallPort> StartLoadedHost(const std::string& dll, double timeoutSeconds, RunSystem& sys, Hello* hello,
                                          std::ostream& err) {
    std::string error;
    // The host is a separate process that holds the loaded library; a host that started but could
    // not load the library is refused as well, with the system's error text and number.
    std::unique_ptr<CallPort> port = sys.StartHost(dll, timeoutSeconds, hello, &error);
    if (!port) {
        err << "qvx-check: " << dll << ": " << error << "\n";
        return nullptr;
    }
    if (!hello->loaded) {
        err << "qvx-check: " << dll << " could not be loaded: " << hello->loadErrorText << " (error " << hello->loadError
            << ")\n";
        return nullptr;
    }
    return port;
}

std::map<std::string, ExportInfo> ExportsFound(const Hello& hello) {
    std::map<std::string, ExportInfo> exports;
    // Every known entry point gets an entry, including those the host reported as missing, so the
    // report always lists them all.
    for (int i = 0; i < kEntryCount; ++i) exports[Entry(i).name] = ExportInfo{hello.forms[i], hello.decoratedNames[i]};
    return exports;
}

bool GatherPins(const CliOptions& o, RunSystem& sys, std::map<std::string, std::string>* pins, std::ostream& err) {
    for (const auto& p : o.pins) {
        std::string pin;
        // A PIN marked "prompt" is read from the console; any other value names an environment
        // variable after its first four characters. The first PIN that cannot be had stops the
        // gathering.
        if (p.second == "prompt") {
            if (!sys.PromptPin(p.first, &pin)) {
                err << "qvx-check: no PIN " << p.first << " could be read from the console\n";
                return false;
            }
        } else {
            std::string var = p.second.substr(4);
            if (!sys.EnvVar(var, &pin)) {
                err << "qvx-check: --pin " << p.first << ": the environment variable " << var << " is not set\n";
                return false;
            }
        }
        (*pins)[p.first] = pin;
    }
    return true;
}

// The library file before it is loaded: readable, a PE file of this program's bitness; its
// identity into the report. The exit code on a refusal, kExitPass otherwise.
int ReadDllFile(const std::string& dll, RunSystem& sys, RunReport* report, std::string* bytes, std::ostream& err) {
    // The bytes are read here so the file's size and hash describe exactly what was checked,
    // rather than whatever is loaded later.
    if (!sys.ReadLibrary(dll, bytes)) {
        err << "qvx-check: cannot read the driver library " << dll << "\n";
        return kExitLoad;
    }
    uint16_t machine = 0;
    std::string peError;
    if (!ReadPeMachine(*bytes, &machine, &peError)) {
        err << "qvx-check: " << dll << ": " << peError << "\n";
        return kExitLoad;
    }
    bool wide = sys.Is64Bit();
    const uint16_t ours = wide ? kMachineAmd64 : kMachineI386;
    const char* other = wide ? "the i686 (32-bit) qvx-check.exe" : "the x86_64 (64-bit) qvx-check.exe";
    const char* build = wide ? "x86_64" : "i686";
    // A library of the other bitness could not be loaded by this build's host, so it is refused
    // with the name of the build that can load it.
    if (machine != ours) {
        err << "qvx-check: " << dll << " is a " << MachineName(machine) << " library and this qvx-check.exe is the "
            << build << " build, which loads only " << MachineName(ours) << " libraries: use " << other << "\n";
        return kExitLoad;
    }
    report->dll.size = bytes->size();
    report->dll.sha256 = Sha256Hex(*bytes);
    report->dll.machine = MachineName(machine);
    sys.ReadVersion(dll, &report->dll.fileVersion, &report->dll.productVersion);
    return kExitPass;
}

namespace {

// The lines before the first case: the program, the driver, its exports, the plan, the signing.
void PrintHeader(const RunReport& report, const Hello& hello, const Plan& plan, const CliOptions& o,
                 const std::string& planPath, const char* build, std::ostream& out) {
    out << "qvx-check " << report.toolVersion << " (" << build << ")\n"
        << "driver  " << report.dll.path << "\n        " << report.dll.size << " bytes, sha256 " << report.dll.sha256
        << "\n";
    if (!report.dll.fileVersion.empty())
        out << "        file version " << report.dll.fileVersion << ", product version " << report.dll.productVersion
            << "\n";
    // Each entry point is counted as plain, decorated or, by subtraction, missing.
    int plain = 0, decorated = 0;
    for (int i = 0; i < kEntryCount; ++i) {
        plain += hello.forms[i] == ExportForm::kPlain;
        decorated += hello.forms[i] == ExportForm::kDecorated;
    }
    out << "        exports: " << plain << " plain, " << decorated << " decorated, " << (kEntryCount - plain - decorated)
        << " missing\n"
        << "plan    " << planPath << (plan.name.empty() ? "" : " (" + plan.name + ")") << "\n";
    size_t signCases = 0;
    // Only the selected cases whose rounds come from --sign-rounds are counted. For example, 100
    // rounds in 2 such cases gives 0.5 * 100 * 2 = 100 s in the estimate.
    std::vector<bool> sel = SelectCases(plan, o.only, nullptr);
    for (size_t i = 0; i < plan.cases.size(); ++i)
        if (sel[i] && plan.cases[i].roundsFromSignRounds) ++signCases;
    if (signCases) {
        char line[200];
        std::snprintf(line, sizeof line,
                      "signing %d rounds in %zu case(s): on a real card at ~0.5 s a signature that is about %.0f s\n",
                      o.signRounds, signCases, 0.5 * o.signRounds * static_cast<double>(signCases));
        out << line;
    }
    out << "\n";
    out.flush();
}

// What the progress line expects: the cases and calls of the single run, the soak and the runs
// under load (an estimate: under load only the cases that pass run).
void ExpectProgress(const Plan& plan, const CliOptions& o, ConsoleListener* console) {
    std::vector<bool> sel = SelectCases(plan, o.only, nullptr);
    // Worked example: --repeat 3, --threads 4, no --processes, and one selected case run under
    // load with 5 rounds. Cases come to 1 + 1 + 0 + (1 + 1) = 4. Calls come to 5 + 2 * 5 + 3 * 4 =
    // 27.
    size_t cases = 1 + (o.repeat > 1 ? 1 : 0) + (o.processes > 1 ? static_cast<size_t>(o.processes) : 0);
    uint64_t calls = 0;
    for (size_t i = 0; i < plan.cases.size(); ++i) {
        if (!sel[i]) continue;
        const CaseSpec& c = plan.cases[i];
        uint64_t rounds = static_cast<uint64_t>(c.roundsFromSignRounds ? o.signRounds : c.rounds);
        bool loaded = RunsUnderLoad(c);
        cases += 1 + (o.threads > 1 && loaded ? 1 : 0);
        calls += rounds + (loaded ? static_cast<uint64_t>(o.repeat - 1) * rounds : 0);
        if (loaded && o.threads > 1) calls += static_cast<uint64_t>(o.repeat * o.threads);
        if (loaded && o.processes > 1) calls += static_cast<uint64_t>(o.repeat) * rounds;  // the hosts side by side
    }
    console->Expect(cases, calls);
}

}  // namespace

int RunPlan(const CliOptions& o, RunSystem& sys, std::ostream& out, std::ostream& err) {
    double start = sys.Millis();
    std::string dll = DriverPath(o, sys);
    std::string planPath = PlanPath(o, sys);

    // The plan first: a plan error is reported before the library is touched.
    Plan plan;
    // A plan error or an unknown --only name is a usage error (exit 2), reported before any host
    // is started.
    if (!ReadPlan(planPath, &plan, err)) return kExitUsage;
    std::vector<std::string> unknown;
    SelectCases(plan, o.only, &unknown);
    if (!unknown.empty()) {
        err << "qvx-check: --only " << unknown[0] << ": no case or tag of that name in " << planPath << "\n";
        return kExitUsage;
    }

    RunOptions ro;
    ro.only = o.only;
    ro.allowWrites = o.allowWrites;
    ro.cardSerial = o.cardSerial;
    ro.signRounds = o.signRounds;
    ro.repeat = o.repeat;
    ro.failOnSkip = o.failOnSkip;
    ro.timeoutSeconds = o.timeoutSeconds;
    // The run's clock origin is this function's start, so the call spans and the wall time share
    // one zero.
    ro.now = sys.Now();
    ro.clockOriginMs = start;
    if (!GatherPins(o, sys, &ro.pins, err)) return kExitUsage;
    // A write that could not be undone for want of a PIN: refused before anything is called.
    if (std::string problem = RestoreProblem(plan, ro); !problem.empty()) {
        err << "qvx-check: " << problem << "\n";
        return kExitUsage;
    }

    RunReport report;
    report.toolVersion = "1.0";
    report.planFile = planPath;
    report.planName = plan.name;
    report.dll.path = dll;
    std::string bytes;
    // A library that cannot be read, is not a PE file, or has the wrong bitness ends the run here
    // with the code ReadDllFile gives.
    if (int rc = ReadDllFile(dll, sys, &report, &bytes, err); rc != kExitPass) return rc;
    const char* build = sys.Is64Bit() ? "x86_64" : "i686";
    report.environment["build"] = build;
    report.environment["time"] = ro.now;
    std::string wine = sys.WineVersion();
    if (!wine.empty()) report.environment["wine"] = wine;
    report.options["allow_writes"] = o.allowWrites ? "yes" : "no";
    report.options["repeat"] = std::to_string(o.repeat);
    report.options["sign_rounds"] = std::to_string(o.signRounds);
    report.options["timeout_s"] = std::to_string(o.timeoutSeconds);
    report.options["threads"] = std::to_string(o.threads);
    report.options["processes"] = std::to_string(o.processes);

    Hello hello;
    std::unique_ptr<CallPort> port = StartLoadedHost(dll, o.timeoutSeconds, sys, &hello, err);
    if (!port) return kExitLoad;
    report.dll.exports = ExportsFound(hello);
    PrintHeader(report, hello, plan, o, planPath, build, out);

    // The reports listen to the run: the console as it goes, the files when it has finished.
    ConsoleListener console([&out](const std::string& text) {
        out << text;
        out.flush();
    }, sys.OutputIsTerminal(), [&sys] { return sys.Millis() / 1000; });
    RunListeners listeners;
    listeners.Add(&console);
    std::vector<std::unique_ptr<FileListener>> files;
    auto write = [&sys](const std::string& path, const std::string& text) { return sys.WriteFile(path, text); };
    // Only the report files named on the command line get a listener; each writes its file when
    // the run finishes.
    const std::pair<const std::string*, FileListener::Format> outputs[] = {
        {&o.json, ToJson}, {&o.junit, ToJunit}, {&o.html, ToHtml}};
    for (const auto& output : outputs) {
        if (output.first->empty()) continue;
        files.push_back(std::make_unique<FileListener>(*output.first, output.second, write));
        listeners.Add(files.back().get());
    }
    ExpectProgress(plan, o, &console);
    uint64_t calls = 0;
    // Each call count is kept so the runs under load can continue the progress from where the
    // single run stopped.
    ro.onCall = [&](uint64_t n) {
        calls = n;
        listeners.OnCalls(n);
    };

    Engine engine(plan, ro, *port);
    // Whatever ends the run early, the reports of the cases so far are written.
    std::string runError;
    try {
        // Each case of the single run is announced as soon as it finishes.
        engine.Run(report.dll.exports, &report, [&](size_t, size_t, const CaseResult& r) { listeners.OnCase(r); });

        // Under load, after the single run: its passed reading cases, never a write or a PIN case.
        if (o.threads > 1 || o.processes > 1) {
            std::vector<const CaseSpec*> loadCases = LoadCases(plan, report.cases);
            uint64_t before = calls;
            LoadProgress progress = [&](const CaseResult&, uint64_t n) { listeners.OnCalls(before + n); };
            auto announce = [&](size_t from) {
                // The cases the load runs append to the report are announced afterwards, from the
                // index where they begin.
                for (size_t i = from; i < report.cases.size(); ++i) listeners.OnCase(report.cases[i]);
            };
            if (o.threads > 1) {
                size_t from = report.cases.size();
                RunThreads(engine, *port, loadCases, o.threads, o.repeat, &report, progress);
                announce(from);
                // The progress of the host processes is counted on from after the calls the
                // threads made.
                before += static_cast<uint64_t>(o.threads * o.repeat) * loadCases.size();
            }
            if (o.processes > 1) {
                // N hosts of their own, started before any of them is called.
                std::vector<std::unique_ptr<CallPort>> hosts;
                std::vector<CallPort*> ports;
                for (int i = 0; i < o.processes; ++i) {
                    Hello h;
                    std::string e;
                    hosts.push_back(sys.StartHost(dll, o.timeoutSeconds, &h, &e));
                    if (!hosts.back() || !h.loaded) {
                        err << "qvx-check: host " << (i + 1) << " of --processes " << o.processes << " could not start: "
                            << (e.empty() ? h.loadErrorText : e) << "\n";
                        // One host that fails to start ends the run with kExitLoad before any host
                        // is called.
                        return kExitLoad;
                    }
                    ports.push_back(hosts.back().get());
                }
                size_t from = report.cases.size();
                RunOptions hostOptions = ro;
                // The hosts report their calls through the progress callback, which adds them onto
                // the earlier count. Keeping onCall as well would reset the count to each host's
                // own total.
                hostOptions.onCall = nullptr;
                RunProcesses(plan, hostOptions, ports, loadCases, o.repeat, &report, progress);
                announce(from);
            }
            // The exit code is worked out again over every case, the load runs' cases included.
            report.exitCode = Engine::ExitCode(report.cases, o.failOnSkip);
        }
    } catch (const std::exception& e) {
        runError = e.what();
        // An exception still lets the code below finish the report and write the files. The run
        // then exits with kExitUsage unless a file could not be written, which returns earlier
        // with the same code.
        report.exitCode = kExitUsage;
    }
    report.wallMs = sys.Millis() - start;
    listeners.OnFinish(report);
    for (const auto& file : files) {
        // A report file that could not be written is a usage error and is reported before any
        // internal error of the run.
        if (!file->error().empty()) {
            err << "qvx-check: " << file->error() << "\n";
            return kExitUsage;
        }
    }
    if (!runError.empty()) err << "qvx-check: internal error, the run ended early: " << runError << "\n";
    return report.exitCode;
}

int RunDiff(const CliOptions& o, RunSystem& sys, std::ostream& out, std::ostream& err) {
    RunReport a, b;
    std::string text, error;
    // The old report is read into a and the new one into b; the first unreadable or unparsable
    // file stops the diff.
    for (int i = 0; i < 2; ++i) {
        const std::string& path = i ? o.diffNew : o.diffOld;
        if (!sys.ReadFile(path, &text)) {
            err << "qvx-check: cannot read " << path << "\n";
            return kExitUsage;
        }
        if (!FromJson(text, i ? &b : &a, &error)) {
            err << "qvx-check: " << path << ": " << error << "\n";
            return kExitUsage;
        }
    }
    DiffResult d = DiffReports(a, b);
    out << FormatDiff(d, o.diffOld, o.diffNew);
    if (!o.html.empty() && !sys.WriteFile(o.html, DiffToHtml(a, b, d, o.diffOld, o.diffNew))) {
        err << "qvx-check: cannot write " << o.html << "\n";
        return kExitUsage;
    }
    // The exit code reflects only whether the new report is worse; a difference that is not worse
    // still passes.
    return d.Worse() ? kExitFail : kExitPass;
}

}  // namespace qvxcheck
