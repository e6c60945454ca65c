// Runs a plan against a driver reached through a CallPort (the host process on Windows, the
// card's operations in-process in the native tests): the third step, after resolving the
// arguments (Resolver) and before judging the answer (Judge). It orders the cases, gates each
// one (exports, writes, what it depends on, the card), calls it its rounds, and runs the soak.
#ifndef QUORVEX_CHECK_ENGINE_H
#define QUORVEX_CHECK_ENGINE_H

#include "Judge.h"
#include "Plan.h"
#include "PlanLanguage.h"
#include "Protocol.h"
#include "Resolver.h"
#include "Result.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace qvxcheck {

struct CallOutcome {
    enum class Status { kReturned, kCrashed, kTimedOut, kHostFailed };
    Status status = Status::kHostFailed;
    CallResult result;
    CrashReport crash;
    double roundTripMs = 0;
    std::string hostError;
};

class CallPort {
public:
    virtual ~CallPort() = default;
    virtual CallOutcome Call(const CallRequest& request) = 0;
    // The requests at once, each from a thread of its own (--threads); by default one after another.
    virtual std::vector<CallOutcome> CallTogether(const std::vector<CallRequest>& requests);
    // The driver's process figures; false if unknown.
    virtual bool Stats(HostStats* stats) = 0;
};

struct RunOptions {
    std::vector<std::string> only;           // case names or tags
    bool allowWrites = false;
    std::string cardSerial;                  // --card, checked before the first write
    std::map<std::string, std::string> pins; // name -> PIN (never printed)
    int signRounds = 256;
    int repeat = 1;
    bool failOnSkip = false;
    double timeoutSeconds = 30;
    std::string now;                         // "YYYYMMDDTHHMMSS", for certificate validity
    double clockOriginMs = 0;                // the run's start on the host's clock (calls' spans count from it)
    std::function<void(uint64_t calls)> onCall;  // after every call (progress)
};

// Lines for the console as cases finish: (index, total, result).
using Progress = std::function<void(size_t index, size_t total, const CaseResult& r)>;

class Engine {
public:
    Engine(const Plan& plan, const RunOptions& options, CallPort& port);
    // Fills report->cases, timing and soak, and report->exitCode.
    void Run(const std::map<std::string, ExportInfo>& exports, RunReport* report, const Progress& progress);

    // For the runs under load (Load.h): the single run's resolver and judge (with what its cases
    // returned), its options, and one case run as in the single run, its verdict kept for the
    // cases that depend on it.
    const Resolver& resolver() const { return resolver_; }
    const Judge& judge() const { return judge_; }
    const RunOptions& options() const { return options_; }
    CaseResult RunOne(const CaseSpec& c);

    // Exit code of a finished run (also with --fail-on-skip).
    static int ExitCode(const std::vector<CaseResult>& cases, bool failOnSkip);

private:
    CaseResult RunCase(const CaseSpec& c, const std::map<std::string, ExportInfo>& exports);
    // Why the case is not called (verdict and reason), or false if it is.
    bool Gate(const CaseSpec& c, const std::map<std::string, ExportInfo>& exports, Verdict* verdict, std::string* why);
    // One round: false when the case ends there (with its verdict in `r`).
    bool CallRound(const CaseSpec& c, int round, int rounds, CaseResult* r);
    // No case that presents a PIN or key runs after this one, which may have cost a try.
    void Stop(const CaseSpec& c, const char* what);
    CaseResult ExportsCase(const std::map<std::string, ExportInfo>& exports) const;
    bool CheckCard(std::string* problem);
    void Soak(const std::vector<const CaseSpec*>& cases, RunReport* report);
    CaseResult SoakCase(const RunReport& report) const;

    const Plan& plan_;
    RunOptions options_;
    CallPort& port_;
    CaseOutputs outputs_;
    CertCache certs_;
    Resolver resolver_;
    Judge judge_;
    std::map<std::string, Verdict> verdicts_;
    std::map<std::string, std::vector<double>> times_;  // per entry point
    std::string stopped_;  // why the cases that present a PIN or key stopped
    struct {
        bool checked = false;
        bool ok = false;
        std::string problem;
    } writeCheck_;             // --card against the card, once before the first write
    uint64_t calls_ = 0;
};

// Why the run must not begin, "" if it may: a write that would run whose restoring case
// (restored-by) could not, for want of a PIN or key.
std::string RestoreProblem(const Plan& plan, const RunOptions& options);

// The cases --only selects (by name or tag), with every case they depend on.
std::vector<bool> SelectCases(const Plan& plan, const std::vector<std::string>& only, std::vector<std::string>* unknown);

}  // namespace qvxcheck

#endif
