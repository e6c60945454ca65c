/*
 * Reads a check plan written in TOML into a Plan, and lists every problem it finds as a PlanError
 * with file, line and key. toml++ handles the syntax. A Parser then walks the top-level keys
 * through a key table: samples, own keys and limits are read first, so cases can name samples
 * wherever those tables stand. Each [[case]] is read with its entry point and name first, then
 * each remaining key through a table of member-function readers. A case is appended only when its
 * name and entry point are valid, and its references must name earlier cases. After all cases,
 * CheckGroups enforces the rules between neighbouring cases.
 */
#include "Plan.h"

#include "EntryPoints.h"
#include "PlanLanguage.h"

#include <SSCardDriver.h>
#include <SampleTexts.h>

// With exceptions off, toml::parse returns a parse_result that ParsePlan tests with !res, instead
// of throwing on a syntax error.
#define TOML_EXCEPTIONS 0
#include <toml++/toml.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>

namespace qvxcheck {
namespace {

// The line a node or key starts on in the plan text, used for every error message.
int LineOf(const toml::node& n) { return static_cast<int>(n.source().begin.line); }
int LineOf(const toml::key& k) { return static_cast<int>(k.source().begin.line); }

// Fills one Plan and appends to one error list, both owned by the caller. Readers report a problem
// and go on, so a single pass reports every error it can reach.
class Parser {
public:
    Parser(const std::string& file, const std::string& baseDir, Plan* plan, std::vector<PlanError>* errors)
        : file_(file), baseDir_(baseDir), plan_(plan), errors_(errors) {}

    void Run(const toml::table& root);

    // One row per case key. A null parse marks name and entry, which ParseCase reads itself before
    // the loop over the other keys.
    struct CaseKey {
        const char* name;
        void (Parser::*parse)(const std::string& key, const toml::node& value, int keyLine, CaseSpec* c);
    };
    // One row per top-level key. Rows with early set are run by Run before the loop over the root
    // table; that loop then skips them.
    struct TopKey {
        const char* name;
        void (Parser::*parse)(const std::string& key, const toml::node& value);
        bool early;  // read before the other keys
    };
    static const std::vector<CaseKey>& CaseKeyTable();
    static const std::vector<TopKey>& TopKeyTable();

private:
    // Appends an error and does not stop parsing; ParsePlan decides success by whether the error
    // count grew.
    void Error(int line, const std::string& key, const std::string& message) {
        errors_->push_back(PlanError{file_, line, key, message});
    }
    bool ReadAt(const std::string& name, int line, const std::string& key, std::string* out);
    bool TextValue(const toml::node& n, const std::string& key, std::string* out);
    void ParsePlanTable(const toml::table& t);
    void ParseTextTable(const toml::table& t, const std::string& section, std::map<std::string, std::string>* out);
    void ParseCase(const toml::table& t, int line);
    bool ParseArg(const toml::node& n, int caseEntry, int index, ArgSpec* a);
    bool ParseArgTable(const toml::table& t, ArgSpec* a);
    bool ByteCount(const toml::node& v, const std::string& key, const std::string& message, ArgSpec* a);
    bool FormValue(const ArgForm& form, const toml::node& v, ArgSpec* a);
    void ParseCheck(const toml::node& n, CaseSpec* c);
    void CheckReference(const Reference& ref, const CaseSpec& c);
    std::vector<std::string> StringList(const toml::node& n, const std::string& key);
    void CaseDescription(const std::string& key, const toml::node& v, int kline, CaseSpec* c);
    void CaseArgs(const std::string& key, const toml::node& v, int kline, CaseSpec* c);
    void CaseExpect(const std::string& key, const toml::node& v, int kline, CaseSpec* c);
    void CaseChecks(const std::string& key, const toml::node& v, int kline, CaseSpec* c);
    void CaseTags(const std::string& key, const toml::node& v, int kline, CaseSpec* c);
    void CaseNeeds(const std::string& key, const toml::node& v, int kline, CaseSpec* c);
    void CaseFlag(const std::string& key, const toml::node& v, int kline, CaseSpec* c);
    void CaseRounds(const std::string& key, const toml::node& v, int kline, CaseSpec* c);
    void CaseAppliesIf(const std::string& key, const toml::node& v, int kline, CaseSpec* c);
    void CaseEnv(const std::string& key, const toml::node& v, int kline, CaseSpec* c);
    void CaseWord(const std::string& key, const toml::node& v, int kline, CaseSpec* c);
    void CaseLimit(const std::string& key, const toml::node& v, int kline, CaseSpec* c);
    bool LimitValue(const std::string& key, const toml::node& v, int kline, LatencyLimit* limit);
    void TopLimits(const std::string& key, const toml::node& v);
    void CheckGroups();
    void TopPlan(const std::string& key, const toml::node& v);
    void TopSamples(const std::string& key, const toml::node& v);
    void TopOwnKeys(const std::string& key, const toml::node& v);
    void TopCases(const std::string& key, const toml::node& v);

    std::string file_, baseDir_;
    Plan* plan_;
    std::vector<PlanError>* errors_;
    // Names of the cases accepted so far. It catches duplicate names, and references must point
    // into it, so every reference names an earlier case.
    std::set<std::string> seen_;
    std::set<std::string> groups_;  // the groups seen so far
    std::string lastGroup_;         // the group of the case before
};

// A relative name is joined to the plan's directory, for example "data/in.bin" with base "plans"
// becomes "plans/data/in.bin". Names starting with / or \, or with a drive colon such as "C:x",
// are used as they stand.
bool Parser::ReadAt(const std::string& name, int line, const std::string& key, std::string* out) {
    std::string path = name;
    bool absolute = !path.empty() && (path[0] == '/' || path[0] == '\\' || (path.size() > 1 && path[1] == ':'));
    if (!absolute && !baseDir_.empty()) path = baseDir_ + "/" + path;
    if (!ReadFileBytes(path, out)) {
        Error(line, key, "cannot read the file \"" + name + "\"");
        return false;
    }
    // One line end at the end of a text file is not part of the text.
    if (!out->empty() && out->back() == '\n') out->pop_back();
    if (!out->empty() && out->back() == '\r') out->pop_back();
    return true;
}

// A string value: "@file" is the file's text.
bool Parser::TextValue(const toml::node& n, const std::string& key, std::string* out) {
    auto s = n.value<std::string>();
    if (!s) {
        Error(LineOf(n), key, "must be a text");
        return false;
    }
    // A lone "@" is one character long, so it is kept as the literal text "@" rather than read as
    // a file with an empty name.
    if (s->size() > 1 && (*s)[0] == '@') return ReadAt(s->substr(1), LineOf(n), key, out);
    *out = *s;
    return true;
}

// Elements that are not non-empty texts are reported one by one while the good ones are still
// kept, so ["a", 3, "b"] gives ["a", "b"] and one error.
std::vector<std::string> Parser::StringList(const toml::node& n, const std::string& key) {
    std::vector<std::string> out;
    const toml::array* arr = n.as_array();
    if (!arr) {
        Error(LineOf(n), key, "must be an array of texts");
        return out;
    }
    for (const toml::node& el : *arr) {
        auto s = el.value<std::string>();
        if (!s || s->empty())
            Error(LineOf(el), key, "must be an array of non-empty texts");
        else
            out.push_back(*s);
    }
    return out;
}

// Only name and description are known keys. Any other key is reported with the "plan." prefix.
void Parser::ParsePlanTable(const toml::table& t) {
    for (auto&& [k, v] : t) {
        std::string key(k.str());
        if (key == "name" || key == "description") {
            auto s = v.value<std::string>();
            if (!s) Error(LineOf(v), "plan." + key, "must be a text");
            else (key == "name" ? plan_->name : plan_->description) = *s;
        } else {
            Error(LineOf(k), "plan." + key, "unknown key (known: name, description)");
        }
    }
}

// Each value goes through TextValue, so "@file" values are read from disk. Errors carry
// section.key, for example "samples.cert". A key that already exists is overwritten, which lets
// [samples] replace a built-in sample of the same name.
void Parser::ParseTextTable(const toml::table& t, const std::string& section, std::map<std::string, std::string>* out) {
    for (auto&& [k, v] : t) {
        std::string key(k.str());
        std::string text;
        if (TextValue(v, section + "." + key, &text)) (*out)[key] = text;
    }
}

// Errors from separate keys build up through ok &=, so one table can report several. A second form
// key returns at once, because the rest of the table would be read against the wrong form.
bool Parser::ParseArgTable(const toml::table& t, ArgSpec* a) {
    bool ok = true;
    for (auto&& [k, v] : t) {
        std::string key(k.str());
        const ArgForm* form = FindArgForm(key);
        if (key == "bytes") {
            ok &= ByteCount(v, "args.bytes", "must be a whole number from 0 to 16777216", a);
        } else if (key == "text") {
            ok &= TextValue(v, "args.text", &a->text);
        } else if (key == "tampered" || key == "wrong") {
            auto b = v.value<bool>();
            if (!b) {
                Error(LineOf(v), "args." + key, "must be true or false");
                ok = false;
            } else {
                (key == "wrong" ? a->wrong : a->tampered) = *b;
            }
        } else if (form) {
            if (a->form) {
                Error(LineOf(k), "args." + key,
                      "an argument has one form, and this one also has \"" + std::string(a->form->name) + "\"");
                return false;
            }
            a->form = form;
            ok &= FormValue(*form, v, a);
        } else {
            Error(LineOf(k), "args." + key, "unknown key of an argument");
            ok = false;
        }
    }
    // The checks below run only when every key was valid. The form then decides what else is
    // required: a byte count, or a non-empty text.
    if (!ok) return false;
    if (!a->form) {
        std::string names;
        // Builds the list of known form names, comma-separated, for the message.
        for (const ArgForm& f : ArgForms()) names += std::string(names.empty() ? "" : ", ") + f.name;
        Error(a->line, "args", "an argument table needs one of " + names);
        return false;
    }
    const std::string name = a->form->name;
    if (a->form->needs == ArgNeeds::kBytes && !a->hasBytes) {
        Error(a->line, "args.bytes", "a " + name + " needs bytes");
        return false;
    }
    if (a->form->needs == ArgNeeds::kText && a->text.empty()) {
        Error(a->line, "args.text", "\"" + name + "\" needs the text to encrypt or sign");
        return false;
    }
    return true;
}

bool Parser::ByteCount(const toml::node& v, const std::string& key, const std::string& message, ArgSpec* a) {
    auto n = v.value<int64_t>();
    // 1 << 24 is 16777216, the highest byte count allowed. Negative numbers and non-integers fail
    // here.
    if (!n || *n < 0 || *n > (1 << 24)) {
        Error(LineOf(v), key, message);
        return false;
    }
    a->bytes = static_cast<size_t>(*n);
    a->hasBytes = true;
    return true;
}

// The value of a form's own key, by its value rule.
bool Parser::FormValue(const ArgForm& form, const toml::node& v, ArgSpec* a) {
    const std::string key = std::string("args.") + form.name;
    if (form.value == ArgValue::kByteCount) return ByteCount(v, key, "must be a byte count from 0 to 16777216", a);
    auto s = v.value<std::string>();
    if (!s || s->empty()) {
        Error(LineOf(v), key, "must be a non-empty text");
        return false;
    }
    switch (form.value) {
    case ArgValue::kSample: {
        auto it = plan_->samples.find(*s);
        if (it == plan_->samples.end()) {
            Error(LineOf(v), key, "unknown sample \"" + *s + "\"");
            return false;
        }
        a->text = it->second;
        return true;
    }
    case ArgValue::kFile:
        return ReadAt(*s, LineOf(v), key, &a->text);
    case ArgValue::kText:
        a->text = *s;
        return true;
    case ArgValue::kCase:
        a->ref = *s;
        return true;
    case ArgValue::kByteCount:
        break;
    }
    return true;
}

// index counts the arguments before the message buffer. The entry point's ArgKind decides whether
// a TOML integer or a text or table is expected.
bool Parser::ParseArg(const toml::node& n, int caseEntry, int index, ArgSpec* a) {
    a->line = LineOf(n);
    const EntryPoint& e = Entry(caseEntry);
    bool wantInt = e.args[index] == ArgKind::kInt;
    std::string what = std::string("argument ") + std::to_string(index + 1) + " (" + e.argNames[index] + ") of " + e.name;
    // value_exact accepts only TOML integers, so a float such as 1.0 falls through to the
    // non-integer branches.
    if (auto i = n.value_exact<int64_t>()) {
        if (!wantInt) {
            Error(a->line, "args", what + " is a text, not a number");
            return false;
        }
        // Values outside the int32_t range are rejected before the narrowing cast below.
        if (*i < INT32_MIN || *i > INT32_MAX) {
            Error(a->line, "args", what + " does not fit 32 bits");
            return false;
        }
        a->isInt = true;
        a->value = static_cast<int32_t>(*i);
        return true;
    }
    if (wantInt) {
        Error(a->line, "args", what + " is a number");
        return false;
    }
    if (n.is_string()) return TextValue(n, "args", &a->text);
    if (const toml::table* t = n.as_table()) return ParseArgTable(*t, a);
    Error(a->line, "args", what + ": a text, \"@file\" or a table");
    return false;
}

// A check is written "kind" or "kind:param". For "hex:64" the kind is "hex" and the param "64".
// For "base64" there is no colon, so substr(0, npos) takes the whole text and the param stays
// empty.
void Parser::ParseCheck(const toml::node& n, CaseSpec* c) {
    auto s = n.value<std::string>();
    if (!s || s->empty()) {
        Error(LineOf(n), "checks", "each check is a text such as \"base64\" or \"hex:64\"");
        return;
    }
    CheckSpec chk;
    chk.line = LineOf(n);
    size_t colon = s->find(':');
    std::string kind = s->substr(0, colon);
    if (colon != std::string::npos) chk.param = s->substr(colon + 1);
    chk.kind = FindCheckKind(kind);
    if (!chk.kind) {
        Error(chk.line, "checks", "unknown check \"" + kind + "\"");
        return;
    }
    std::string problem = CheckParamProblem(*chk.kind, chk.param, *plan_);
    if (!problem.empty()) {
        Error(chk.line, "checks", problem);
        return;
    }
    // When the entry point is unknown (entry < 0), this data-argument test is skipped; the entry
    // error has already been reported.
    if (chk.kind->needsData && c->entry >= 0 && DataArgIndex(Entry(c->entry)) < 0) {
        Error(chk.line, "checks", "\"" + kind + "\" needs an entry point with a data argument");
        return;
    }
    c->checks.push_back(chk);
}

// Whether the call changes the card: by its entry point, or PKI_GetPublicKey in a mode other
// than "the current key" (mode 1 makes a new key pair).
bool ChangesCard(const CaseSpec& c) {
    const EntryPoint& e = Entry(c.entry);
    if (e.writes) return true;
    for (int i = 0; i + 1 < e.argCount && i < static_cast<int>(c.args.size()); ++i)
        if (std::string(e.argNames[i]) == "mode" && c.args[static_cast<size_t>(i)].value != kPublicKeyCurrent) return true;
    return false;
}

// An empty name means nothing is referred to. Since seen_ holds only earlier accepted cases, a
// reference forward or to a failed case is reported as dangling.
void Parser::CheckReference(const Reference& ref, const CaseSpec& c) {
    if (ref.name.empty()) return;
    if (ref.name == c.name) {
        Error(ref.line, ref.key, "case \"" + c.name + "\" refers to itself");
    } else if (!seen_.count(ref.name)) {
        Error(ref.line, ref.key, "\"" + ref.name + "\" is no case before \"" + c.name + "\" (a dangling reference)");
    }
}

// The keys of a case, each with what reads it; name and entry are read before the others.
const std::vector<Parser::CaseKey>& Parser::CaseKeyTable() {
    static const std::vector<CaseKey> keys = {
        {"name", nullptr},
        {"description", &Parser::CaseDescription},
        {"entry", nullptr},
        {"args", &Parser::CaseArgs},
        {"expect", &Parser::CaseExpect},
        {"checks", &Parser::CaseChecks},
        {"tags", &Parser::CaseTags},
        {"required", &Parser::CaseFlag},
        {"writes", &Parser::CaseFlag},
        {"shape", &Parser::CaseFlag},
        {"rounds", &Parser::CaseRounds},
        {"env", &Parser::CaseEnv},
        {"needs", &Parser::CaseNeeds},
        {"applies-if", &Parser::CaseAppliesIf},
        {"group", &Parser::CaseWord},
        {"restored-by", &Parser::CaseWord},
        {"confirms", &Parser::CaseWord},
        {"max-median-ms", &Parser::CaseLimit},
        {"max-p95-ms", &Parser::CaseLimit},
    };
    return keys;
}

void Parser::CaseDescription(const std::string& key, const toml::node& v, int kline, CaseSpec* c) {
    auto s = v.value<std::string>();
    if (s) c->description = *s;
    else Error(kline, key, "must be a text");
}

void Parser::CaseArgs(const std::string& key, const toml::node& v, int kline, CaseSpec* c) {
    const toml::array* arr = v.as_array();
    if (!arr) {
        Error(kline, key, "must be an array");
        return;
    }
    // When the entry point is unknown, the array is not checked further, since the arguments
    // cannot be matched against it.
    if (c->entry < 0) return;
    const EntryPoint& e = Entry(c->entry);
    // argCount includes the trailing message buffer, which a case does not pass. An entry point
    // with argCount 3 therefore needs exactly 2 elements.
    if (static_cast<int>(arr->size()) != e.argCount - 1) {
        Error(kline, key, std::string(e.name) + " takes " + std::to_string(e.argCount - 1) +
                              " arguments before the message buffer, not " + std::to_string(arr->size()));
        return;
    }
    for (size_t i = 0; i < arr->size(); ++i) {
        ArgSpec a;
        // An argument that fails is left out, so c.args can end up shorter than the entry point
        // expects; its error is already listed.
        if (ParseArg(*arr->get(i), c->entry, static_cast<int>(i), &a)) c->args.push_back(a);
    }
}

// 0 maps to kZero and any other in-range integer to kCode with that value. "nonzero" and "any" are
// the only texts accepted, and value_exact makes 0.0 an error.
void Parser::CaseExpect(const std::string& key, const toml::node& v, int kline, CaseSpec* c) {
    if (auto i = v.value_exact<int64_t>()) {
        if (*i == 0) {
            c->expect = Expect::kZero;
        } else if (*i < INT32_MIN || *i > INT32_MAX) {
            Error(kline, key, "does not fit 32 bits");
        } else {
            c->expect = Expect::kCode;
            c->code = static_cast<int32_t>(*i);
        }
    } else if (auto s = v.value<std::string>(); s && (*s == "nonzero" || *s == "any")) {
        c->expect = *s == "nonzero" ? Expect::kNonzero : Expect::kAny;
    } else {
        Error(kline, key, "must be 0, \"nonzero\", \"any\" or a code");
    }
}

void Parser::CaseChecks(const std::string& key, const toml::node& v, int kline, CaseSpec* c) {
    if (const toml::array* arr = v.as_array()) {
        for (const toml::node& el : *arr) ParseCheck(el, c);
    } else {
        Error(kline, key, "must be an array of texts");
    }
}

void Parser::CaseTags(const std::string& key, const toml::node& v, int, CaseSpec* c) { c->tags = StringList(v, key); }

void Parser::CaseNeeds(const std::string& key, const toml::node& v, int, CaseSpec* c) {
    c->needs = StringList(v, key);
    c->needsLine = LineOf(v);
}

// The table routes only required, writes and shape here, so any key that is neither required nor
// writes sets shape.
void Parser::CaseFlag(const std::string& key, const toml::node& v, int kline, CaseSpec* c) {
    auto b = v.value<bool>();
    if (!b) Error(kline, key, "must be true or false");
    else (key == "required" ? c->required : key == "writes" ? c->writes : c->shape) = *b;
}

void Parser::CaseRounds(const std::string& key, const toml::node& v, int kline, CaseSpec* c) {
    // A count from 1 to 100000 sets rounds. The text "sign-rounds" only sets a flag, and the count
    // is filled in elsewhere.
    if (auto i = v.value_exact<int64_t>(); i && *i >= 1 && *i <= 100000) {
        c->rounds = static_cast<int>(*i);
    } else if (auto s = v.value<std::string>(); s && *s == "sign-rounds") {
        c->roundsFromSignRounds = true;
    } else {
        Error(kline, key, "must be a count from 1 to 100000 or \"sign-rounds\"");
    }
}

// The sample name must already be in plan_->samples. The final check also fires when either
// sub-key was given but rejected, since the field is then left empty.
void Parser::CaseAppliesIf(const std::string& key, const toml::node& v, int kline, CaseSpec* c) {
    c->appliesLine = LineOf(v);
    const toml::table* at = v.as_table();
    if (!at) {
        Error(kline, key, "must be a table { output = \"CASE\", sample = \"NAME\" }");
        return;
    }
    for (auto&& [ak, av] : *at) {
        std::string sub(ak.str());
        auto s = av.value<std::string>();
        if ((sub != "output" && sub != "sample") || !s || s->empty()) {
            Error(LineOf(ak), "applies-if." + sub, "applies-if takes output = \"CASE\" and sample = \"NAME\"");
        } else if (sub == "output") {
            c->appliesCase = *s;
        } else if (!plan_->samples.count(*s)) {
            Error(LineOf(av), "applies-if.sample", "unknown sample \"" + *s + "\"");
        } else {
            c->appliesSample = *s;
        }
    }
    if (c->appliesCase.empty() || c->appliesSample.empty()) Error(kline, key, "applies-if needs both output and sample");
}

// group, restored-by, confirms: a name.
// max-median-ms, max-p95-ms: milliseconds, more than 0.
bool Parser::LimitValue(const std::string& key, const toml::node& v, int kline, LatencyLimit* limit) {
    // The range is 0 < ms ≤ 86400000, a day in milliseconds. The negated form also rejects NaN,
    // because every comparison with NaN is false.
    std::optional<double> ms = v.value<double>();
    if (!ms || !(*ms > 0 && *ms <= 86400000)) {
        Error(kline, key, "must be milliseconds, more than 0");
        return false;
    }
    // For a case key such as "max-median-ms", rfind returns npos, and npos + 1 wraps to 0, so the
    // whole key is kept. For "limits.X.max-p95-ms" the last part is taken.
    std::string name = key.substr(key.rfind('.') + 1);
    (name == "max-median-ms" ? limit->maxMedianMs : limit->maxP95Ms) = *ms;
    limit->line = kline;
    return true;
}

void Parser::CaseLimit(const std::string& key, const toml::node& v, int kline, CaseSpec* c) {
    LimitValue(key, v, kline, &c->limit);
}

// [limits]: ENTRY = { max-median-ms = N, max-p95-ms = N }, over all the calls of that entry point.
void Parser::TopLimits(const std::string& key, const toml::node& v) {
    const toml::table* t = v.as_table();
    if (!t) {
        Error(LineOf(v), key, "must be a table of entry points");
        return;
    }
    // Each entry point gets its own LatencyLimit. Unknown entry points and empty or non-table
    // values are reported and skipped, so the other entries still load.
    for (auto&& [k, entry] : *t) {
        std::string name(k.str()), where = key + "." + name;
        if (FindEntry(name) < 0) {
            Error(LineOf(k), where, "is none of the 13 entry points");
            continue;
        }
        const toml::table* lt = entry.as_table();
        if (!lt || lt->empty()) {
            Error(LineOf(k), where, "must be a table { max-median-ms = N, max-p95-ms = N }");
            continue;
        }
        LatencyLimit limit;
        for (auto&& [lk, lv] : *lt) {
            std::string lname(lk.str());
            if (lname != "max-median-ms" && lname != "max-p95-ms") {
                Error(LineOf(lk), where + "." + lname, "unknown key of a limit (max-median-ms, max-p95-ms)");
                continue;
            }
            LimitValue(where + "." + lname, lv, LineOf(lk), &limit);
        }
        // Overrides the line each LimitValue set, so a reported limit points at the entry point's
        // key.
        limit.line = LineOf(k);
        // The limit is stored only when Any() holds for it, so a table whose values were all
        // rejected adds nothing.
        if (limit.Any()) plan_->limits[name] = limit;
    }
}

void Parser::CaseWord(const std::string& key, const toml::node& v, int kline, CaseSpec* c) {
    auto s = v.value<std::string>();
    // The same word rule as case names: non-empty, with no spaces, tabs, line ends or commas.
    if (!s || s->empty() || s->find_first_of(" \t\r\n,") != std::string::npos) {
        Error(kline, key, "must be a name without spaces or commas");
        return;
    }
    // Only the reference keys keep their value line, which CheckReference and CheckGroups use for
    // messages.
    if (key == "group") {
        c->group = *s;
    } else if (key == "restored-by") {
        c->restoredBy = *s;
        c->restoredByLine = LineOf(v);
    } else {
        c->confirms = *s;
        c->confirmsLine = LineOf(v);
    }
}

void Parser::CaseEnv(const std::string& key, const toml::node& v, int kline, CaseSpec* c) {
    const toml::table* et = v.as_table();
    if (!et) {
        Error(kline, key, "must be a table of texts");
        return;
    }
    // Pairs keep the table's order, and non-text values are reported and dropped. Secrets() later
    // scans these values for {pin:NAME} markers.
    for (auto&& [ek, ev] : *et) {
        auto s = ev.value<std::string>();
        if (!s) Error(LineOf(ev), "env." + std::string(ek.str()), "must be a text");
        else c->env.emplace_back(std::string(ek.str()), *s);
    }
}

void Parser::ParseCase(const toml::table& t, int line) {
    CaseSpec c;
    c.line = line;
    // The entry point first: the arguments are read against it.
    if (const toml::node* e = t.get("entry")) {
        auto s = e->value<std::string>();
        if (!s) {
            Error(LineOf(*e), "entry", "must be the name of an entry point");
        } else if ((c.entry = FindEntry(*s)) < 0) {
            Error(LineOf(*e), "entry", "unknown entry point \"" + *s + "\"");
        }
    } else {
        Error(line, "entry", "a case needs an entry point");
    }
    if (const toml::node* n = t.get("name")) {
        auto s = n->value<std::string>();
        // A name is rejected when it is empty, holds whitespace or commas, or matches an earlier
        // accepted case. The case then keeps an empty name and is dropped at the check further
        // down.
        if (!s || s->empty() || s->find_first_of(" \t\r\n,") != std::string::npos)
            Error(LineOf(*n), "name", "must be a text without spaces or commas");
        else if (seen_.count(*s))
            Error(LineOf(*n), "name", "a second case named \"" + *s + "\"");
        else
            c.name = *s;
    } else {
        Error(line, "name", "a case needs a name");
    }
    // Keys are matched by name against CaseKeyTable. Rows with a null parse (name, entry) are
    // recognised but skipped here, because they were read above.
    for (auto&& [k, v] : t) {
        std::string key(k.str());
        const std::vector<CaseKey>& keys = CaseKeyTable();
        auto row = std::find_if(keys.begin(), keys.end(), [&](const CaseKey& r) { return key == r.name; });
        if (row == keys.end()) Error(LineOf(k), key, "unknown key of a case");
        else if (row->parse) (this->*(row->parse))(key, v, LineOf(k), &c);
    }
    if (c.entry >= 0) {
        bool changes = ChangesCard(c);
        // Without a writes key, the case is a write exactly when ChangesCard says so. An explicit
        // false on a card-changing call is an error, while an explicit true on a harmless call is
        // allowed.
        if (!t.get("writes")) c.writes = changes;
        else if (changes && !c.writes)
            Error(LineOf(*t.get("writes")), "writes",
                  std::string(Entry(c.entry).name) + (Entry(c.entry).writes ? "" : " in this mode") +
                      " changes the card: the case is a write (it runs only with --allow-writes)");
    }
    // An entry point whose argCount exceeds 1 takes arguments before the message buffer, so the
    // args key is required.
    if (c.entry >= 0 && !t.get("args") && Entry(c.entry).argCount > 1)
        Error(line, "args", std::string(Entry(c.entry).name) + " needs its arguments");
    // A case without a valid name and entry point is not added and takes no part in the group and
    // reference checks.
    if (c.name.empty() || c.entry < 0) return;
    // The cases of a group must stand in one run. In the order g, h, g the third case errors: g is
    // in groups_, but lastGroup_ is h. groups_ also collects the empty name, which the non-empty
    // test ignores.
    if (!c.group.empty() && groups_.count(c.group) && lastGroup_ != c.group)
        Error(LineOf(*t.get("group")), "group",
              "the cases of group \"" + c.group + "\" stand together: \"" + c.name + "\" stands apart from them");
    groups_.insert(c.group);
    lastGroup_ = c.group;
    std::vector<Reference> refs = c.References();
    // References are checked key by key in this fixed order, so errors for one case come out
    // grouped by key.
    for (const char* key : {"args", "applies-if", "checks", "needs", "confirms"})
        for (const Reference& r : refs)
            if (r.key == key) CheckReference(r, c);
    // The name is added only after the reference checks, so a self-reference is reported as such
    // rather than passing as an earlier case.
    seen_.insert(c.name);
    plan_->cases.push_back(std::move(c));
}

// The top-level keys, each with what reads it; samples and keys are read before the cases,
// so that cases can name them wherever the tables stand.
const std::vector<Parser::TopKey>& Parser::TopKeyTable() {
    static const std::vector<TopKey> keys = {
        {"plan", &Parser::TopPlan, false},
        {"samples", &Parser::TopSamples, true},
        {"own-keys", &Parser::TopOwnKeys, true},
        {"limits", &Parser::TopLimits, true},
        {"case", &Parser::TopCases, false},
    };
    return keys;
}

void Parser::TopPlan(const std::string& key, const toml::node& v) {
    if (const toml::table* t = v.as_table()) ParsePlanTable(*t);
    else Error(LineOf(v), key, "must be a table");
}

void Parser::TopSamples(const std::string& key, const toml::node& v) {
    if (const toml::table* t = v.as_table()) ParseTextTable(*t, key, &plan_->samples);
    else Error(LineOf(v), key, "must be a table");
}

// The values are read as texts first, so "@file" works. Each one must then be exactly 64
// hexadecimal digits; the length is checked before the digits.
void Parser::TopOwnKeys(const std::string& key, const toml::node& v) {
    const toml::table* t = v.as_table();
    if (!t) {
        Error(LineOf(v), key, "must be a table");
        return;
    }
    ParseTextTable(*t, key, &plan_->ownKeys);
    for (const auto& [name, hex] : plan_->ownKeys) {
        // get(name) finds the key, since ParseTextTable stored only keys taken from this table.
        if (hex.size() != 64 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            Error(LineOf(*t->get(name)), key + "." + name, "must be 64 hexadecimal digits (an SM2 private key)");
    }
}

void Parser::TopCases(const std::string& key, const toml::node& v) {
    const toml::array* arr = v.as_array();
    // Only an array made entirely of tables is accepted, which is what [[case]] produces. An
    // inline "case = ..." of another shape is reported once.
    if (!arr || !arr->is_array_of_tables()) {
        Error(LineOf(v), key, "cases are [[case]] tables");
        return;
    }
    // ParseCase is called in file order. Since references must point backward, that order is what
    // "before" means throughout.
    for (const toml::node& el : *arr) ParseCase(*el.as_table(), LineOf(el));
}

void Parser::Run(const toml::table& root) {
    // Every parse starts from the built-in samples. A [samples] table then adds to them or
    // replaces them by name.
    plan_->samples = BuiltinSamples();
    const std::vector<TopKey>& keys = TopKeyTable();
    for (const TopKey& row : keys)
        if (row.early)
            if (const toml::node* n = root.get(row.name)) (this->*(row.parse))(row.name, *n);
    // Runs the non-early keys (plan, case) in the root table's order, and reports any key missing
    // from TopKeyTable with the list of known keys.
    for (auto&& [k, v] : root) {
        std::string key(k.str());
        auto row = std::find_if(keys.begin(), keys.end(), [&](const TopKey& r) { return key == r.name; });
        if (row == keys.end()) {
            std::string known;
            for (const TopKey& r : keys) known += std::string(known.empty() ? "" : ", ") + r.name;
            Error(LineOf(k), key, "unknown key (known: " + known + ")");
        } else if (!row->early) {
            (this->*(row->parse))(key, v);
        }
    }
    // The empty-plan error is added only when nothing else went wrong, so a plan whose cases all
    // failed is not reported twice.
    if (errors_->empty() && plan_->cases.empty()) Error(1, "case", "the plan has no case");
    CheckGroups();
}

// True when some secret the case presents has this name and the same wrongness. A case can present
// a secret both right and wrong.
bool Presents(const CaseSpec& c, const std::string& secret, bool wrong) {
    for (const Presented& p : c.Secrets())
        if (p.name == secret && p.wrong == wrong) return true;
    return false;
}

// The entry points that set a PIN to a value the plan does not pass (the driver's own prompt
// asks for the new PIN; a reset sets the card's default).
bool SetsAPin(const EntryPoint& e) {
    return std::string(e.name) == "PKI_ChangePIN" || std::string(e.name) == "PKI_ReloadPIN";
}

// What needs the neighbours of a case: a wrong PIN or key only right after the right one was
// accepted and right before it is presented again, in one group; a write that sets a PIN
// restored by a later case of its group.
void Parser::CheckGroups() {
    std::vector<CaseSpec>& cases = plan_->cases;
    std::set<std::string> restorers;
    for (size_t i = 0; i < cases.size(); ++i) {
        CaseSpec& c = cases[i];
        for (const Presented& p : c.Secrets()) {
            if (!p.wrong) continue;
            // Needs a non-empty group, so a wrong secret in an ungrouped case always fails the
            // rule.
            auto inGroup = [&](size_t j) { return j < cases.size() && !c.group.empty() && cases[j].group == c.group; };
            // The last case of the group before this one that presents the secret at all.
            size_t k = i;
            while (k > 0 && inGroup(k - 1) && !Presents(cases[k - 1], p.name, false) && !Presents(cases[k - 1], p.name, true))
                --k;
            // The case found must present the secret right only, and expect 0. A case that also
            // presents it wrong, or that may fail, does not count as the right one being accepted.
            bool before = k > 0 && inGroup(k - 1) && Presents(cases[k - 1], p.name, false) &&
                          !Presents(cases[k - 1], p.name, true) && cases[k - 1].expect == Expect::kZero;
            // Only the very next case is checked, with no skipping, and it must present the right
            // secret.
            bool after = inGroup(i + 1) && Presents(cases[i + 1], p.name, false);
            int line = c.line;
            // The error points at the argument that carries the wrong secret when there is one.
            // Otherwise, for secrets from env, it points at the case.
            for (const ArgSpec& a : c.args)
                if (a.form && a.form->secret && a.wrong && a.text == p.name) line = a.line;
            if (!before || !after) {
                Error(line, "args", "\"" + c.name + "\" presents a wrong " + p.name +
                                        ": the case right before it must present the right one and succeed (cases "
                                        "between them that present neither may stand), and the case right after it "
                                        "present it again, all in one group (so that the try it costs is given back)");
            } else if (std::find(c.needs.begin(), c.needs.end(), cases[k - 1].name) == c.needs.end()) {
                c.needs.push_back(cases[k - 1].name);  // only once the right one was accepted
                if (!c.needsLine) c.needsLine = line;
            }
        }
        // The search stops at the first case of another group, so the restorer must be a later
        // case of the same run.
        if (!c.restoredBy.empty()) {
            bool found = false;
            for (size_t j = i + 1; j < cases.size() && cases[j].group == c.group && !c.group.empty(); ++j)
                found |= cases[j].name == c.restoredBy;
            if (!found)
                Error(c.restoredByLine, "restored-by",
                      "\"" + c.restoredBy + "\" is no case after \"" + c.name + "\" in its group");
            // Filled even when the restorer was not found. A later PIN-setting write that some
            // earlier case names as its restorer need not name one itself.
            restorers.insert(c.restoredBy);
        }
        if (c.writes && SetsAPin(Entry(c.entry)) && c.restoredBy.empty() && !restorers.count(c.name))
            Error(c.line, "restored-by", std::string(Entry(c.entry).name) +
                                             " changes a PIN: name the case that changes it back (restored-by), a "
                                             "later case of the same group");
    }
}

}  // namespace

// Collects the case names this case depends on, each with the key and line to report. Empty names
// are kept; CheckReference and Dependencies skip them.
std::vector<Reference> CaseSpec::References() const {
    std::vector<Reference> out;
    for (const ArgSpec& a : args)
        if (a.form && a.form->RefersToCase()) out.push_back(Reference{"args", a.line, a.ref});
    for (const CheckSpec& k : checks)
        if (k.kind->RefersToCase()) out.push_back(Reference{"checks", k.line, k.param});
    for (const std::string& n : needs) out.push_back(Reference{"needs", needsLine, n});
    if (!appliesCase.empty()) out.push_back(Reference{"applies-if", appliesLine, appliesCase});
    if (!confirms.empty()) out.push_back(Reference{"confirms", confirmsLine, confirms});
    return out;
}

// Argument secrets carry their wrong flag. Env values are scanned for {pin:NAME}, so
// "{pin:user}-{pin:so}" gives user and so. A marker with no closing brace takes the rest of the
// text.
std::vector<Presented> CaseSpec::Secrets() const {
    std::vector<Presented> out;
    for (const ArgSpec& a : args)
        if (a.form && a.form->secret) out.push_back(Presented{a.text, a.wrong});
    for (const auto& kv : env) {
        size_t at = 0;
        while ((at = kv.second.find("{pin:", at)) != std::string::npos) {
            size_t end = kv.second.find('}', at);
            out.push_back(Presented{kv.second.substr(at + 5, end == std::string::npos ? std::string::npos : end - at - 5)});
            // Moves past "{pin:" so the next find starts after this marker.
            at += 5;
        }
    }
    return out;
}

// The referenced names in first-seen order without repeats. A case named in needs and in checks
// appears once.
std::vector<std::string> CaseSpec::Dependencies() const {
    std::vector<std::string> out;
    for (const Reference& r : References())
        if (!r.name.empty() && std::find(out.begin(), out.end(), r.name) == out.end()) out.push_back(r.name);
    return out;
}

std::vector<std::string> TopLevelKeys() {
    std::vector<std::string> out;
    for (const auto& row : Parser::TopKeyTable()) out.push_back(row.name);
    return out;
}

std::vector<std::string> CaseKeys() {
    std::vector<std::string> out;
    for (const auto& row : Parser::CaseKeyTable()) out.push_back(row.name);
    return out;
}

// A linear scan returning the first match, or -1. ParseCase keeps case names unique.
int Plan::FindCase(const std::string& n) const {
    for (size_t i = 0; i < cases.size(); ++i)
        if (cases[i].name == n) return static_cast<int>(i);
    return -1;
}

// Example output: plan.toml:12: key 'args': unknown key of an argument.
std::string PlanError::Format() const {
    std::ostringstream o;
    o << file << ":" << line << ": key '" << key << "': " << message;
    return o.str();
}

// Binary mode keeps every byte, \r included. ReadAt strips one trailing line end itself, and only
// for text that flows into the plan.
bool ReadFileBytes(const std::string& path, std::string* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    if (in.bad()) return false;
    *out = s.str();
    return true;
}

const std::map<std::string, std::string>& BuiltinSamples() {
    static const std::map<std::string, std::string> samples = {
        {"test-sign-cert", kSampleTestSignCert}, {"test-enc-cert", kSampleTestEncCert},
        {"ci-sign-cert", kSampleCiSignCert},     {"ci-enc-cert", kSampleCiEncCert},
        {"ci-envelope", kSampleCiEnvelope},      {"ci-public-key", kSampleCiPublicKey},
    };
    return samples;
}

bool ParsePlan(const std::string& text, const std::string& file, const std::string& baseDir, Plan* plan,
               std::vector<PlanError>* errors) {
    *plan = Plan();
    plan->file = file;
    size_t before = errors->size();
    toml::parse_result res = toml::parse(text, file);
    // A syntax error ends the parse with a single error at the parser's reported line, and no key
    // checks run.
    if (!res) {
        const toml::parse_error& e = res.error();
        errors->push_back(PlanError{file, static_cast<int>(e.source().begin.line), "(syntax)",
                                    std::string(e.description())});
        return false;
    }
    Parser p(file, baseDir, plan, errors);
    p.Run(res.table());
    return errors->size() == before;
}

bool LoadPlan(const std::string& path, Plan* plan, std::vector<PlanError>* errors) {
    std::string text;
    if (!ReadFileBytes(path, &text)) {
        errors->push_back(PlanError{path, 0, "(file)", "cannot read the plan file"});
        return false;
    }
    std::string dir = ".";
    size_t slash = path.find_last_of("/\\");
    if (slash != std::string::npos) dir = path.substr(0, slash);
    return ParsePlan(text, path, dir, plan, errors);
}

}  // namespace qvxcheck
