#include "Engine.h"

#include "EntryPoints.h"
#include "Guard.h"
#include "Regex.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <set>

namespace qvxcheck {
namespace {

std::string Upper(std::string s) {
    for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return s;
}

std::string Plural(size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string Hex32(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08X", v);
    return b;
}

bool HasTag(const CaseSpec& c, const std::string& t) {
    return std::find(c.tags.begin(), c.tags.end(), t) != c.tags.end();
}

// `n` bytes of double-byte text whose last byte is the lead byte of a character cut in two.
std::string GbkCut(size_t n) {
    if (n == 0) return "";
    std::string s;
    if ((n - 1) % 2) s += 'a';
    while (s.size() + 1 < n) s += "\xD6\xD0";  // a double-byte character
    s += '\xD6';                                // the lead byte of the one cut at the end
    return s;
}

}  // namespace

std::string WrongValue(const std::string& secret) {
    std::string s = secret.empty() ? "0000" : secret;
    // Each character moves on within its class, so hex digits stay hex digits.
    static const char* const kClasses[] = {"0123456789", "ABCDEF", "GHIJKLMNOPQRSTUVWXYZ", "abcdef",
                                           "ghijklmnopqrstuvwxyz"};
    for (char& ch : s) {
        bool moved = false;
        for (const char* cls : kClasses) {
            const char* at = std::strchr(cls, ch);
            if (ch && at) {
                ch = at[1] ? at[1] : cls[0];
                moved = true;
                break;
            }
        }
        if (!moved) ch = ch == 'x' ? 'y' : 'x';
    }
    return s;
}

std::vector<bool> SelectCases(const Plan& plan, const std::vector<std::string>& only, std::vector<std::string>* unknown) {
    std::vector<bool> sel(plan.cases.size(), only.empty());
    if (only.empty()) return sel;
    for (const std::string& o : only) {
        bool any = false;
        for (size_t i = 0; i < plan.cases.size(); ++i) {
            if (plan.cases[i].name == o || HasTag(plan.cases[i], o)) {
                sel[i] = true;
                any = true;
            }
        }
        if (!any && unknown) unknown->push_back(o);
    }
    // A selected case takes the cases it depends on along (they stand before it).
    for (size_t i = plan.cases.size(); i-- > 0;) {
        if (!sel[i]) continue;
        for (const std::string& d : plan.cases[i].Dependencies()) {
            int j = plan.FindCase(d);
            if (j >= 0) sel[static_cast<size_t>(j)] = true;
        }
    }
    return sel;
}

Engine::Engine(const Plan& plan, const RunOptions& options, CallPort& port) : plan_(plan), options_(options), port_(port) {}

const CertFacts& Engine::Cert(const std::string& b64) const {
    auto it = certs_.find(b64);
    if (it == certs_.end()) it = certs_.emplace(b64, ReadCertificate(b64)).first;
    return it->second;
}

std::string Engine::Mask(std::string text) const {
    // A wrong value made from a PIN would give the PIN away too.
    for (const auto& p : options_.pins) {
        for (const std::string& secret : {p.second, WrongValue(p.second)}) {
            if (secret.size() < 2) continue;
            size_t at;
            while ((at = text.find(secret)) != std::string::npos) text.replace(at, secret.size(), "****");
        }
    }
    return text;
}

std::string Engine::DataArg(const CaseSpec& c, const std::vector<CallArg>& args) const {
    const EntryPoint& e = Entry(c.entry);
    for (int i = 0; i + 1 < e.argCount && i < static_cast<int>(args.size()); ++i)
        if (std::string(e.argNames[i]) == "data") return args[static_cast<size_t>(i)].text;
    return "";
}

std::vector<std::pair<std::string, std::string>> Engine::Env(const CaseSpec& c) const {
    std::vector<std::pair<std::string, std::string>> env;
    for (auto [k, v] : c.env) {
        size_t at;
        while ((at = v.find("{pin:")) != std::string::npos) {
            size_t end = v.find('}', at);
            if (end == std::string::npos) break;
            std::string name = v.substr(at + 5, end - at - 5);
            auto it = options_.pins.find(name);
            v.replace(at, end - at + 1, it == options_.pins.end() ? "" : it->second);
        }
        env.emplace_back(k, v);
    }
    return env;
}

Engine::Resolved Engine::Resolve(const CaseSpec& c) {
    Resolved r;
    for (const ArgSpec& a : c.args) {
        CallArg out;
        using K = ArgSpec::Kind;
        switch (a.kind) {
        case K::kInt:
            out.isInt = true;
            out.value = a.value;
            break;
        case K::kText:
            out.text = a.text;
            break;
        case K::kOutput:
            out.text = outputs_[a.ref];
            break;
        case K::kDataOf:
            out.text = data_[a.ref];
            break;
        case K::kChangedDataOf:
            out.text = data_[a.ref];
            if (out.text.empty()) out.text = "x";
            else out.text.back() = static_cast<char>(out.text.back() == 'x' ? 'y' : 'x');
            break;
        case K::kFill: {
            std::string s;
            while (s.size() < a.bytes) s += a.text;
            s.resize(a.bytes);
            out.text = s;
            break;
        }
        case K::kRandom:
            out.text = RandomPrintable(a.bytes);
            break;
        case K::kGbkCut:
            out.text = GbkCut(a.bytes);
            break;
        case K::kPin: {
            auto it = options_.pins.find(a.text);
            if (it == options_.pins.end()) {
                r.skip = "needs --pin " + a.text + "=...";
                return r;
            }
            out.text = a.wrong ? WrongValue(it->second) : it->second;
            break;
        }
        case K::kTamper:
            out.text = TamperBase64(outputs_[a.ref]);
            break;
        case K::kTruncate:
            out.text = TruncateBase64(outputs_[a.ref], a.bytes, !a.hasBytes);
            break;
        case K::kEncryptTo: {
            const CertFacts& f = Cert(outputs_[a.ref]);
            out.text = f.parsed ? EncryptTo(f.publicKeyHex, a.text) : "";
            if (out.text.empty()) {
                r.skip = "no SM2 key in the certificate of " + a.ref + " to encrypt to";
                return r;
            }
            break;
        }
        case K::kEncryptFresh:
            out.text = EncryptTo(FreshPublicKey(), a.text);
            break;
        case K::kOwnSignature: {
            const CertFacts& f = Cert(outputs_[a.ref]);
            std::string key;
            for (const auto& k : plan_.ownKeys)
                if (f.parsed && PublicOf(k.second) == f.publicKeyHex) key = k.second;
            if (key.empty()) {
                r.skip = "not applicable to this card: the certificate of " + a.ref + " is not one of ours";
                return r;
            }
            out.text = SignWith(key, a.text);
            if (a.tampered) out.text = TamperBase64(out.text);
            break;
        }
        }
        r.args.push_back(out);
    }
    return r;
}

std::string Engine::RunChecks(const CaseSpec& c, const std::vector<CallArg>& args, const std::string& text,
                              std::vector<std::string>* warnings) const {
    std::vector<CheckSpec> checks;
    if (c.shape && *Entry(c.entry).resultShape) {
        std::string shape = Entry(c.entry).resultShape;
        size_t colon = shape.find(':');
        checks.push_back(CheckSpec{shape.substr(0, colon), colon == std::string::npos ? "" : shape.substr(colon + 1), 0});
    }
    checks.insert(checks.end(), c.checks.begin(), c.checks.end());
    auto output = [&](const std::string& ref) {
        auto it = outputs_.find(ref);
        return it == outputs_.end() ? std::string() : it->second;
    };
    for (const CheckSpec& k : checks) {
        if (k.kind == "certificate") {
            CertFacts f = ReadCertificate(text);
            if (!f.parsed) return "the result is no certificate: " + f.problem;
            std::string usage = CheckKeyUsage(f, k.param);
            if (!usage.empty()) return "the certificate's " + usage.substr(usage.find(' ') + 1);
            std::string validity = CheckValidity(f, options_.now);
            if (!validity.empty()) {
                std::string w = "the certificate is " + validity;
                if (std::find(warnings->begin(), warnings->end(), w) == warnings->end()) warnings->push_back(w);
            }
        } else if (k.kind == "base64") {
            if (!IsBase64(text)) return "the result is not one line of base64";
        } else if (k.kind == "hex") {
            size_t n = std::stoul(k.param);
            if (!IsHex(text, n))
                return "the result is not " + std::to_string(n) + " hexadecimal digits (got " +
                       std::to_string(text.size()) + " bytes)";
        } else if (k.kind == "regex") {
            if (!RegexSearch(k.param, text)) return "the result does not match /" + k.param + "/";
        } else if (k.kind == "sm3-of") {
            std::string want = Sm3Hex(DataArg(c, args));
            if (Upper(text) != want) return "the hash is not SM3 of the data (ours: " + want + ")";
        } else if (k.kind == "sm2-verifies-with") {
            const CertFacts& f = Cert(output(k.param));
            if (!f.parsed) return "no certificate from " + k.param + " to verify with";
            std::string data = DataArg(c, args);
            if (!VerifySignature(f.publicKeyHex, data, text))
                return "the signature does not verify under the certificate of " + k.param + " (our SM2, default user ID)";
            // Once per case is enough to show that the signature is bound to its plaintext.
            if (firstRound_) {
                std::string changed = data.empty() ? "x" : data;
                changed.back() = static_cast<char>(changed.back() ^ 1);
                if (VerifySignature(f.publicKeyHex, changed, text)) return "the signature verifies a changed plaintext too";
            }
        } else if (k.kind == "ciphertext") {
            std::string p = CheckCiphertextShape(text);
            if (!p.empty()) return p;
        } else if (k.kind == "signature") {
            std::string p = CheckSignatureShape(text);
            if (!p.empty()) return p;
        } else if (k.kind == "equals") {
            if (text != k.param) return "the result is not \"" + k.param + "\"";
        } else if (k.kind == "equals-sample") {
            auto it = plan_.samples.find(k.param);
            if (it == plan_.samples.end() || text != it->second) return "the result is not the sample " + k.param;
        } else if (k.kind == "equals-data-of") {
            auto it = data_.find(k.param);
            if (it == data_.end() || text != it->second)
                return "the result is not the data of " + k.param + " (" + std::to_string(text.size()) + " bytes, expected " +
                       std::to_string(it == data_.end() ? 0 : it->second.size()) + ")";
        } else if (k.kind == "public-key-of") {
            const CertFacts& f = Cert(output(k.param));
            if (!f.parsed) return "no certificate from " + k.param + " to compare with";
            if (Upper(text) != f.publicKeyHex) return "the public key is not the key of the certificate of " + k.param;
        }
    }
    return "";
}

Judgement Engine::JudgeCall(const CaseSpec& c, const std::vector<CallArg>& args, const CallResult& r) const {
    Judgement j;
    const EntryPoint& e = Entry(c.entry);
    std::vector<std::string> faults;
    if (r.stackDelta > 0) {
        faults.push_back("the stack pointer is " + std::to_string(r.stackDelta) + " bytes off after the call: " + e.name +
                         " does not remove its " + std::to_string(e.StdcallBytes()) +
                         " argument bytes (built with the C calling convention instead of stdcall?)");
    } else if (r.stackDelta < 0) {
        faults.push_back("the stack pointer is " + std::to_string(-r.stackDelta) + " bytes off after the call: " + e.name +
                         " removes more than its " + std::to_string(e.StdcallBytes()) + " argument bytes");
    }
    BufferReport b = CheckRegion(r.region, e.msgCap);
    if (r.region.size() != e.msgCap + 2 * kGuardSize) {
        j.verdict = Verdict::kError;
        j.reason = "the host returned a message buffer of the wrong size";
        return j;
    }
    if (b.underrun) faults.push_back("wrote " + Plural(b.underrun, "byte", "bytes") + " before the message buffer");
    if (b.overrun) faults.push_back("overrun by " + Plural(b.overrun, "byte", "bytes"));
    if (!b.terminated) faults.push_back("unterminated: no NUL in the " + std::to_string(e.msgCap) + "-byte message buffer");
    if (!faults.empty()) {
        j.verdict = Verdict::kFail;
        for (size_t i = 0; i < faults.size(); ++i) j.reason += (i ? "; " : "") + faults[i];
        return j;
    }
    if (!b.validGbk) j.warnings.push_back("the message is not valid GBK (byte " + std::to_string(FirstBadGbk(b.text)) + ")");
    auto fail = [&](const std::string& why) {
        j.verdict = Verdict::kFail;
        j.reason = why;
        return j;
    };
    std::string shown = Mask(b.text.substr(0, 120));
    switch (c.expect) {
    case Expect::kZero:
        if (r.code != 0) return fail("code " + std::to_string(r.code) + ", expected 0: " + shown);
        break;
    case Expect::kNonzero:
        if (r.code == 0) return fail("code 0 (success) where a failure was expected");
        break;
    case Expect::kCode:
        if (r.code != c.code) return fail("code " + std::to_string(r.code) + ", expected " + std::to_string(c.code) + ": " + shown);
        break;
    case Expect::kAny:
        break;
    }
    if (r.code != 0) {
        if (b.text.empty()) j.warnings.push_back("a failure without a message");
        return j;
    }
    std::string why = RunChecks(c, args, b.text, &j.warnings);
    if (!why.empty()) return fail(why + (c.expect == Expect::kAny || c.expect == Expect::kZero ? " (with code 0: a failure reported as success)" : ""));
    return j;
}

CaseResult Engine::ExportsCase(const std::map<std::string, ExportInfo>& exports) const {
    CaseResult r;
    r.name = "exports";
    r.entry = "";
    r.called = true;
    std::vector<std::string> missing, decorated, wrongBytes;
    for (int i = 0; i < kEntryCount; ++i) {
        const EntryPoint& e = Entry(i);
        auto it = exports.find(e.name);
        ExportForm form = it == exports.end() ? ExportForm::kMissing : it->second.form;
        if (form == ExportForm::kMissing) missing.push_back(e.name);
        if (form == ExportForm::kDecorated) {
            const std::string& dn = it->second.decoratedName;
            decorated.push_back(dn);
            size_t at = dn.rfind('@');
            if (at != std::string::npos && std::atoi(dn.c_str() + at + 1) != e.StdcallBytes())
                wrongBytes.push_back(dn + " (our prototype takes " + std::to_string(e.StdcallBytes()) + " argument bytes)");
        }
    }
    auto join = [](const std::vector<std::string>& v) {
        std::string s;
        for (size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + v[i];
        return s;
    };
    std::vector<std::string> problems;
    if (!wrongBytes.empty()) problems.push_back("decorated with the wrong argument size: " + join(wrongBytes));
    if (!decorated.empty()) problems.push_back("exported only under decorated names: " + join(decorated));
    if (!missing.empty()) problems.push_back("not exported: " + join(missing));
    if (problems.empty()) {
        r.verdict = Verdict::kPass;
        return r;
    }
    r.verdict = Verdict::kFail;
    r.reason = join(problems) + "; Quorvex.exe imports all 13 entry points by their plain names and would not load this library";
    return r;
}

bool Engine::CheckCard(std::string* problem) {
    CallRequest req;
    req.entry = FindEntry("PKI_GetCert");
    CallArg a;
    a.isInt = true;
    a.value = 12;
    req.args.push_back(a);
    CallOutcome o = port_.Call(req);
    if (o.status != CallOutcome::Status::kReturned) {
        *problem = "the signature certificate could not be read to check --card";
        return false;
    }
    BufferReport b = CheckRegion(o.result.region, Entry(req.entry).msgCap);
    CertFacts f = ReadCertificate(b.text);
    if (o.result.code != 0 || !f.parsed) {
        *problem = "the card's signature certificate (type 12) could not be read to check --card";
        return false;
    }
    std::string want = Upper(options_.cardSerial);
    want.erase(std::remove_if(want.begin(), want.end(), [](char ch) { return ch == ':' || ch == ' '; }), want.end());
    while (want.size() > 2 && want.compare(0, 2, "00") == 0) want.erase(0, 2);
    if (want != f.serialHex) {
        *problem = "this card's signature certificate has serial number " + f.serialHex + ", not --card " +
                   options_.cardSerial + ": no write was made";
        return false;
    }
    return true;
}

CaseResult Engine::RunCase(const CaseSpec& c, const std::map<std::string, ExportInfo>& exports) {
    const EntryPoint& e = Entry(c.entry);
    CaseResult r;
    r.name = c.name;
    r.entry = e.name;
    r.tags = c.tags;
    r.writes = c.writes;
    auto finish = [&](Verdict v, const std::string& why) {
        r.verdict = v;
        r.reason = why;
        if (v == Verdict::kSkip && c.required) {
            r.verdict = Verdict::kFail;
            r.reason = "a required case was skipped (" + why + ")";
        }
        return r;
    };
    if (!stopped_.empty()) return finish(Verdict::kNotRun, stopped_);
    auto ex = exports.find(e.name);
    if (ex == exports.end() || ex->second.form == ExportForm::kMissing)
        return finish(Verdict::kSkip, std::string("not exported: ") + e.name);
    if (c.writes && !options_.allowWrites) return finish(Verdict::kSkip, "needs --allow-writes");
    for (const std::string& d : c.Dependencies()) {
        auto it = verdicts_.find(d);
        if (it == verdicts_.end()) return finish(Verdict::kNotRun, "depends on " + d + ", which did not run");
        if (it->second == Verdict::kSkip) return finish(Verdict::kSkip, "depends on " + d + ", which was skipped");
        if (it->second != Verdict::kPass)
            return finish(Verdict::kNotRun, "depends on " + d + " (" + VerdictName(it->second) + ")");
    }
    for (const auto& kv : c.env) {
        size_t at = 0;
        while ((at = kv.second.find("{pin:", at)) != std::string::npos) {
            size_t end = kv.second.find('}', at);
            std::string name = kv.second.substr(at + 5, end == std::string::npos ? std::string::npos : end - at - 5);
            if (!options_.pins.count(name)) return finish(Verdict::kSkip, "needs --pin " + name + "=...");
            at += 5;
        }
    }
    if (!c.appliesCase.empty()) {
        auto out = outputs_.find(c.appliesCase);
        auto sample = plan_.samples.find(c.appliesSample);
        if (out == outputs_.end() || sample == plan_.samples.end() || Upper(out->second) != Upper(sample->second))
            return finish(Verdict::kSkip, "not applicable to this card: the result of " + c.appliesCase +
                                              " is not the sample " + c.appliesSample);
    }
    if (c.writes && !writeCheck_.checked) {
        writeCheck_.checked = true;
        writeCheck_.ok = CheckCard(&writeCheck_.problem);
    }
    if (c.writes && !writeCheck_.ok) return finish(Verdict::kNotRun, writeCheck_.problem);

    int rounds = c.roundsFromSignRounds ? options_.signRounds : c.rounds;
    r.rounds = 0;
    for (int round = 1; round <= rounds; ++round) {
        Resolved res = Resolve(c);
        if (!res.skip.empty()) return finish(Verdict::kSkip, res.skip);
        if (round == 1) {
            for (size_t i = 0; i < res.args.size(); ++i) {
                ArgSummary s;
                bool pin = c.args[i].kind == ArgSpec::Kind::kPin;
                s.kind = res.args[i].isInt ? "int" : pin ? "pin" : "text";
                s.value = res.args[i].value;
                s.size = res.args[i].text.size();
                r.args.push_back(s);
            }
        }
        firstRound_ = round == 1;
        CallRequest req;
        req.entry = c.entry;
        req.args = res.args;
        req.env = Env(c);
        CallOutcome o = port_.Call(req);
        ++calls_;
        r.called = true;
        r.rounds = round;
        std::string where = rounds > 1 ? "round " + std::to_string(round) + "/" + std::to_string(rounds) + ": " : "";
        if (o.status == CallOutcome::Status::kCrashed) {
            r.exceptionCode = o.crash.exceptionCode;
            return finish(Verdict::kCrash, where + ExceptionName(o.crash.exceptionCode) + " (" + Hex32(o.crash.exceptionCode) +
                                               ") in " + e.name + "; the host was restarted");
        }
        if (o.status == CallOutcome::Status::kTimedOut) {
            char t[32];
            std::snprintf(t, sizeof t, "%g", options_.timeoutSeconds);
            return finish(Verdict::kTimeout, where + e.name + " did not return within " + t +
                                                 " s; the host was ended and restarted");
        }
        if (o.status == CallOutcome::Status::kHostFailed) return finish(Verdict::kError, where + o.hostError);
        r.timesMs.push_back(o.result.callMs);
        times_[e.name].push_back(o.result.callMs);
        BufferReport b = CheckRegion(o.result.region, e.msgCap);
        r.code = o.result.code;
        r.message = Mask(b.text);
        data_[c.name] = DataArg(c, res.args);
        Judgement j = JudgeCall(c, res.args, o.result);
        for (const std::string& w : j.warnings)
            if (std::find(r.warnings.begin(), r.warnings.end(), w) == r.warnings.end()) r.warnings.push_back(w);
        if (j.verdict != Verdict::kPass) {
            bool pinFailure = e.pinSensitive && o.result.code != 0 &&
                              (c.expect == Expect::kZero || c.expect == Expect::kCode);
            if (pinFailure)
                stopped_ = "the run stopped after an unexpected failure of " + c.name +
                           " (a PIN operation), so that no PIN gets locked";
            return finish(j.verdict, where + j.reason);
        }
        if (o.result.code == 0) outputs_[c.name] = b.text;
        else outputs_.erase(c.name);
        if (e.name == std::string("PKI_GetCert") && o.result.code == 0) r.output = b.text;
    }
    return finish(Verdict::kPass, "");
}

void Engine::Soak(const std::vector<const CaseSpec*>& cases, RunReport* report) {
    SoakReport& s = report->soak;
    s.repeat = options_.repeat;
    auto sample = [&] {
        HostStats st;
        if (port_.Stats(&st)) s.points.push_back(SoakPoint{calls_, st.privateBytes, st.workingSet, st.handles});
    };
    sample();
    uint64_t nextSample = calls_ + 100;
    for (int rep = 2; rep <= options_.repeat; ++rep) {
        for (const CaseSpec* c : cases) {
            CaseResult r = RunCase(*c, {{Entry(c->entry).name, ExportInfo{ExportForm::kPlain, ""}}});
            if (r.verdict != Verdict::kPass) {
                for (CaseResult& first : report->cases) {
                    if (first.name == c->name && first.verdict == Verdict::kPass) {
                        first.verdict = r.verdict;
                        first.reason = "repeat " + std::to_string(rep) + ": " + r.reason;
                    }
                }
                verdicts_[c->name] = r.verdict;
            }
            if (calls_ >= nextSample) {
                sample();
                nextSample = calls_ + 100;
            }
        }
    }
    sample();
    // The first point is taken before the repeats warm the driver up; leave it out of the slope.
    std::vector<double> x, mem, handles;
    for (size_t i = s.points.size() > 2 ? 1 : 0; i < s.points.size(); ++i) {
        x.push_back(static_cast<double>(s.points[i].calls));
        mem.push_back(static_cast<double>(std::max(s.points[i].privateBytes, s.points[i].workingSet)));
        handles.push_back(s.points[i].handles);
    }
    s.bytesPerCall = Slope(x, mem);
    s.handlesPerCall = Slope(x, handles);
    double span = x.size() >= 2 ? x.back() - x.front() : 0;
    s.memoryGrowth = span > 0 && s.bytesPerCall >= 512 && s.bytesPerCall * span >= 1e6;
    s.handleGrowth = span > 0 && s.handlesPerCall >= 0.05 && s.handlesPerCall * span >= 50;
}

int Engine::ExitCode(const std::vector<CaseResult>& cases, bool failOnSkip) {
    bool crash = false, fail = false, skip = false, ran = false;
    for (const CaseResult& r : cases) {
        if (r.name != "exports" && r.called) ran = true;
        switch (r.verdict) {
        case Verdict::kCrash:
        case Verdict::kTimeout: crash = true; break;
        case Verdict::kFail:
        case Verdict::kError:
        case Verdict::kNotRun: fail = true; break;
        case Verdict::kSkip: skip = true; break;
        case Verdict::kPass: break;
        }
    }
    if (crash) return kExitCrash;
    if (fail || !ran || (failOnSkip && skip)) return kExitFail;
    return kExitPass;
}

void Engine::Run(const std::map<std::string, ExportInfo>& exports, RunReport* report, const Progress& progress) {
    std::vector<bool> sel = SelectCases(plan_, options_.only, nullptr);
    size_t total = 1 + static_cast<size_t>(std::count(sel.begin(), sel.end(), true)) + (options_.repeat > 1 ? 1 : 0);
    size_t index = 0;
    report->cases.push_back(ExportsCase(exports));
    if (progress) progress(++index, total, report->cases.back());
    std::vector<const CaseSpec*> soakCases;
    for (size_t i = 0; i < plan_.cases.size(); ++i) {
        if (!sel[i]) continue;
        const CaseSpec& c = plan_.cases[i];
        CaseResult r = RunCase(c, exports);
        verdicts_[c.name] = r.verdict;
        report->cases.push_back(r);
        if (progress) progress(++index, total, r);
        if (r.verdict == Verdict::kPass && !c.writes) soakCases.push_back(&c);
    }
    if (options_.repeat > 1) {
        Soak(soakCases, report);
        CaseResult s;
        s.name = "soak";
        s.called = true;
        const SoakReport& sr = report->soak;
        char line[200];
        std::snprintf(line, sizeof line, "%d repeats, %llu calls: memory %+.0f bytes per call, handles %+.3f per call",
                      sr.repeat, static_cast<unsigned long long>(calls_), sr.bytesPerCall, sr.handlesPerCall);
        s.reason = line;
        s.verdict = Verdict::kPass;
        if (sr.points.size() < 2) {
            s.verdict = Verdict::kError;
            s.reason = "the host's memory and handle figures could not be read";
        } else if (sr.memoryGrowth || sr.handleGrowth) {
            s.verdict = Verdict::kFail;
            s.reason = std::string(sr.memoryGrowth ? "memory grows steadily (a leak in the driver?)" : "handles grow steadily") +
                       ": " + line;
        }
        report->cases.push_back(s);
        if (progress) progress(++index, total, s);
    }
    for (auto& t : times_) report->timing[t.first] = ComputeStats(t.second);
    report->exitCode = ExitCode(report->cases, options_.failOnSkip);
}

}  // namespace qvxcheck
