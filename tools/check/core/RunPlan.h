// A whole run of qvx-check, from its command line to its exit code: the plan read and checked,
// the PINs gathered, the library file looked at, the host started, the engine run, the console
// lines and the JSON and JUnit reports written; and `qvx-check diff`. What it needs of the
// machine comes through RunSystem: the Windows program gives the real one, the native tests a
// fake whose host is the card's operations in-process.
#ifndef QUORVEX_CHECK_RUNPLAN_H
#define QUORVEX_CHECK_RUNPLAN_H

#include "Cli.h"
#include "Engine.h"
#include "Protocol.h"

#include <map>
#include <memory>
#include <ostream>
#include <string>

namespace qvxcheck {

class RunSystem {
public:
    virtual ~RunSystem() = default;
    // The folder of qvx-check.exe (the default driver and plan are found there) and the program itself.
    virtual std::string ProgramDir() = 0;
    virtual std::string ProgramPath() = 0;
    virtual std::string FullPath(const std::string& path) = 0;
    virtual bool ReadFile(const std::string& path, std::string* bytes);
    virtual bool WriteFile(const std::string& path, const std::string& text);
    // The driver library's bytes, for its hash. The Windows program holds the file against
    // writes, renames and deletes from here to the end of the run, so every host loads what
    // was hashed.
    virtual bool ReadLibrary(const std::string& path, std::string* bytes) { return ReadFile(path, bytes); }
    // --pin NAME=prompt: false if no PIN could be read.
    virtual bool PromptPin(const std::string& name, std::string* pin) = 0;
    // --pin NAME=env:VAR: false if the variable is not set.
    virtual bool EnvVar(const std::string& name, std::string* value) = 0;
    // The file and product version of the library's version resource ("" if it has none).
    virtual void ReadVersion(const std::string& dll, std::string* fileVersion, std::string* productVersion) = 0;
    virtual std::string Now() = 0;          // "YYYYMMDDTHHMMSS", UTC
    virtual std::string WineVersion() = 0;  // "" where the program does not run under Wine
    virtual double Millis() = 0;            // a steady clock
    // True for the x86_64 program, false for the i686 one (which loads only 32-bit libraries).
    virtual bool Is64Bit() = 0;
    // The console is a terminal (the progress line updates in place) rather than a file or pipe.
    virtual bool OutputIsTerminal() { return false; }
    // Starts the host that loads `dll` and reads what it found; nullptr with `error` if no host started.
    virtual std::unique_ptr<CallPort> StartHost(const std::string& dll, double timeoutSeconds, Hello* hello,
                                                std::string* error) = 0;
};

// The PINs of --pin, each from its prompt or environment variable; false (with the message
// written) if one cannot be had.
bool GatherPins(const CliOptions& o, RunSystem& sys, std::map<std::string, std::string>* pins, std::ostream& err);
// The library file before it is loaded: readable, a PE file of this program's bitness; its
// identity into the report. The exit code on a refusal, kExitPass otherwise.
int ReadDllFile(const std::string& dll, RunSystem& sys, RunReport* report, std::string* bytes, std::ostream& err);
// The library and the plan a run names (--driver, --plan), or those beside the program.
std::string DriverPath(const CliOptions& o, RunSystem& sys);
std::string PlanPath(const CliOptions& o, RunSystem& sys);
// Reads the plan; false, with each of its errors written to `err`, when it has any.
bool ReadPlan(const std::string& path, Plan* plan, std::ostream& err);
// Starts the host and has it load `dll`; null, with the reason written to `err`, when either fails.
std::unique_ptr<CallPort> StartLoadedHost(const std::string& dll, double timeoutSeconds, RunSystem& sys, Hello* hello,
                                          std::ostream& err);
// How the loaded library exports each entry point, by name (plain, decorated, missing).
std::map<std::string, ExportInfo> ExportsFound(const Hello& hello);

// `qvx-check [options]`: the exit code of the run (kExit...).
int RunPlan(const CliOptions& options, RunSystem& system, std::ostream& out, std::ostream& err);
// `qvx-check diff OLD.json NEW.json`.
int RunDiff(const CliOptions& options, RunSystem& system, std::ostream& out, std::ostream& err);

}  // namespace qvxcheck

#endif
