// A test plan: the cases to run against a driver, read from TOML. Every error names the file,
// the line and the key, and the whole plan is checked before anything is called.
#ifndef QUORVEX_CHECK_PLAN_H
#define QUORVEX_CHECK_PLAN_H

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace qvxcheck {

struct ArgForm;
struct CheckKind;

// One argument before the message buffer: a literal code or text (a sample or a file is read
// into a literal when the plan is), or a table in one of the forms of ArgForms().
struct ArgSpec {
    const ArgForm* form = nullptr;  // nullptr: the literal `value` (isInt) or `text`
    bool isInt = false;
    int32_t value = 0;
    std::string text;   // literal text, fill, PIN name, or data to encrypt/sign
    std::string ref;    // the case referred to, for a form that refers to one
    size_t bytes = 0;
    bool hasBytes = false;
    bool tampered = false;  // own-signature: a signature with one byte changed
    bool wrong = false;     // pin: a value of the same form that is not the PIN
    int line = 0;
};

// One check of the result, "kind" or "kind:param", kind a row of CheckKinds().
struct CheckSpec {
    const CheckKind* kind = nullptr;
    std::string param;  // after the first ':'
    int line = 0;
};

// A PIN or key a case presents, by its --pin name: as given, or a wrong value made from it.
struct Presented {
    std::string name;
    bool wrong = false;
};

// A case named by another: where (the key and line of the reference) and which.
struct Reference {
    std::string key;  // args, checks, needs, applies-if or confirms
    int line = 0;
    std::string name;
};

enum class Expect { kZero, kNonzero, kAny, kCode };

// A latency limit (a vendor's performance requirement): the median and the 95th percentile of
// the call times at most so many milliseconds; 0 is no limit.
struct LatencyLimit {
    double maxMedianMs = 0;
    double maxP95Ms = 0;
    int line = 0;
    bool Any() const { return maxMedianMs > 0 || maxP95Ms > 0; }
};

struct CaseSpec {
    std::string name;
    std::string description;
    int entry = -1;
    std::vector<ArgSpec> args;
    Expect expect = Expect::kZero;
    int32_t code = 0;
    std::vector<CheckSpec> checks;
    std::vector<std::string> tags;
    std::vector<std::string> needs;      // cases that must have passed (besides those referred to)
    std::vector<std::pair<std::string, std::string>> env;  // values may hold {pin:NAME}
    bool required = false;
    bool writes = false;
    bool shape = true;                   // the entry point's default result check
    int rounds = 1;
    bool roundsFromSignRounds = false;   // rounds = "sign-rounds"
    // applies-if: the case runs only where the result of `appliesCase` is the sample text
    // `appliesSample` (else it is skipped: not applicable to this card).
    std::string appliesCase, appliesSample;
    int line = 0;
    int needsLine = 0, appliesLine = 0;  // of the keys, for the messages
    // group: cases that stand together and that --only takes whole (a wrong PIN between two
    // right ones, a PIN change and its way back).
    std::string group;
    std::string restoredBy;  // the later case of the group that undoes this write
    std::string confirms;    // the earlier write whose effect this case reads back
    int restoredByLine = 0, confirmsLine = 0;
    LatencyLimit limit;      // max-median-ms, max-p95-ms: of this case's calls
    // The PINs and keys the case presents (arguments, and {pin:NAME} in its environment).
    std::vector<Presented> Secrets() const;
    // Every reference to another case: the arguments and checks whose form or kind refers to a
    // case, then `needs`, then `applies-if`.
    std::vector<Reference> References() const;
    // Every case this one depends on (the names of References()), without repeats.
    std::vector<std::string> Dependencies() const;
};

struct Plan {
    std::string file;
    std::string name;
    std::string description;
    std::map<std::string, std::string> samples;
    std::map<std::string, std::string> ownKeys;  // name -> 64 hex digits of an SM2 private key
    std::map<std::string, LatencyLimit> limits;  // [limits]: entry point -> limit of all its calls
    std::vector<CaseSpec> cases;
    int FindCase(const std::string& name) const;
};

struct PlanError {
    std::string file;
    int line = 0;
    std::string key;
    std::string message;
    std::string Format() const;  // "file:line: key 'k': message"
};

// `file` names the plan in errors; @file arguments are read relative to `baseDir`.
bool ParsePlan(const std::string& text, const std::string& file, const std::string& baseDir, Plan* plan,
               std::vector<PlanError>* errors);
bool LoadPlan(const std::string& path, Plan* plan, std::vector<PlanError>* errors);

// The sample texts every plan may name (the windows' default certificates, envelope, public key).
const std::map<std::string, std::string>& BuiltinSamples();

// The keys a plan's top level and a case may have, in the order the parser knows them.
std::vector<std::string> TopLevelKeys();
std::vector<std::string> CaseKeys();

// Reads a whole file; false if it can't be read.
bool ReadFileBytes(const std::string& path, std::string* out);

}  // namespace qvxcheck

#endif
