// qvx-check fuzz: starts from the valid calls of a plan's reading cases (their arguments and the
// library's own answers), mutates them by the shape of each argument, judges every call (crash,
// hang, buffer faults, reading past an argument, success reported for garbage), groups what it
// finds by entry point, verdict and place, and shrinks each finding to a small call. Window-free:
// the library is reached through a CallPort.
#ifndef QUORVEX_CHECK_FUZZ_FUZZER_H
#define QUORVEX_CHECK_FUZZ_FUZZER_H

#include "Engine.h"
#include "Judge.h"
#include "Mutate.h"
#include "Plan.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qvxcheck::fuzz {

struct FuzzOptions {
    uint64_t seed = 1;
    double seconds = 60;             // the fuzzing time when execs is 0
    uint64_t execs = 0;              // a number of mutated calls instead of a time
    std::vector<std::string> only;   // entry points to fuzz; empty: every safe one
    bool allowWrites = false;        // with cardSerial: writes and PIN entry points too
    std::string cardSerial;
    std::map<std::string, std::string> pins;
    double timeoutSeconds = 5;       // a call that takes longer is a hang
    std::string now;                 // "YYYYMMDDTHHMMSS"
    int shrinkTries = 400;           // calls to shrink one finding
    int hangShrinkTries = 16;        // tries that hang again: each costs the timeout
    int crashShrinkTries = 32;       // tries that crash again: each costs a new host
};

enum class FindingKind { kCrash, kHang, kOverrun, kUnderrun, kUnterminated, kReadsPast, kGarbageSuccess, kStack };
const char* FindingKindName(FindingKind k);

// What one call showed.
struct Observation {
    bool fault = false;
    FindingKind kind = FindingKind::kCrash;
    std::string place;   // where: the exception address in the library, the argument, the check
    std::string reason;  // for the reader
    uint32_t exceptionCode = 0;
    int32_t code = 0;
    std::string message;
    bool hostFailed = false;
    std::string Key(int entry) const;
};

struct Finding {
    int id = 0;
    int entry = -1;
    Observation what;
    uint64_t hits = 0;
    uint64_t firstCall = 0;           // 0 for a seed call, else the fuzz call's number
    std::string recipe;               // the mutations that made the call
    std::string seedCase;             // the plan case the call came from
    std::vector<CallArg> found;       // as first seen
    std::vector<CallArg> args;        // shrunk
    std::vector<std::pair<std::string, std::string>> env;
    int shrinkTries = 0;
    bool reproducedAfterShrink = true;
};

struct FuzzProgress {
    uint64_t calls = 0;
    double callsPerSecond = 0;
    size_t findings = 0;
    double secondsLeft = 0;  // -1 when the run counts calls
    uint64_t callsLeft = 0;
};

struct FuzzStats {
    uint64_t seedCalls = 0;
    uint64_t calls = 0;         // mutated calls
    uint64_t shrinkCalls = 0;
    double seedSeconds = 0;
    double fuzzSeconds = 0;     // the mutated calls and the shrinking
    double CallsPerSecond() const { return fuzzSeconds > 0 ? static_cast<double>(calls + shrinkCalls) / fuzzSeconds : 0; }
    std::map<std::string, uint64_t> perEntry;
    uint64_t digest = 0;        // over every mutated call's entry point and arguments, in order
    std::string stopped;        // why the run ended early, if it did
};

// One line a call, for --log-calls: number, entry point, seed case, mutations, a digest of
// the arguments, and "random-seed" where the seed holds randomness (an SM2 ciphertext or a
// random text), whose bytes differ from run to run by nature.
using CallLog = std::function<void(const std::string& line)>;

class Fuzzer {
public:
    // `clock` gives seconds from any fixed point.
    Fuzzer(const Plan& plan, const FuzzOptions& options, CallPort& port, std::function<double()> clock);
    ~Fuzzer();
    // The seeds, then the mutated calls; the exit code (0 no finding, 1 findings or nothing to fuzz).
    int Run(const std::map<std::string, ExportInfo>& exports, const std::function<void(const FuzzProgress&)>& progress,
            const CallLog& log);

    const std::vector<Finding>& findings() const { return findings_; }
    const FuzzStats& stats() const { return stats_; }
    // The entry points fuzzed, and those left out with the reason.
    const std::vector<int>& fuzzed() const { return fuzzed_; }
    const std::vector<std::pair<int, std::string>>& leftOut() const { return leftOut_; }

    // Judges one call. `seedCase` is the plan case the arguments came from, `caseArgs` that
    // case's call: its checks apply to a success where the codes are still the case's.
    Observation Observe(int entry, const CaseSpec* seedCase, const std::vector<CallArg>& caseArgs,
                        const std::vector<CallArg>& args, const CallOutcome& o) const;

    // A plan that reproduces the finding; argument i of the case is read from argFiles[i] where
    // that is not empty (raw bytes beside the plan), else written inline.
    std::string FindingPlan(const Finding& f, const std::vector<std::string>& argFiles) const;

private:
    struct Seed {
        int entry = -1;
        int caseIndex = -1;
        std::vector<CallArg> args;
        std::vector<CallArg> origin;  // the plan case's call it grew from: its codes decide its checks
        std::vector<std::pair<std::string, std::string>> env;
        bool random = false;
    };
    class Recorder;
    bool RandomCase(int caseIndex, int depth = 0) const;
    void RunSeeds(const std::map<std::string, ExportInfo>& exports);
    void ChooseEntries(const std::map<std::string, ExportInfo>& exports);
    void AddWriteSeeds();
    void Record(const Seed& s, const std::vector<CallArg>& args, uint64_t call, const std::string& recipe,
                const Observation& o);
    CallOutcome CallPlain(int entry, const std::vector<CallArg>& args,
                          const std::vector<std::pair<std::string, std::string>>& env);
    void ShrinkFinding(Finding* f, const Seed& s);
    bool CheckCard();

    const Plan& plan_;
    FuzzOptions options_;
    CallPort& port_;
    std::function<double()> clock_;
    std::unique_ptr<Recorder> recorder_;
    CaseOutputs outputs_;   // what the seed cases left for the checks of later ones
    mutable CertCache certs_;  // certificates read, by their text (Observe reads them too)
    std::unique_ptr<Judge> judge_;
    std::vector<Seed> seeds_;
    std::map<int, std::vector<size_t>> byEntry_;     // entry -> indexes in seeds_
    std::map<ArgRole, std::vector<std::string>> pool_;
    std::map<std::string, bool> answers_;           // answers seen, for the corpus
    std::vector<int> fuzzed_;
    std::vector<std::pair<int, std::string>> leftOut_;
    std::vector<Finding> findings_;
    std::map<std::string, size_t> byKey_;
    FuzzStats stats_;
    bool hostFailed_ = false;
};

// "calls 12034, 812/s, 2 findings, 43 s left"
std::string FormatProgress(const FuzzProgress& p);
// FNV-1a 64 of an entry point and its arguments.
uint64_t ArgsDigest(int entry, const std::vector<CallArg>& args);

}  // namespace qvxcheck::fuzz

#endif
