/*
 * Picks the cases that may run concurrently and runs them two ways. RunThreads sends each case to
 * one port as simultaneous calls, one per thread with its own inputs. It judges each answer, and
 * retries a failing answer against the other threads' inputs to detect crossed-over answers.
 * RunProcesses runs the chosen cases on several ports at once, each through its own read-only
 * Engine on its own std::thread. Both fill a LoadReport of per-unit tallies and timings and add
 * CaseResults to the report. LoadCases needs the single run's results first.
 */
#include "Load.h"

#include "EntryPoints.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

#include <SSCardEntryPoints.h>

namespace qvxcheck {
namespace {

bool HasTag(const CaseSpec& c, const char* t) { return std::find(c.tags.begin(), c.tags.end(), t) != c.tags.end(); }

// What an entry point answers with, for "thread 2's hash answered with thread 3's input": the
// entry-point table's column of what a successful call leaves in the message.
std::string Answer(const std::string& entry) {
    const int index = FindEntry(entry);
    // Entry names the table does not know fall back to "<entry> answer".
    if (index < 0) return entry + " answer";
    switch (kSSCardEntries[index].gives) {
    case SSCARD_GIVES_CERT: return "certificate";
    case SSCARD_GIVES_HASH: return "hash";
    case SSCARD_GIVES_SIGNATURE: return "signature";
    case SSCARD_GIVES_CIPHERTEXT: return "ciphertext";
    case SSCARD_GIVES_PLAINTEXT: return "decryption";
    case SSCARD_GIVES_PUBLIC_KEY: return "public key";
    // VerifySign has no column value of its own here, so it is named by its index.
    default: return index == SSCARD_ID_PKI_VerifySign ? "verification" : entry + " answer";
    }
}

double Seconds(std::chrono::steady_clock::time_point since) {
    // Returns the elapsed time in milliseconds.
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

// The worse of two verdicts, the first reason kept for equals.
void Worsen(CaseResult* r, Verdict v, const std::string& why) {
    // Only a strictly higher rank replaces the verdict, so among equal ranks the first reason
    // stays.
    if (VerdictRank(v) > VerdictRank(r->verdict)) {
        r->verdict = v;
        r->reason = why;
    }
}

void Tally(LoadUnit* u, const CaseResult& r) {
    ++u->verdicts[VerdictName(r.verdict)];
    if (r.verdict == Verdict::kTimeout) ++u->timeouts;
    if (r.verdict == Verdict::kCrash) ++u->crashes;
    // Every non-passing call with a reason is kept as "name: reason".
    if (r.verdict != Verdict::kPass && !r.reason.empty()) u->problems.push_back(r.name + ": " + r.reason);
}

void FinishTiming(LoadUnit* u) {
    // Run once all the unit's calls are in, turning each entry point's collected times into stats.
    for (const auto& t : u->timesMs) u->timing[t.first] = ComputeStats(t.second);
}

}  // namespace

bool RunsUnderLoad(const CaseSpec& c) {
    // Cases that write, set an environment, carry the "pin" tag or have no entry point never run
    // under load.
    if (c.writes || !c.env.empty() || HasTag(c, "pin") || c.entry < 0) return false;
    const EntryPoint& e = Entry(c.entry);
    // Sign and decrypt may ask for the PIN on a card that wants it, but make no PIN operation;
    // the PIN's own verification is one.
    if (e.writes || FindEntry(e.name) == SSCARD_ID_PKI_VerifyPIN) return false;
    // Any argument of a secret form excludes the case too.
    for (const ArgSpec& a : c.args)
        if (a.form && a.form->secret) return false;
    return true;
}

std::vector<const CaseSpec*> LoadCases(const Plan& plan, const std::vector<CaseResult>& single) {
    std::map<std::string, Verdict> verdicts;
    // Keyed by name, so with duplicate names the last result wins.
    for (const CaseResult& r : single) verdicts[r.name] = r.verdict;
    std::vector<const CaseSpec*> out;
    for (const CaseSpec& c : plan.cases) {
        auto it = verdicts.find(c.name);
        // Only cases that passed in the single run qualify.
        if (it == verdicts.end() || it->second != Verdict::kPass || !RunsUnderLoad(c)) continue;
        // What it depends on must run under load before it (a host of its own starts afresh).
        bool depsIn = true;
        // A dependency counts only if it is already in the output, so one that comes later in the
        // plan, or did not qualify, drops the case.
        for (const std::string& d : c.Dependencies())
            depsIn = depsIn && std::any_of(out.begin(), out.end(), [&](const CaseSpec* o) { return o->name == d; });
        if (depsIn) out.push_back(&c);
    }
    return out;
}

void RunThreads(Engine& engine, CallPort& port, const std::vector<const CaseSpec*>& cases, int threads, int repeat,
                RunReport* report, const LoadProgress& progress) {
    auto started = std::chrono::steady_clock::now();
    LoadReport lr;
    lr.kind = "threads";
    lr.width = threads;
    lr.repeat = repeat;
    // One unit per thread, named "thread 1" upward.
    lr.units.resize(static_cast<size_t>(threads));
    for (int t = 1; t <= threads; ++t) lr.units[static_cast<size_t>(t - 1)].name = "thread " + std::to_string(t);
    std::vector<CaseResult> results;
    for (const CaseSpec* c : cases) {
        CaseResult r;
        r.name = "threads:" + c->name;
        r.entry = Entry(c->entry).name;
        r.tags = c->tags;
        r.tags.push_back("threads");
        // Each case result starts as a pass and is only ever worsened.
        r.verdict = Verdict::kPass;
        results.push_back(r);
    }
    uint64_t calls = 0;
    for (int rep = 1; rep <= repeat; ++rep) {
        for (size_t ci = 0; ci < cases.size(); ++ci) {
            const CaseSpec& c = *cases[ci];
            CaseResult& r = results[ci];
            const EntryPoint& e = Entry(c.entry);
            // The "repeat N: " prefix is used only when there is more than one repeat.
            std::string where = repeat > 1 ? "repeat " + std::to_string(rep) + ": " : "";
            // Each thread its own inputs: random texts are new for each, a filled text starts
            // its pattern one byte further on per thread (same length and kind of bytes).
            std::vector<std::vector<CallArg>> args(static_cast<size_t>(threads));
            std::string skip;
            // Arguments are resolved once per thread; the first skip stops resolving for this case
            // and repeat.
            for (int t = 0; t < threads && skip.empty(); ++t) {
                Resolver::Resolved res = engine.resolver().Args(c);
                skip = res.skip;
                args[static_cast<size_t>(t)] = res.args;
                for (size_t a = 0; a < c.args.size() && a < args[static_cast<size_t>(t)].size(); ++a) {
                    std::string& text = args[static_cast<size_t>(t)][a].text;
                    // A filled argument is rotated by the thread number modulo the pattern length.
                    // Pattern "ABC" for thread index 1 becomes "BCA", so a 5-byte text reads
                    // "BCABC".
                    if (c.args[a].form && std::string(c.args[a].form->name) == "fill" && !c.args[a].text.empty() && !text.empty()) {
                        size_t shift = static_cast<size_t>(t) % c.args[a].text.size();
                        std::string pattern = c.args[a].text.substr(shift) + c.args[a].text.substr(0, shift);
                        for (size_t i = 0; i < text.size(); ++i) text[i] = pattern[i % pattern.size()];
                    }
                }
            }
            // A skip goes into the case's verdict through Worsen, and the case is not called in
            // this repeat.
            if (!skip.empty()) {
                Worsen(&r, Verdict::kSkip, where + skip);
                continue;
            }
            std::vector<CallRequest> reqs(static_cast<size_t>(threads));
            for (int t = 0; t < threads; ++t) {
                reqs[static_cast<size_t>(t)].entry = c.entry;
                reqs[static_cast<size_t>(t)].args = args[static_cast<size_t>(t)];
            }
            // All threads' requests go to the port in one batch, so the calls overlap.
            std::vector<CallOutcome> outs = port.CallTogether(reqs);
            r.called = true;
            // Bounded by the outcomes returned, in case fewer than the requested threads came
            // back.
            for (int t = 0; t < threads && t < static_cast<int>(outs.size()); ++t) {
                const CallOutcome& o = outs[static_cast<size_t>(t)];
                LoadUnit& u = lr.units[static_cast<size_t>(t)];
                ++u.calls;
                ++calls;
                CaseResult one;  // this thread's call, for its unit's tally
                one.name = c.name;
                std::string who = "thread " + std::to_string(t + 1);
                char limit[32];
                std::snprintf(limit, sizeof limit, "%g", engine.options().timeoutSeconds);
                switch (o.status) {
                case CallOutcome::Status::kCrashed:
                    one.verdict = Verdict::kCrash;
                    one.reason = where + "the host ended (exception " + std::to_string(o.crash.exceptionCode) + ") in " +
                                 e.name + " with " + std::to_string(threads) + " threads calling at once";
                    r.exceptionCode = o.crash.exceptionCode;
                    break;
                case CallOutcome::Status::kTimedOut:
                    one.verdict = Verdict::kTimeout;
                    one.reason = where + e.name + " did not return within " + limit + " s with " + std::to_string(threads) +
                                 " threads calling at once (a deadlock?); the host was ended and restarted";
                    break;
                case CallOutcome::Status::kHostFailed:
                    one.verdict = Verdict::kError;
                    one.reason = where + o.hostError;
                    break;
                case CallOutcome::Status::kReturned: {
                    ++u.codes[o.result.code];
                    u.timesMs[e.name].push_back(o.result.callMs);
                    r.timesMs.push_back(o.result.callMs);
                    // A span is kept only when an end time was reported, both ends shifted by the
                    // clock origin.
                    if (o.result.endMs > 0)
                        r.spans.push_back(CallSpan{o.result.startMs - engine.options().clockOriginMs,
                                                   o.result.endMs - engine.options().clockOriginMs});
                    r.code = o.result.code;
                    // firstRound is false, so the checks made once per case are not repeated under
                    // load.
                    Judgement j = engine.judge().Call(c, args[static_cast<size_t>(t)], o.result, false);
                    one.verdict = j.verdict;
                    one.reason = j.reason.empty() ? "" : where + who + ": " + j.reason;
                    if (j.verdict == Verdict::kPass) break;
                    // An answer that holds for another thread's input crossed over from its call.
                    for (int k = 0; k < threads; ++k) {
                        // The thread itself, and threads whose argument counts differ, are not
                        // compared.
                        if (k == t || args[static_cast<size_t>(k)].size() != args[static_cast<size_t>(t)].size()) continue;
                        bool same = true;
                        for (size_t a = 0; a < args[static_cast<size_t>(k)].size(); ++a)
                            same = same && args[static_cast<size_t>(k)][a].text == args[static_cast<size_t>(t)][a].text &&
                                   args[static_cast<size_t>(k)][a].value == args[static_cast<size_t>(t)][a].value;
                        // Identical inputs are skipped: a pass on them would prove nothing about
                        // crossing over.
                        if (same) continue;
                        // If the answer passes for another thread's input, only the reason
                        // changes; the failing verdict stays.
                        if (engine.judge().Call(c, args[static_cast<size_t>(k)], o.result, false).verdict == Verdict::kPass) {
                            one.reason = where + who + "'s " + Answer(e.name) + " answered with thread " +
                                         std::to_string(k + 1) + "'s input: " + e.name +
                                         " shares its answer between calls made at once";
                            break;
                        }
                    }
                    break;
                }
                }
                Tally(&u, one);
                Worsen(&r, one.verdict, one.reason);
            }
            // Progress is reported after each case per repeat, with the running total of calls.
            if (progress) progress(r, calls);
        }
    }
    for (LoadUnit& u : lr.units) FinishTiming(&u);
    lr.wallMs = Seconds(started);
    for (CaseResult& r : results) {
        // Rounds count the returned, timed calls across all threads and repeats.
        r.rounds = static_cast<int>(r.timesMs.size());  // each call of each thread a round
        report->cases.push_back(r);
    }
    report->load.push_back(lr);
}

void RunProcesses(const Plan& plan, const RunOptions& options, const std::vector<CallPort*>& ports,
                  const std::vector<const CaseSpec*>& cases, int repeat, RunReport* report,
                  const LoadProgress& progress) {
    auto started = std::chrono::steady_clock::now();
    LoadReport lr;
    lr.kind = "processes";
    lr.width = static_cast<int>(ports.size());
    lr.repeat = repeat;
    lr.units.resize(ports.size());
    // One summary result per host, holding the worst of its cases.
    std::vector<CaseResult> hostCases(ports.size());
    std::mutex lock;
    uint64_t calls = 0;
    // Each host runs without writes or PINs, and with repeat 1, since repetition is done by the
    // loop below.
    RunOptions readOnly = options;
    readOnly.allowWrites = false;
    readOnly.pins.clear();
    readOnly.repeat = 1;
    auto host = [&](size_t h) {
        LoadUnit& u = lr.units[h];
        u.name = "host " + std::to_string(h + 1);
        CaseResult& hc = hostCases[h];
        hc.name = "processes:" + u.name;
        hc.tags = {"processes"};
        hc.verdict = Verdict::kPass;
        hc.called = true;
        // Each host gets its own Engine over its own port; only the counter and progress below are
        // shared.
        Engine engine(plan, readOnly, *ports[h]);
        for (int rep = 1; rep <= repeat; ++rep) {
            for (const CaseSpec* c : cases) {
                CaseResult r = engine.RunOne(*c);
                u.calls += static_cast<uint64_t>(r.rounds);
                // Codes are counted only for calls that returned, and at least once even when no
                // rounds are recorded.
                if (r.called && r.verdict != Verdict::kCrash && r.verdict != Verdict::kTimeout) u.codes[r.code] += std::max(r.rounds, 1);
                u.timesMs[r.entry].insert(u.timesMs[r.entry].end(), r.timesMs.begin(), r.timesMs.end());
                hc.timesMs.insert(hc.timesMs.end(), r.timesMs.begin(), r.timesMs.end());
                hc.rounds += r.rounds;
                if (repeat > 1 && !r.reason.empty()) r.reason = "repeat " + std::to_string(rep) + ": " + r.reason;
                Tally(&u, r);
                // The host's reason names the case, as "case: reason".
                Worsen(&hc, r.verdict, c->name + ": " + r.reason);
                // The lock guards the shared call total and the progress callback; units and host
                // results are indexed per host and need no lock.
                std::lock_guard<std::mutex> hold(lock);
                calls += static_cast<uint64_t>(r.rounds);
                if (progress) progress(r, calls);
            }
        }
        FinishTiming(&u);
        // A passing host's reason reads, for example, "4 cases x 2 with 3 hosts at once".
        if (hc.verdict == Verdict::kPass)
            hc.reason = std::to_string(cases.size()) + " cases x " + std::to_string(repeat) + " with " +
                        std::to_string(ports.size()) + " hosts at once";
    };
    std::vector<std::thread> runners;
    for (size_t h = 0; h < ports.size(); ++h) runners.emplace_back(host, h);
    // All hosts are joined before the wall time is taken and results are added.
    for (std::thread& t : runners) t.join();
    lr.wallMs = Seconds(started);
    for (const CaseResult& r : hostCases) report->cases.push_back(r);
    report->load.push_back(lr);
}

}  // namespace qvxcheck
