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

struct ArgSpec {
    enum class Kind {
        kInt,            // a literal code
        kText,           // a literal text, "@file" read at load time, or a sample text
        kOutput,         // the result text of an earlier case
        kDataOf,         // the data argument of an earlier case
        kChangedDataOf,  // the same with its last byte changed
        kFill,           // `bytes` times the text `fill`
        kRandom,         // `bytes` random printable ASCII bytes, new in every round
        kGbkCut,         // `bytes` bytes of double-byte text whose last byte is a lead byte
        kPin,            // a PIN given on the command line, by name
        kTamper,         // an earlier case's base64 result with one byte of its decoded bytes changed
        kTruncate,       // an earlier case's base64 result, decoded, cut to `bytes` (default half)
        kEncryptTo,      // our SM2 encryption of `text` to the certificate an earlier case returned
        kEncryptFresh,   // our SM2 encryption of `text` to a key made for the run (no card has it)
        kOwnSignature,   // our signature of `text` with the private key of an earlier case's certificate
    };
    Kind kind = Kind::kText;
    int32_t value = 0;
    std::string text;   // literal text, fill, PIN name, or data to encrypt/sign
    std::string ref;    // the case referred to
    size_t bytes = 0;
    bool hasBytes = false;
    bool tampered = false;  // kOwnSignature: a signature with one byte changed
    bool wrong = false;     // kPin: a value of the same form that is not the PIN
    int line = 0;
};

struct CheckSpec {
    std::string kind;   // certificate, base64, hex, regex, sm3-of, sm2-verifies-with, ciphertext,
                        // signature, equals, equals-data-of, public-key-of
    std::string param;  // after the first ':'
    int line = 0;
};

enum class Expect { kZero, kNonzero, kAny, kCode };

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
    bool needsOwnKey = false;            // skipped where the card's certificate is not one of ours
    // applies-if: the case runs only where the result of `appliesCase` is the sample text
    // `appliesSample` (else it is skipped: not applicable to this card).
    std::string appliesCase, appliesSample;
    int line = 0;
    // Every case this one depends on, in plan order, without repeats.
    std::vector<std::string> Dependencies() const;
};

struct Plan {
    std::string file;
    std::string name;
    std::string description;
    std::map<std::string, std::string> samples;
    std::map<std::string, std::string> ownKeys;  // name -> 64 hex digits of an SM2 private key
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

// Reads a whole file; false if it can't be read.
bool ReadFileBytes(const std::string& path, std::string* out);

}  // namespace qvxcheck

#endif
