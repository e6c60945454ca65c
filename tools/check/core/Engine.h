// Runs a plan against a driver reached through a CallPort (the host process on Windows, the
// card's operations in-process in the native tests) and judges every answer.
#ifndef QUORVEX_CHECK_ENGINE_H
#define QUORVEX_CHECK_ENGINE_H

#include "Crypto.h"
#include "Plan.h"
#include "Protocol.h"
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

// Judges one returned call (no crash, no timeout) against the case: buffer guards, stack,
// code, result shape and the case's checks. `resolved` are the arguments as sent.
struct Judgement {
    Verdict verdict = Verdict::kPass;
    std::string reason;
    std::vector<std::string> warnings;
};

class Engine {
public:
    Engine(const Plan& plan, const RunOptions& options, CallPort& port);
    // Fills report->cases, timing and soak, and report->exitCode.
    void Run(const std::map<std::string, ExportInfo>& exports, RunReport* report, const Progress& progress);

    Judgement JudgeCall(const CaseSpec& c, const std::vector<CallArg>& args, const CallResult& r) const;
    // For the runs under load (Load.h): a case's arguments as a round of it would send them
    // (random texts new), or `skip` says why it cannot be called; and one case run as in the
    // single run, its verdict kept for the cases that depend on it.
    std::vector<CallArg> ResolveArgs(const CaseSpec& c, std::string* skip);
    CaseResult RunOne(const CaseSpec& c);
    const RunOptions& Options() const { return options_; }
    // Exit code of a finished run (also with --fail-on-skip).
    static int ExitCode(const std::vector<CaseResult>& cases, bool failOnSkip);

private:
    struct Resolved {
        std::vector<CallArg> args;
        std::string skip;  // a reason not to call, if not empty
    };
    Resolved Resolve(const CaseSpec& c);
    std::string RunChecks(const CaseSpec& c, const std::vector<CallArg>& args, const std::string& text,
                          std::vector<std::string>* warnings) const;
    std::string DataArg(const CaseSpec& c, const std::vector<CallArg>& args) const;
    std::string Mask(std::string text) const;
    CaseResult RunCase(const CaseSpec& c, const std::map<std::string, ExportInfo>& exports);
    CaseResult ExportsCase(const std::map<std::string, ExportInfo>& exports) const;
    bool CheckCard(std::string* problem);
    void Soak(const std::vector<const CaseSpec*>& cases, RunReport* report);
    std::vector<std::pair<std::string, std::string>> Env(const CaseSpec& c) const;

    const Plan& plan_;
    RunOptions options_;
    CallPort& port_;
    std::map<std::string, Verdict> verdicts_;
    std::map<std::string, std::string> outputs_;  // result text of a passed case
    std::map<std::string, std::string> data_;     // its data argument as sent
    std::map<std::string, std::vector<double>> times_;
    std::string stopped_;  // why the run stopped (an unexpected PIN failure)
    struct {
        bool checked = false;
        bool ok = false;
        std::string problem;
    } writeCheck_;             // --card against the card, once before the first write
    uint64_t calls_ = 0;
    bool firstRound_ = true;
    const CertFacts& Cert(const std::string& b64) const;
    mutable std::map<std::string, CertFacts> certs_;  // certificates read, by their text
};

// A value of the same form as a PIN or key that is certainly not it (each character moved on).
std::string WrongValue(const std::string& secret);

// The cases --only selects (by name or tag), with every case they depend on.
std::vector<bool> SelectCases(const Plan& plan, const std::vector<std::string>& only, std::vector<std::string>* unknown);

}  // namespace qvxcheck

#endif
