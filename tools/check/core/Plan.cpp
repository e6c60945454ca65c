#include "Plan.h"

#include "EntryPoints.h"
#include "Regex.h"

#include <SampleTexts.h>

#define TOML_EXCEPTIONS 0
#include <toml++/toml.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <set>
#include <sstream>

namespace qvxcheck {
namespace {

const char* const kCheckKinds[] = {"certificate", "base64",     "hex",    "regex",           "sm3-of",
                                   "sm2-verifies-with", "ciphertext", "signature", "equals", "equals-data-of",
                                   "public-key-of", "equals-sample"};

int LineOf(const toml::node& n) { return static_cast<int>(n.source().begin.line); }
int LineOf(const toml::key& k) { return static_cast<int>(k.source().begin.line); }

class Parser {
public:
    Parser(const std::string& file, const std::string& baseDir, Plan* plan, std::vector<PlanError>* errors)
        : file_(file), baseDir_(baseDir), plan_(plan), errors_(errors) {}

    void Run(const toml::table& root);

private:
    void Error(int line, const std::string& key, const std::string& message) {
        errors_->push_back(PlanError{file_, line, key, message});
    }
    bool ReadAt(const std::string& name, int line, const std::string& key, std::string* out);
    bool TextValue(const toml::node& n, const std::string& key, std::string* out);
    void ParsePlanTable(const toml::table& t);
    void ParseTextTable(const toml::table& t, const std::string& section, std::map<std::string, std::string>* out);
    void ParseCase(const toml::table& t, int line);
    bool ParseArg(const toml::node& n, int caseEntry, int index, CaseSpec* c, ArgSpec* a);
    bool ParseArgTable(const toml::table& t, ArgSpec* a);
    void ParseCheck(const toml::node& n, CaseSpec* c);
    void CheckReference(const std::string& ref, int line, const std::string& key, const CaseSpec& c);
    std::vector<std::string> StringList(const toml::node& n, const std::string& key);

    std::string file_, baseDir_;
    Plan* plan_;
    std::vector<PlanError>* errors_;
    std::set<std::string> seen_;
};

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
    if (s->size() > 1 && (*s)[0] == '@') return ReadAt(s->substr(1), LineOf(n), key, out);
    *out = *s;
    return true;
}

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

void Parser::ParseTextTable(const toml::table& t, const std::string& section, std::map<std::string, std::string>* out) {
    for (auto&& [k, v] : t) {
        std::string key(k.str());
        std::string text;
        if (TextValue(v, section + "." + key, &text)) (*out)[key] = text;
    }
}

bool Parser::ParseArgTable(const toml::table& t, ArgSpec* a) {
    static const std::map<std::string, ArgSpec::Kind> kinds = {
        {"sample", ArgSpec::Kind::kText},          {"file", ArgSpec::Kind::kText},
        {"output", ArgSpec::Kind::kOutput},        {"data-of", ArgSpec::Kind::kDataOf},
        {"changed-data-of", ArgSpec::Kind::kChangedDataOf}, {"fill", ArgSpec::Kind::kFill},
        {"random", ArgSpec::Kind::kRandom},        {"gbk-cut", ArgSpec::Kind::kGbkCut},
        {"pin", ArgSpec::Kind::kPin},              {"tamper", ArgSpec::Kind::kTamper},
        {"truncate", ArgSpec::Kind::kTruncate},    {"encrypt-to", ArgSpec::Kind::kEncryptTo},
        {"encrypt-to-fresh-key", ArgSpec::Kind::kEncryptFresh}, {"own-signature", ArgSpec::Kind::kOwnSignature},
    };
    std::string form;
    bool ok = true;
    for (auto&& [k, v] : t) {
        std::string key(k.str());
        if (key == "bytes") {
            auto n = v.value<int64_t>();
            if (!n || *n < 0 || *n > (1 << 24)) {
                Error(LineOf(v), "args.bytes", "must be a whole number from 0 to 16777216");
                ok = false;
            } else {
                a->bytes = static_cast<size_t>(*n);
                a->hasBytes = true;
            }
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
        } else if (kinds.count(key)) {
            if (!form.empty()) {
                Error(LineOf(k), "args." + key, "an argument has one form, and this one also has \"" + form + "\"");
                return false;
            }
            form = key;
            a->kind = kinds.at(key);
            auto s = v.value<std::string>();
            if (key == "random" || key == "gbk-cut") {
                auto n = v.value<int64_t>();
                if (!n || *n < 0 || *n > (1 << 24)) {
                    Error(LineOf(v), "args." + key, "must be a byte count from 0 to 16777216");
                    ok = false;
                } else {
                    a->bytes = static_cast<size_t>(*n);
                    a->hasBytes = true;
                }
            } else if (!s || s->empty()) {
                Error(LineOf(v), "args." + key, "must be a non-empty text");
                ok = false;
            } else if (key == "sample") {
                auto it = plan_->samples.find(*s);
                if (it == plan_->samples.end()) {
                    Error(LineOf(v), "args.sample", "unknown sample \"" + *s + "\"");
                    ok = false;
                } else {
                    a->text = it->second;
                }
            } else if (key == "file") {
                ok &= ReadAt(*s, LineOf(v), "args.file", &a->text);
            } else if (key == "fill" || key == "pin" || key == "encrypt-to-fresh-key") {
                a->text = *s;
            } else {
                a->ref = *s;
            }
        } else {
            Error(LineOf(k), "args." + key, "unknown key of an argument");
            ok = false;
        }
    }
    if (!ok) return false;
    if (form.empty()) {
        Error(a->line, "args", "an argument table needs one of sample, file, output, data-of, changed-data-of, fill, "
                               "random, gbk-cut, pin, tamper, truncate, encrypt-to, encrypt-to-fresh-key, own-signature");
        return false;
    }
    if (form == "fill" && !a->hasBytes) {
        Error(a->line, "args.bytes", "a fill needs bytes");
        return false;
    }
    if (form == "encrypt-to-fresh-key") a->text = a->text;
    if ((form == "encrypt-to" || form == "own-signature") && a->text.empty()) {
        Error(a->line, "args.text", "\"" + form + "\" needs the text to encrypt or sign");
        return false;
    }
    return true;
}

bool Parser::ParseArg(const toml::node& n, int caseEntry, int index, CaseSpec* c, ArgSpec* a) {
    a->line = LineOf(n);
    const EntryPoint& e = Entry(caseEntry);
    bool wantInt = e.args[index] == ArgKind::kInt;
    std::string what = std::string("argument ") + std::to_string(index + 1) + " (" + e.argNames[index] + ") of " + e.name;
    if (auto i = n.value_exact<int64_t>()) {
        if (!wantInt) {
            Error(a->line, "args", what + " is a text, not a number");
            return false;
        }
        if (*i < INT32_MIN || *i > INT32_MAX) {
            Error(a->line, "args", what + " does not fit 32 bits");
            return false;
        }
        a->kind = ArgSpec::Kind::kInt;
        a->value = static_cast<int32_t>(*i);
        return true;
    }
    if (wantInt) {
        Error(a->line, "args", what + " is a number");
        return false;
    }
    if (n.is_string()) {
        a->kind = ArgSpec::Kind::kText;
        return TextValue(n, "args", &a->text);
    }
    if (const toml::table* t = n.as_table()) {
        if (!ParseArgTable(*t, a)) return false;
        if (a->kind == ArgSpec::Kind::kOwnSignature) c->needsOwnKey = true;
        return true;
    }
    Error(a->line, "args", what + ": a text, \"@file\" or a table");
    return false;
}

void Parser::ParseCheck(const toml::node& n, CaseSpec* c) {
    auto s = n.value<std::string>();
    if (!s || s->empty()) {
        Error(LineOf(n), "checks", "each check is a text such as \"base64\" or \"hex:64\"");
        return;
    }
    CheckSpec chk;
    chk.line = LineOf(n);
    size_t colon = s->find(':');
    chk.kind = s->substr(0, colon);
    if (colon != std::string::npos) chk.param = s->substr(colon + 1);
    if (std::find(std::begin(kCheckKinds), std::end(kCheckKinds), chk.kind) == std::end(kCheckKinds)) {
        Error(chk.line, "checks", "unknown check \"" + chk.kind + "\"");
        return;
    }
    if (chk.kind == "hex") {
        bool digits = !chk.param.empty() && chk.param.find_first_not_of("0123456789") == std::string::npos;
        if (!digits || chk.param.size() > 6) {
            Error(chk.line, "checks", "\"hex\" needs a digit count, as in \"hex:64\"");
            return;
        }
    } else if (chk.kind == "regex") {
        std::string problem = RegexProblem(chk.param);
        if (!problem.empty()) {
            Error(chk.line, "checks", "the regular expression \"" + chk.param + "\": " + problem);
            return;
        }
    } else if (chk.kind == "certificate") {
        if (!chk.param.empty() && chk.param != "sign" && chk.param != "encrypt") {
            Error(chk.line, "checks", "\"certificate\" takes sign or encrypt");
            return;
        }
    } else if (chk.kind == "equals-sample") {
        if (!plan_->samples.count(chk.param)) {
            Error(chk.line, "checks", "unknown sample \"" + chk.param + "\"");
            return;
        }
    } else if (chk.kind == "sm2-verifies-with" || chk.kind == "equals-data-of" || chk.kind == "public-key-of") {
        if (chk.param.empty()) {
            Error(chk.line, "checks", "\"" + chk.kind + "\" needs a case name, as in \"" + chk.kind + ":cert.sign\"");
            return;
        }
    }
    if ((chk.kind == "sm3-of" || chk.kind == "sm2-verifies-with") && c->entry >= 0) {
        const EntryPoint& e = Entry(c->entry);
        bool hasData = false;
        for (int i = 0; i + 1 < e.argCount; ++i) hasData |= std::string(e.argNames[i]) == "data";
        if (!hasData) {
            Error(chk.line, "checks", "\"" + chk.kind + "\" needs an entry point with a data argument");
            return;
        }
    }
    c->checks.push_back(chk);
}

void Parser::CheckReference(const std::string& ref, int line, const std::string& key, const CaseSpec& c) {
    if (ref.empty()) return;
    if (ref == c.name) {
        Error(line, key, "case \"" + c.name + "\" refers to itself");
    } else if (!seen_.count(ref)) {
        Error(line, key, "\"" + ref + "\" is no case before \"" + c.name + "\" (a dangling reference)");
    }
}

void Parser::ParseCase(const toml::table& t, int line) {
    CaseSpec c;
    c.line = line;
    static const std::set<std::string> known = {"name", "description", "entry", "args", "expect", "checks",
                                                "tags", "required", "writes", "shape", "rounds", "env", "needs",
                                                "applies-if"};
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
        if (!s || s->empty() || s->find_first_of(" \t\r\n,") != std::string::npos)
            Error(LineOf(*n), "name", "must be a text without spaces or commas");
        else if (seen_.count(*s))
            Error(LineOf(*n), "name", "a second case named \"" + *s + "\"");
        else
            c.name = *s;
    } else {
        Error(line, "name", "a case needs a name");
    }
    for (auto&& [k, v] : t) {
        std::string key(k.str());
        int kline = LineOf(k);
        if (!known.count(key)) {
            Error(kline, key, "unknown key of a case");
        } else if (key == "description") {
            auto s = v.value<std::string>();
            if (s) c.description = *s;
            else Error(kline, key, "must be a text");
        } else if (key == "args") {
            const toml::array* arr = v.as_array();
            if (!arr) {
                Error(kline, key, "must be an array");
            } else if (c.entry >= 0) {
                const EntryPoint& e = Entry(c.entry);
                if (static_cast<int>(arr->size()) != e.argCount - 1) {
                    Error(kline, key, std::string(e.name) + " takes " + std::to_string(e.argCount - 1) +
                                          " arguments before the message buffer, not " + std::to_string(arr->size()));
                } else {
                    for (size_t i = 0; i < arr->size(); ++i) {
                        ArgSpec a;
                        if (ParseArg(*arr->get(i), c.entry, static_cast<int>(i), &c, &a)) c.args.push_back(a);
                    }
                }
            }
        } else if (key == "expect") {
            if (auto i = v.value_exact<int64_t>()) {
                if (*i == 0) {
                    c.expect = Expect::kZero;
                } else if (*i < INT32_MIN || *i > INT32_MAX) {
                    Error(kline, key, "does not fit 32 bits");
                } else {
                    c.expect = Expect::kCode;
                    c.code = static_cast<int32_t>(*i);
                }
            } else if (auto s = v.value<std::string>(); s && (*s == "nonzero" || *s == "any")) {
                c.expect = *s == "nonzero" ? Expect::kNonzero : Expect::kAny;
            } else {
                Error(kline, key, "must be 0, \"nonzero\", \"any\" or a code");
            }
        } else if (key == "checks") {
            if (const toml::array* arr = v.as_array()) {
                for (const toml::node& el : *arr) ParseCheck(el, &c);
            } else {
                Error(kline, key, "must be an array of texts");
            }
        } else if (key == "tags") {
            c.tags = StringList(v, key);
        } else if (key == "needs") {
            c.needs = StringList(v, key);
        } else if (key == "required" || key == "writes" || key == "shape") {
            auto b = v.value<bool>();
            if (!b) Error(kline, key, "must be true or false");
            else (key == "required" ? c.required : key == "writes" ? c.writes : c.shape) = *b;
        } else if (key == "rounds") {
            if (auto i = v.value_exact<int64_t>(); i && *i >= 1 && *i <= 100000) {
                c.rounds = static_cast<int>(*i);
            } else if (auto s = v.value<std::string>(); s && *s == "sign-rounds") {
                c.roundsFromSignRounds = true;
            } else {
                Error(kline, key, "must be a count from 1 to 100000 or \"sign-rounds\"");
            }
        } else if (key == "applies-if") {
            const toml::table* at = v.as_table();
            if (!at) {
                Error(kline, key, "must be a table { output = \"CASE\", sample = \"NAME\" }");
                continue;
            }
            for (auto&& [ak, av] : *at) {
                std::string sub(ak.str());
                auto s = av.value<std::string>();
                if ((sub != "output" && sub != "sample") || !s || s->empty()) {
                    Error(LineOf(ak), "applies-if." + sub, "applies-if takes output = \"CASE\" and sample = \"NAME\"");
                } else if (sub == "output") {
                    c.appliesCase = *s;
                } else if (!plan_->samples.count(*s)) {
                    Error(LineOf(av), "applies-if.sample", "unknown sample \"" + *s + "\"");
                } else {
                    c.appliesSample = *s;
                }
            }
            if (c.appliesCase.empty() || c.appliesSample.empty())
                Error(kline, key, "applies-if needs both output and sample");
        } else if (key == "env") {
            if (const toml::table* et = v.as_table()) {
                for (auto&& [ek, ev] : *et) {
                    auto s = ev.value<std::string>();
                    if (!s) Error(LineOf(ev), "env." + std::string(ek.str()), "must be a text");
                    else c.env.emplace_back(std::string(ek.str()), *s);
                }
            } else {
                Error(kline, key, "must be a table of texts");
            }
        }
    }
    if (c.entry >= 0 && !t.get("writes")) c.writes = Entry(c.entry).writes;
    if (c.entry >= 0 && !t.get("args") && Entry(c.entry).argCount > 1)
        Error(line, "args", std::string(Entry(c.entry).name) + " needs its arguments");
    if (c.name.empty() || c.entry < 0) return;
    for (const ArgSpec& a : c.args) CheckReference(a.ref, a.line, "args", c);
    if (const toml::node* n = t.get("applies-if")) CheckReference(c.appliesCase, LineOf(*n), "applies-if", c);
    for (const CheckSpec& k : c.checks) {
        if (k.kind == "sm2-verifies-with" || k.kind == "equals-data-of" || k.kind == "public-key-of")
            CheckReference(k.param, k.line, "checks", c);
    }
    if (const toml::node* n = t.get("needs"))
        for (const std::string& ref : c.needs) CheckReference(ref, LineOf(*n), "needs", c);
    seen_.insert(c.name);
    plan_->cases.push_back(std::move(c));
}

void Parser::Run(const toml::table& root) {
    plan_->samples = BuiltinSamples();
    // Samples and keys first, so cases can name them wherever the tables stand.
    if (const toml::node* s = root.get("samples")) {
        if (const toml::table* t = s->as_table()) ParseTextTable(*t, "samples", &plan_->samples);
        else Error(LineOf(*s), "samples", "must be a table");
    }
    if (const toml::node* s = root.get("own-keys")) {
        if (const toml::table* t = s->as_table()) {
            ParseTextTable(*t, "own-keys", &plan_->ownKeys);
            for (const auto& [name, hex] : plan_->ownKeys) {
                if (hex.size() != 64 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
                    Error(LineOf(*t->get(name)), "own-keys." + name, "must be 64 hexadecimal digits (an SM2 private key)");
            }
        } else {
            Error(LineOf(*s), "own-keys", "must be a table");
        }
    }
    for (auto&& [k, v] : root) {
        std::string key(k.str());
        if (key == "plan") {
            if (const toml::table* t = v.as_table()) ParsePlanTable(*t);
            else Error(LineOf(k), key, "must be a table");
        } else if (key == "case") {
            const toml::array* arr = v.as_array();
            if (!arr || !arr->is_array_of_tables()) {
                Error(LineOf(k), key, "cases are [[case]] tables");
                continue;
            }
            for (const toml::node& el : *arr) ParseCase(*el.as_table(), LineOf(el));
        } else if (key != "samples" && key != "own-keys") {
            Error(LineOf(k), key, "unknown key (known: plan, samples, own-keys, case)");
        }
    }
    if (errors_->empty() && plan_->cases.empty()) Error(1, "case", "the plan has no case");
}

}  // namespace

std::vector<std::string> CaseSpec::Dependencies() const {
    std::vector<std::string> out;
    auto add = [&](const std::string& r) {
        if (!r.empty() && std::find(out.begin(), out.end(), r) == out.end()) out.push_back(r);
    };
    for (const ArgSpec& a : args) add(a.ref);
    for (const CheckSpec& k : checks)
        if (k.kind == "sm2-verifies-with" || k.kind == "equals-data-of" || k.kind == "public-key-of") add(k.param);
    for (const std::string& n : needs) add(n);
    add(appliesCase);
    return out;
}

int Plan::FindCase(const std::string& n) const {
    for (size_t i = 0; i < cases.size(); ++i)
        if (cases[i].name == n) return static_cast<int>(i);
    return -1;
}

std::string PlanError::Format() const {
    std::ostringstream o;
    o << file << ":" << line << ": key '" << key << "': " << message;
    return o.str();
}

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
