// The words of a plan as data: the kinds of check a case may make of its result and the forms
// an argument may take. The parser validates by walking these rows, dependency resolution asks
// them whether a word names another case, and the engine resolves and judges through them. A
// new kind of check or argument is one row here and one paragraph in docs/plan-format.md (a
// test holds the two together).
#ifndef QUORVEX_CHECK_PLANLANGUAGE_H
#define QUORVEX_CHECK_PLANLANGUAGE_H

#include "Crypto.h"
#include "EntryPoints.h"
#include "Protocol.h"

#include <map>
#include <string>
#include <vector>

namespace qvxcheck {

struct ArgSpec;
struct CaseSpec;
struct CheckSpec;
struct Plan;

// The certificates read so far, by their base64 text (each is parsed once).
class CertCache {
public:
    const CertFacts& Get(const std::string& b64);

private:
    std::map<std::string, CertFacts> certs_;
};

// What earlier cases left for later ones.
struct CaseOutputs {
    std::map<std::string, std::string> results;  // the result text of each case that passed with code 0
    std::map<std::string, std::string> data;     // the data argument each case was called with
    std::string Result(const std::string& name) const;
    std::string Data(const std::string& name) const;
};

// ---- checks ------------------------------------------------------------------------------

// What a check's parameter (the text after "kind:") must be.
enum class CheckParam {
    kIgnored,   // anything; not read
    kText,      // any text, compared as it stands
    kUsage,     // nothing, "sign" or "encrypt"
    kDigits,    // a count of up to six digits
    kRegex,     // a valid regular expression
    kSample,    // the name of a sample
    kCase,      // the name of an earlier case: the check depends on it
};

// What a judge sees of one returned call with code 0.
struct CheckInput {
    const CheckSpec& check;
    const std::string& text;  // the result text
    const std::string& data;  // the case's data argument as sent ("" if the entry point has none)
    const Plan& plan;
    const CaseOutputs& outputs;
    CertCache& certs;
    const std::string& now;   // "YYYYMMDDTHHMMSS", for certificate validity
    bool firstRound;
    std::vector<std::string>* warnings;
};

struct CheckKind {
    const char* name;
    CheckParam param;
    bool needsData;  // only for an entry point with a data argument
    // "" when the result holds, else why it does not.
    std::string (*judge)(const CheckInput& in);
    bool RefersToCase() const { return param == CheckParam::kCase; }
};

const std::vector<CheckKind>& CheckKinds();
const CheckKind* FindCheckKind(const std::string& name);
// "" if `param` suits the kind, else the message for the plan error.
std::string CheckParamProblem(const CheckKind& kind, const std::string& param, const Plan& plan);

// ---- arguments ---------------------------------------------------------------------------

// What the value of an argument form's key must be.
enum class ArgValue {
    kCase,       // the name of an earlier case: the argument depends on it
    kText,       // a non-empty text
    kSample,     // the name of a sample, whose text becomes the argument's
    kFile,       // a path relative to the plan's folder, whose text becomes the argument's
    kByteCount,  // a byte count from 0 to 16777216
};

// What else a form needs besides its own key.
enum class ArgNeeds { kNothing, kBytes, kText };

// What a resolver may draw on.
struct ResolveInput {
    const Plan& plan;
    const CaseOutputs& outputs;
    const std::map<std::string, std::string>& pins;
    CertCache& certs;
};

struct ArgForm {
    const char* name;
    ArgValue value;
    ArgNeeds needs;
    bool secret;  // a PIN or master key: reported by size only, as "pin"
    // The text to send; false with `skip` (why the case cannot be called) if it cannot be made.
    bool (*resolve)(const ArgSpec& a, const ResolveInput& in, std::string* text, std::string* skip);
    bool RefersToCase() const { return value == ArgValue::kCase; }
};

const std::vector<ArgForm>& ArgForms();
const ArgForm* FindArgForm(const std::string& name);

// The index of the entry point's data argument (the text hashed, signed or encrypted), -1 if it has none.
int DataArgIndex(const EntryPoint& e);

// A value of the same form as a PIN or key that is certainly not it (each character moved on).
std::string WrongValue(const std::string& secret);

}  // namespace qvxcheck

#endif
