/*
 * Runs a plan against a driver through a CallPort. Run reports the exports case first. For each
 * selected case, RunCase gates it, calls it for its rounds, and lets the judge decide. Passing
 * read-only cases may then be repeated as a soak, and the exit code is set. Cases interact through
 * the engine's state: verdicts_ feeds dependency checks, outputs_ keeps results and data arguments
 * that later applies and confirms checks read, and times_ collects call times. After a
 * PIN-sensitive call ends without an answer or with a failing code, stopped_ keeps every later
 * PIN-sensitive case from being called. Before the first writing case, the card's serial is
 * checked once against --card.
 */
#include "Engine.h"

#include "EntryPoints.h"
#include "Guard.h"
#include "Limits.h"

#include <SSCardDriver.h>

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

// Eight upper-case digits after 0x, so 31 gives 0x0000001F.
std::string Hex32(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08X", v);
    return b;
}

bool HasTag(const CaseSpec& c, const std::string& t) {
    return std::find(c.tags.begin(), c.tags.end(), t) != c.tags.end();
}

// The verdict of a case, a skip of a required case turned into a fail.
CaseResult& Finish(const CaseSpec& c, CaseResult* r, Verdict v, const std::string& why) {
    // Both the verdict and the reason are replaced, so a required case that skips carries the skip
    // reason inside its fail reason. Returning the reference lets callers finish and return in one
    // step.
    r->verdict = v;
    r->reason = why;
    if (v == Verdict::kSkip && c.required) {
        r->verdict = Verdict::kFail;
        r->reason = "a required case was skipped (" + why + ")";
    }
    return *r;
}

}  // namespace

// With no --only, every case is selected and unknown is left untouched. Each --only word selects
// every case whose name or tag equals it, and a word that selects nothing is reported.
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
    // A selected case takes along the cases it depends on, the rest of its group and the case
    // that restores it, and each of those its own.
    for (bool grew = true; grew;) {
        grew = false;
        auto take = [&](int j) {
            if (j >= 0 && !sel[static_cast<size_t>(j)]) sel[static_cast<size_t>(j)] = grew = true;
        };
        for (size_t i = 0; i < plan.cases.size(); ++i) {
            if (!sel[i]) continue;
            const CaseSpec& c = plan.cases[i];
            for (const std::string& d : c.Dependencies()) take(plan.FindCase(d));
            take(plan.FindCase(c.restoredBy));
            if (!c.group.empty())
                for (size_t j = 0; j < plan.cases.size(); ++j)
                    if (plan.cases[j].group == c.group) take(static_cast<int>(j));
        }
    }
    return sel;
}

// Calls one request after another and returns the outcomes in request order.
std::vector<CallOutcome> CallPort::CallTogether(const std::vector<CallRequest>& requests) {
    std::vector<CallOutcome> out;
    for (const CallRequest& r : requests) out.push_back(Call(r));
    return out;
}

// Treats the case's entry as exported under its plain name so the export gate passes, and records
// the verdict so later dependency checks see it.
CaseResult Engine::RunOne(const CaseSpec& c) {
    CaseResult r = RunCase(c, {{Entry(c.entry).name, ExportInfo{ExportForm::kPlain, ""}}});
    verdicts_[c.name] = r.verdict;
    return r;
}

// Runs before any call and predicts which cases would run, so that a run that could change the
// card without being able to change it back is refused up front.
std::string RestoreProblem(const Plan& plan, const RunOptions& options) {
    std::vector<bool> sel = SelectCases(plan, options.only, nullptr);
    auto missing = [&](const CaseSpec& c) {
        std::vector<std::string> out;
        for (const Presented& p : c.Secrets())
            if (!options.pins.count(p.name) && std::find(out.begin(), out.end(), p.name) == out.end()) out.push_back(p.name);
        return out;
    };
    // Which cases would be called (as far as the plan and the options tell before the run).
    std::map<std::string, bool> wouldRun;
    // A case would run only if it is selected, its writes are allowed, every secret it presents
    // has a --pin, and its dependencies would run. A dependency later in the plan reads as false
    // through operator[], so its dependent counts as not running.
    for (size_t i = 0; i < plan.cases.size(); ++i) {
        const CaseSpec& c = plan.cases[i];
        bool runs = sel[i] && (!c.writes || options.allowWrites) && missing(c).empty();
        for (const std::string& d : c.Dependencies()) runs = runs && wouldRun[d];
        wouldRun[c.name] = runs;
    }
    for (const CaseSpec& c : plan.cases) {
        if (!wouldRun[c.name] || c.restoredBy.empty()) continue;
        int j = plan.FindCase(c.restoredBy);
        if (j < 0) continue;
        std::vector<std::string> lack = missing(plan.cases[static_cast<size_t>(j)]);
        if (lack.empty()) continue;
        std::string pins;
        // For example, lacking user and admin gives "--pin user and --pin admin". Only the first
        // such case is reported.
        for (const std::string& p : lack) pins += (pins.empty() ? "--pin " : " and --pin ") + p;
        return c.name + " changes the card, and " + c.restoredBy + ", which changes it back, needs " + pins +
               ": give it, or leave " + c.name + " out (nothing was called)";
    }
    return "";
}

Engine::Engine(const Plan& plan, const RunOptions& options, CallPort& port)
    : plan_(plan),
      options_(options),
      port_(port),
      resolver_(plan_, options_.pins, outputs_, certs_),
      judge_(plan_, options_.pins, options_.now, outputs_, certs_) {}

// Checks every entry point, not only those of selected cases. A decorated name such as _Name@12
// has the number after its last @ read with atoi and compared with the prototype's stdcall
// argument size.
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

// Reads the signature certificate with PKI_GetCert and compares its serial with --card. Any
// failure here leaves every writing case not run.
bool Engine::CheckCard(std::string* problem) {
    CallRequest req;
    req.entry = FindEntry("PKI_GetCert");
    CallArg a;
    a.isInt = true;
    a.value = kCertSsSign;
    req.args.push_back(a);
    CallOutcome o = port_.Call(req);
    if (o.status != CallOutcome::Status::kReturned) {
        *problem = "the signature certificate could not be read to check --card";
        return false;
    }
    BufferReport b = CheckRegion(o.result.region, Entry(req.entry).msgCap);
    CertFacts f = ReadCertificate(b.text);
    if (o.result.code != 0 || !f.parsed) {
        *problem = "the card's signature certificate (type " + std::to_string(kCertSsSign) + ") could not be read to check --card";
        return false;
    }
    // Normalises --card the way ReadCertificate writes serials: upper case, no colons or spaces,
    // and leading 00 pairs removed while more than two digits remain. So 00:1a:2b becomes 1A2B.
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

// Returns true, with a verdict, when the case must not be called. The checks run in this order:
// the PIN stop, exports, writes, dependencies, PINs, applicability and confirmation. The card
// check comes last, so it is paid only for a writing case that would otherwise be called.
bool Engine::Gate(const CaseSpec& c, const std::map<std::string, ExportInfo>& exports, Verdict* verdict,
                  std::string* why) {
    auto stop = [&](Verdict v, const std::string& reason) {
        *verdict = v;
        *why = reason;
        return true;
    };
    const EntryPoint& e = Entry(c.entry);
    if (!stopped_.empty() && e.pinSensitive) return stop(Verdict::kNotRun, stopped_);
    auto ex = exports.find(e.name);
    if (ex == exports.end() || ex->second.form == ExportForm::kMissing)
        return stop(Verdict::kSkip, std::string("not exported: ") + e.name);
    if (c.writes && !options_.allowWrites) return stop(Verdict::kSkip, "needs --allow-writes");
    // A skipped dependency makes this case skip. A dependency that was never recorded, or that
    // ended any other way than pass, makes it not run.
    for (const std::string& d : c.Dependencies()) {
        auto it = verdicts_.find(d);
        if (it == verdicts_.end()) return stop(Verdict::kNotRun, "depends on " + d + ", which did not run");
        if (it->second == Verdict::kSkip) return stop(Verdict::kSkip, "depends on " + d + ", which was skipped");
        if (it->second != Verdict::kPass)
            return stop(Verdict::kNotRun, "depends on " + d + " (" + VerdictName(it->second) + ")");
    }
    std::string pin = resolver_.MissingEnvPin(c);
    if (!pin.empty()) return stop(Verdict::kSkip, "needs --pin " + pin + "=...");
    // The earlier case's stored result is compared with the named sample regardless of letter
    // case. No stored result means the case does not apply.
    if (!c.appliesCase.empty()) {
        auto out = outputs_.results.find(c.appliesCase);
        auto sample = plan_.samples.find(c.appliesSample);
        if (out == outputs_.results.end() || sample == plan_.samples.end() || Upper(out->second) != Upper(sample->second))
            return stop(Verdict::kSkip, "not applicable to this card: the result of " + c.appliesCase +
                                            " is not the sample " + c.appliesSample);
    }
    // outputs_.results holds only cases whose last round passed with code 0, so a case that failed
    // or answered non-zero leaves nothing to confirm.
    if (!c.confirms.empty() && !outputs_.results.count(c.confirms))
        return stop(Verdict::kSkip, "nothing to confirm: " + c.confirms + " did not answer 0");
    // Done once per engine; the outcome is reused for every later writing case.
    if (c.writes && !writeCheck_.checked) {
        writeCheck_.checked = true;
        writeCheck_.ok = CheckCard(&writeCheck_.problem);
    }
    if (c.writes && !writeCheck_.ok) return stop(Verdict::kNotRun, writeCheck_.problem);
    return false;
}

// Makes one call of the case. A false return ends the rounds, with the verdict already set by
// Finish. Arguments are resolved again each round, and only round 1 records their summary, with
// secret arguments shown as kind pin.
bool Engine::CallRound(const CaseSpec& c, int round, int rounds, CaseResult* r) {
    const EntryPoint& e = Entry(c.entry);
    Resolver::Resolved res = resolver_.Args(c);
    if (!res.skip.empty()) {
        Finish(c, r, Verdict::kSkip, res.skip);
        return false;
    }
    if (round == 1) {
        for (size_t i = 0; i < res.args.size(); ++i) {
            ArgSummary s;
            bool secret = c.args[i].form && c.args[i].form->secret;
            s.kind = res.args[i].isInt ? "int" : secret ? "pin" : "text";
            s.value = res.args[i].value;
            s.size = res.args[i].text.size();
            r->args.push_back(s);
        }
    }
    CallRequest req;
    req.entry = c.entry;
    req.args = res.args;
    req.env = resolver_.Env(c);
    CallOutcome o = port_.Call(req);
    ++calls_;
    if (options_.onCall) options_.onCall(calls_);
    r->called = true;
    r->rounds = round;
    std::string where = rounds > 1 ? "round " + std::to_string(round) + "/" + std::to_string(rounds) + ": " : "";
    // A PIN or key case that ends without an answer may have cost a try.
    if (o.status != CallOutcome::Status::kReturned && e.pinSensitive)
        Stop(c, o.status == CallOutcome::Status::kCrashed ? "crash" : o.status == CallOutcome::Status::kTimedOut ? "timeout" : "error");
    switch (o.status) {
    case CallOutcome::Status::kCrashed:
        r->exceptionCode = o.crash.exceptionCode;
        Finish(c, r, Verdict::kCrash,
               where + ExceptionName(o.crash.exceptionCode) + " (" + Hex32(o.crash.exceptionCode) + ") in " + e.name +
                   (o.crash.readPastArg >= 0 && o.crash.readPastArg + 1 < e.argCount
                        ? ": reads past argument " + std::to_string(o.crash.readPastArg + 1) + " (" +
                              e.argNames[o.crash.readPastArg] + ")"
                        : "") +
                   "; the host was restarted");
        return false;
    case CallOutcome::Status::kTimedOut: {
        char t[32];
        std::snprintf(t, sizeof t, "%g", options_.timeoutSeconds);
        Finish(c, r, Verdict::kTimeout,
               where + e.name + " did not return within " + t + " s; the host was ended and restarted");
        return false;
    }
    case CallOutcome::Status::kHostFailed:
        Finish(c, r, Verdict::kError, where + o.hostError);
        return false;
    case CallOutcome::Status::kReturned:
        break;
    }
    r->timesMs.push_back(o.result.callMs);
    // Spans are kept only when the host reported an end time, and they are shifted by
    // clockOriginMs onto the run's clock.
    if (o.result.endMs > 0)
        r->spans.push_back(CallSpan{o.result.startMs - options_.clockOriginMs, o.result.endMs - options_.clockOriginMs});
    times_[e.name].push_back(o.result.callMs);
    BufferReport b = CheckRegion(o.result.region, e.msgCap);
    r->code = o.result.code;
    r->message = judge_.Mask(b.text);
    // The data argument is recorded before judging, so it is kept even when this round then fails.
    outputs_.data[c.name] = Judge::DataArg(c, res.args);
    // The last argument tells the judge whether this is the first round. Warnings from all rounds
    // are merged without repeats.
    Judgement j = judge_.Call(c, res.args, o.result, round == 1);
    for (const std::string& w : j.warnings)
        if (std::find(r->warnings.begin(), r->warnings.end(), w) == r->warnings.end()) r->warnings.push_back(w);
    if (j.verdict != Verdict::kPass) {
        // Only a non-zero code stops PIN-sensitive cases here; a judged failure with code 0 does
        // not.
        if (e.pinSensitive && o.result.code != 0) Stop(c, "failure");
        std::string why = where + j.reason;
        if (!c.confirms.empty() && j.verdict == Verdict::kFail)
            why = c.confirms + " answered 0, but its effect is missing (a failure reported as success): " + why;
        Finish(c, r, j.verdict, why);
        return false;
    }
    // A passing round with a non-zero code removes any result an earlier round stored, so only a
    // round that answered 0 leaves a result for later checks.
    if (o.result.code == 0) outputs_.results[c.name] = b.text;
    else outputs_.results.erase(c.name);
    // Only PKI_GetCert certificates are kept as output, which is what the diff compares between
    // runs.
    if (e.name == std::string("PKI_GetCert") && o.result.code == 0) r->output = b.text;
    return true;
}

// Keeps the first cause only; later failures leave the message unchanged.
void Engine::Stop(const CaseSpec& c, const char* what) {
    if (stopped_.empty())
        stopped_ = std::string("the run stopped presenting PINs and keys after the ") + what + " of " + c.name +
                   ", which may have cost a try, so that no PIN gets locked";
}

CaseResult Engine::RunCase(const CaseSpec& c, const std::map<std::string, ExportInfo>& exports) {
    CaseResult r;
    r.name = c.name;
    r.entry = Entry(c.entry).name;
    r.tags = c.tags;
    r.writes = c.writes;
    Verdict gated;
    std::string why;
    if (Gate(c, exports, &gated, &why)) return Finish(c, &r, gated, why);
    // A flagged case takes its round count from options_.signRounds instead of its own.
    int rounds = c.roundsFromSignRounds ? options_.signRounds : c.rounds;
    r.rounds = 0;
    for (int round = 1; round <= rounds; ++round)
        if (!CallRound(c, round, rounds, &r)) return r;
    return Finish(c, &r, Verdict::kPass, "");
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
    // Repeat 1 is the main run, so the soak repeats start at 2.
    for (int rep = 2; rep <= options_.repeat; ++rep) {
        for (const CaseSpec* c : cases) {
            CaseResult r = RunCase(*c, {{Entry(c->entry).name, ExportInfo{ExportForm::kPlain, ""}}});
            // A failure in any repeat overwrites a passing first result with the repeat number and
            // reason. The new verdict goes into verdicts_, so later dependents are gated by it.
            if (r.verdict != Verdict::kPass) {
                for (CaseResult& first : report->cases) {
                    if (first.name == c->name && first.verdict == Verdict::kPass) {
                        first.verdict = r.verdict;
                        first.reason = "repeat " + std::to_string(rep) + ": " + r.reason;
                    }
                }
                verdicts_[c->name] = r.verdict;
            }
            // Samples are taken at the start, each time at least 100 more calls have been made,
            // and at the end.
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
        // The larger of private bytes and working set is fitted against the call count.
        mem.push_back(static_cast<double>(std::max(s.points[i].privateBytes, s.points[i].workingSet)));
        handles.push_back(s.points[i].handles);
    }
    s.bytesPerCall = Slope(x, mem);
    s.handlesPerCall = Slope(x, handles);
    double span = x.size() >= 2 ? x.back() - x.front() : 0;
    // Growth needs both a steep slope and a large total. 600 bytes per call over 2000 calls is 1.2
    // MB and counts; over 1000 calls, 0.6 MB does not. For handles, 0.1 per call over 600 calls is
    // 60 and counts.
    s.memoryGrowth = span > 0 && s.bytesPerCall >= 512 && s.bytesPerCall * span >= 1e6;
    s.handleGrowth = span > 0 && s.handlesPerCall >= 0.05 && s.handlesPerCall * span >= 50;
}

CaseResult Engine::SoakCase(const RunReport& report) const {
    CaseResult s;
    s.name = "soak";
    s.called = true;
    const SoakReport& sr = report.soak;
    char line[200];
    std::snprintf(line, sizeof line, "%d repeats, %llu calls: memory %+.0f bytes per call, handles %+.3f per call",
                  sr.repeat, static_cast<unsigned long long>(calls_), sr.bytesPerCall, sr.handlesPerCall);
    s.reason = line;
    s.verdict = Verdict::kPass;
    // Fewer than two samples give no slope, which is an error rather than a pass. When both kinds
    // of growth occur, the reason names memory.
    if (sr.points.size() < 2) {
        s.verdict = Verdict::kError;
        s.reason = "the host's memory and handle figures could not be read";
    } else if (sr.memoryGrowth || sr.handleGrowth) {
        s.verdict = Verdict::kFail;
        s.reason = std::string(sr.memoryGrowth ? "memory grows steadily (a leak in the driver?)" : "handles grow steadily") +
                   ": " + line;
    }
    return s;
}

// A crash or timeout wins over everything. Otherwise the run fails on a fail, error or not-run, on
// a run where no case but exports was called, or on a skip under --fail-on-skip.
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
    // Counts the exports case, the selected cases, and the soak case when --repeat exceeds 1.
    // Cases added by JudgeEntryLimits raise the total as they come.
    size_t total = 1 + static_cast<size_t>(std::count(sel.begin(), sel.end(), true)) + (options_.repeat > 1 ? 1 : 0);
    size_t index = 0;
    report->cases.push_back(ExportsCase(exports));
    if (progress) progress(++index, total, report->cases.back());
    std::vector<const CaseSpec*> soakCases;
    for (size_t i = 0; i < plan_.cases.size(); ++i) {
        if (!sel[i]) continue;
        const CaseSpec& c = plan_.cases[i];
        CaseResult r = RunCase(c, exports);
        // verdicts_ takes the verdict before JudgeCaseLimit may change r, so dependents see the
        // call's own result.
        verdicts_[c.name] = r.verdict;
        JudgeCaseLimit(c, &r);
        // A confirming case that fails also marks the case it confirms as failed, since that case
        // is already in the report.
        if (!c.confirms.empty() && r.verdict == Verdict::kFail) {
            for (CaseResult& w : report->cases) {
                if (w.name != c.confirms) continue;
                w.verdict = Verdict::kFail;
                w.reason = "it answered 0, but " + c.name + " found its effect missing: a failure reported as success";
            }
        }
        report->cases.push_back(r);
        if (progress) progress(++index, total, r);
        // Only read-only cases that passed are repeated in the soak.
        if (r.verdict == Verdict::kPass && !c.writes) soakCases.push_back(&c);
    }
    if (options_.repeat > 1) {
        Soak(soakCases, report);
        report->cases.push_back(SoakCase(*report));
        if (progress) progress(++index, total, report->cases.back());
    }
    // times_ holds every returned call, so the statistics include all rounds and soak repeats.
    for (auto& t : times_) report->timing[t.first] = ComputeStats(t.second);
    report->callTimes = times_;
    size_t before = report->cases.size();
    JudgeEntryLimits(plan_, report);
    for (size_t i = before; i < report->cases.size(); ++i)
        if (progress) progress(++index, total + report->cases.size() - before, report->cases[i]);
    report->exitCode = ExitCode(report->cases, options_.failOnSkip);
}

}  // namespace qvxcheck
