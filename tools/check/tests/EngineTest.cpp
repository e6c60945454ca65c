// The engine against the virtual card's operations called in-process (no host process), with
// faults injected into their answers.
#include "Engine.h"
#include "EntryPoints.h"
#include "Guard.h"
#include "Load.h"
#include "Plan.h"

#include "InProcessPort.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>

namespace qvxcheck {
namespace {

// Loads the built-in plan for each test, with a fixed time and eight signing rounds, and keeps
// each case's result by name.
class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("QUORVEX_CARD_PROMPT", "answer", 1);
        setenv("QUORVEX_CARD_PIN", "123456", 1);
        std::vector<PlanError> errors;
        ASSERT_TRUE(LoadPlan(QVX_BUILTIN_PLAN, &plan, &errors));
        options.signRounds = 8;
        options.now = "20270101T000000";
    }
    // `verdicts` keeps results across calls; a test that runs more than once clears it between
    // runs.
    RunReport Run(InProcessPort& port, const std::map<std::string, ExportInfo>& exports = AllPlain()) {
        RunReport r;
        Engine e(plan, options, port);
        e.Run(exports, &r, nullptr);
        for (const CaseResult& c : r.cases) verdicts[c.name] = c;
        return r;
    }
    Plan plan;
    RunOptions options;
    std::map<std::string, CaseResult> verdicts;
};

TEST_F(EngineTest, BuiltinSuitePassesOnTheVirtualCard) {
    InProcessPort port;
    options.pins["user"] = "123456";
    RunReport r = Run(port);
    for (const CaseResult& c : r.cases) {
        // Without `allowWrites` every writing case must be skipped for that reason; of the other
        // cases, only `write.new-certificate` is left out of the pass check.
        if (c.writes) {
            EXPECT_EQ(Verdict::kSkip, c.verdict) << c.name;
            EXPECT_EQ("needs --allow-writes", c.reason) << c.name;
        } else if (c.name != "write.new-certificate") {
            EXPECT_EQ(Verdict::kPass, c.verdict) << c.name << ": " << c.reason;
        }
    }
    EXPECT_EQ(kExitPass, r.exitCode);
    // Matches the eight rounds set in SetUp.
    EXPECT_EQ(8, verdicts["sign.rounds"].rounds);
    EXPECT_EQ(Verdict::kPass, verdicts["pubkey.current"].verdict);
    EXPECT_FALSE(verdicts["cert.sign"].output.empty()) << "certificates are kept for diff";
    // The card must not be written to at all when writes are not allowed.
    for (const std::string& e : port.called) EXPECT_NE("PKI_ChangePIN", e) << "no write without --allow-writes";
}

// Answers changed after the card made them: each caught with its verdict, the run going on.
struct Fault {
    const char* name;
    const char* entry;
    // Gets the outcome after the in-process card made it, with the entry's `msgCap` as `cap`.
    std::function<void(CallOutcome*, size_t cap)> change;
    const char* caseName;
    Verdict verdict;
    const char* reason;
    int exitCode;
};

TEST_F(EngineTest, FaultsAreCaughtAndTheRunGoesOn) {
    const Fault faults[] = {
        {"hash not SM3", "PKI_HashData",
         [](CallOutcome* o, size_t) {
             // Flips the low bit of the first output byte after the guard, only on a successful
             // answer.
             if (o->result.code == 0) o->result.region[kGuardSize] ^= 1;
         },
         "hash.64", Verdict::kFail, "not SM3 of the data", kExitFail},
        {"one byte past the buffer", "PKI_GetCert", [](CallOutcome* o, size_t cap) { o->result.region[kGuardSize + cap] = 0; },
         "cert.sign", Verdict::kFail, "overrun by 1 byte", kExitFail},
        {"unterminated", "PKI_VerifySign",
         [](CallOutcome* o, size_t cap) { std::fill_n(o->result.region.begin() + kGuardSize, cap, 'x'); },
         "verify.card-signature", Verdict::kFail, "unterminated", kExitFail},
        {"cdecl callee", "PKI_SignData", [](CallOutcome* o, size_t) { o->result.stackDelta = 12; }, "sign.default",
         Verdict::kFail, "does not remove its 12 argument bytes", kExitFail},
        {"success with a malformed certificate", "PKI_GetCert",
         [](CallOutcome* o, size_t) {
             // Keeps the success code but puts a short text in place of the certificate.
             if (o->result.code == 0) std::strcpy(reinterpret_cast<char*>(o->result.region.data() + kGuardSize), "TUlJ");
         },
         "cert.sign", Verdict::kFail, "failure reported as success", kExitFail},
        {"crash", "PKI_SignData",
         [](CallOutcome* o, size_t) {
             o->status = CallOutcome::Status::kCrashed;
             // The code the expected reason names as an access violation.
             o->crash.exceptionCode = 0xC0000005;
         },
         "sign.default", Verdict::kCrash, "access violation (0xC0000005) in PKI_SignData", kExitCrash},
        {"hang", "PKI_DataDecryption", [](CallOutcome* o, size_t) { o->status = CallOutcome::Status::kTimedOut; },
         "decrypt.card", Verdict::kTimeout, "PKI_DataDecryption did not return within", kExitCrash},
    };
    // Each fault gets a fresh port, so one row's fault cannot reach the next row.
    for (const Fault& f : faults) {
        InProcessPort port;
        std::string entry = f.entry;
        port.fault = [&](const CallRequest& req, CallOutcome* o) {
            if (Entry(req.entry).name == entry) f.change(o, Entry(req.entry).msgCap);
        };
        verdicts.clear();
        RunReport r = Run(port);
        EXPECT_EQ(f.verdict, verdicts[f.caseName].verdict) << f.name << ": " << verdicts[f.caseName].reason;
        EXPECT_NE(std::string::npos, verdicts[f.caseName].reason.find(f.reason)) << f.name << ": " << verdicts[f.caseName].reason;
        EXPECT_EQ(f.exitCode, r.exitCode) << f.name;
        // The rest went on: an entry point the fault does not touch still passes.
        const char* other = entry == "PKI_HashData" ? "encrypt.card" : "hash.1";
        EXPECT_EQ(Verdict::kPass, verdicts[other].verdict) << f.name;
    }
}

// A crash in `sign.default` leaves the case that checks its signature unrun, with the reason
// naming that case.
TEST_F(EngineTest, DependantsOfACrashAreNotRun) {
    InProcessPort port;
    port.fault = [](const CallRequest& req, CallOutcome* o) {
        if (Entry(req.entry).name == std::string("PKI_SignData")) o->status = CallOutcome::Status::kCrashed;
    };
    Run(port);
    EXPECT_EQ(Verdict::kNotRun, verdicts["verify.card-signature"].verdict);
    EXPECT_EQ("depends on sign.default (crash)", verdicts["verify.card-signature"].reason);
    // This verify case uses a signature made by the test, not one from the driver.
    EXPECT_EQ(Verdict::kPass, verdicts["verify.our-signature"].verdict) << "made by us, needs no driver signature";
}

// A decorated name is used for calls, but its byte count is checked: `@8` on PKI_SignData against
// 12 bytes fails the `exports` case; `@8` on PKI_HashData passes.
TEST_F(EngineTest, ExportsMissingAndDecorated) {
    InProcessPort port;
    auto exports = AllPlain();
    exports["PKI_VerifyPIN"] = ExportInfo{ExportForm::kMissing, ""};
    exports["PKI_HashData"] = ExportInfo{ExportForm::kDecorated, "_PKI_HashData@8"};
    exports["PKI_SignData"] = ExportInfo{ExportForm::kDecorated, "_PKI_SignData@8"};
    Run(port, exports);
    EXPECT_EQ(Verdict::kSkip, verdicts["pin.verify"].verdict);
    EXPECT_EQ("not exported: PKI_VerifyPIN", verdicts["pin.verify"].reason);
    EXPECT_EQ(Verdict::kPass, verdicts["hash.1"].verdict) << "called through its decorated name";
    const CaseResult& ex = verdicts["exports"];
    EXPECT_EQ(Verdict::kFail, ex.verdict);
    EXPECT_NE(std::string::npos, ex.reason.find("_PKI_SignData@8 (our prototype takes 12 argument bytes)")) << ex.reason;
    EXPECT_NE(std::string::npos, ex.reason.find("not exported: PKI_VerifyPIN")) << ex.reason;
}

// With PKI_HashData missing, a required case fails where an optional one is skipped, and the run
// fails.
TEST_F(EngineTest, RequiredCaseCannotBeSkipped) {
    InProcessPort port;
    auto exports = AllPlain();
    exports["PKI_HashData"] = ExportInfo{ExportForm::kMissing, ""};
    RunReport r = Run(port, exports);
    EXPECT_EQ(Verdict::kFail, verdicts["hash.1"].verdict) << "hash.1 is required";
    EXPECT_EQ(Verdict::kSkip, verdicts["hash.55"].verdict);
    EXPECT_EQ(kExitFail, r.exitCode);
}

// ExitCode counts only called cases other than `exports`. With `exports` passed and one skip the
// run fails. Once a called case "x" passes it passes, and with the second argument true the skip
// fails it.
TEST_F(EngineTest, NothingRunFailsAndFailOnSkip) {
    std::vector<CaseResult> onlySkips(2);
    onlySkips[0].name = "exports";
    onlySkips[0].called = true;
    onlySkips[0].verdict = Verdict::kPass;
    onlySkips[1].verdict = Verdict::kSkip;
    EXPECT_EQ(kExitFail, Engine::ExitCode(onlySkips, false)) << "a run in which nothing ran fails";
    onlySkips.push_back(onlySkips[0]);
    onlySkips.back().name = "x";
    EXPECT_EQ(kExitPass, Engine::ExitCode(onlySkips, false));
    EXPECT_EQ(kExitFail, Engine::ExitCode(onlySkips, true));
}

// The driver's message repeats the PIN and its wrong form, and both must be masked in the message
// and the reason. After that failure no `pin.` write case may run.
TEST_F(EngineTest, PinsNeverInMessagesAndAStoppedRunLocksNothing) {
    InProcessPort port;
    options.pins["user"] = "123456";
    // A driver that echoes the PIN in its message, and then fails the PIN check.
    port.fault = [](const CallRequest& req, CallOutcome* o) {
        if (Entry(req.entry).name == std::string("PKI_GetPublicKey")) {
            o->result.code = 301;
            std::strcpy(reinterpret_cast<char*>(o->result.region.data() + kGuardSize), "PIN 123456 wrong, 234567 too");
        }
    };
    RunReport r = Run(port);
    const CaseResult& c = verdicts["pubkey.current"];
    EXPECT_EQ(Verdict::kFail, c.verdict);
    EXPECT_EQ(std::string::npos, c.message.find("123456"));
    EXPECT_EQ(std::string::npos, c.reason.find("123456"));
    // `WrongValue("123456")` is "234567", as the last test shows.
    EXPECT_EQ(std::string::npos, c.message.find("234567")) << "the wrong PIN derived from it is masked too";
    for (const CaseResult& later : r.cases) {
        if (later.name.compare(0, 4, "pin.") == 0 && later.writes) {
            EXPECT_EQ(Verdict::kNotRun, later.verdict) << later.name;
        }
    }
}

// The text is masked before it is cut for a reason: a PIN across the cut leaks no digit.
TEST_F(EngineTest, APinAcrossTheCutOfAReasonIsMaskedWhole) {
    InProcessPort port;
    options.pins["user"] = "123456";
    // 117 'x' characters place the PIN where the reason text is cut.
    port.fault = [](const CallRequest& req, CallOutcome* o) {
        if (Entry(req.entry).name == std::string("PKI_GetPublicKey")) {
            o->result.code = 301;
            std::string text = std::string(117, 'x') + "123456 is wrong";
            std::strcpy(reinterpret_cast<char*>(o->result.region.data() + kGuardSize), text.c_str());
        }
    };
    Run(port);
    const CaseResult& c = verdicts["pubkey.current"];
    ASSERT_EQ(Verdict::kFail, c.verdict);
    // No 'x' followed by a digit means the PIN was masked whole, not cut partway.
    EXPECT_EQ(std::string::npos, c.reason.find("x1")) << c.reason;
    EXPECT_NE(std::string::npos, c.reason.find("code 301, expected 0: xxx")) << c.reason;
}

// The plan is replaced with one case that calls PKI_GetPublicKey with 1, which must be skipped
// without writes, before any call is made.
TEST_F(EngineTest, MakingAKeyNeedsAllowWrites) {
    std::vector<PlanError> errors;
    ASSERT_TRUE(ParsePlan("[[case]]\nname = \"new-key\"\nentry = \"PKI_GetPublicKey\"\nargs = [{ pin = \"user\" }, 1]\n",
                          "k.toml", ".", &plan, &errors));
    InProcessPort port;
    options.pins["user"] = "123456";
    Run(port);
    EXPECT_EQ(Verdict::kSkip, verdicts["new-key"].verdict);
    EXPECT_EQ("needs --allow-writes", verdicts["new-key"].reason);
    EXPECT_TRUE(port.called.empty());
}

TEST_F(EngineTest, SoakFlagsSteadyGrowth) {
    InProcessPort port;
    // Six repeats of one signing round give enough samples of the working set.
    options.repeat = 6;
    options.signRounds = 1;
    port.fault = nullptr;
    struct LeakyPort : InProcessPort {
        uint64_t mem = 1000000;
        // The working set grows by 65536 bytes for each call made, so the measured growth per call
        // comes out close to 65536.
        bool Stats(HostStats* s) override {
            s->workingSet = mem + 65536 * called.size();
            return true;
        }
    } leaky;
    RunReport r = Run(leaky);
    EXPECT_EQ(Verdict::kFail, verdicts["soak"].verdict) << verdicts["soak"].reason;
    EXPECT_NEAR(65536, r.soak.bytesPerCall, 1);
    // The default port's Stats is expected to look flat enough to pass the soak case.
    InProcessPort flat;  // 10 bytes a call: noise, not a leak
    verdicts.clear();
    Run(flat);
    EXPECT_EQ(Verdict::kPass, verdicts["soak"].verdict) << verdicts["soak"].reason;
}

// Calls "at once" made one after another; `cross` may then swap the answers between them, as a
// driver that keeps its answer in a static buffer between the call and the copy does.
struct TogetherPort : InProcessPort {
    std::function<void(const std::vector<CallRequest>&, std::vector<CallOutcome>*)> cross;
    int batches = 0;
    // Counts batches, so the test can check that every case and repeat went out as one batch.
    std::vector<CallOutcome> CallTogether(const std::vector<CallRequest>& reqs) override {
        ++batches;
        std::vector<CallOutcome> out = CallPort::CallTogether(reqs);
        if (cross) cross(reqs, &out);
        return out;
    }
};

// Hash answers swapped between threads must fail `threads:hash.55` with a reason that names the
// threads, and must leave every answer that is the same for any input passing.
TEST_F(EngineTest, ThreadsJudgeEachAnswerAgainstItsOwnInput) {
    struct Row {
        const char* name;
        bool crossHashes;
        Verdict hash55;
        const char* reason;
    };
    const Row rows[] = {
        {"answers of their own", false, Verdict::kPass, ""},
        {"hashes crossed", true, Verdict::kFail, "thread 1's hash answered with thread 2's input"},
    };
    for (const Row& row : rows) {
        TogetherPort port;
        if (row.crossHashes) {
            port.cross = [](const std::vector<CallRequest>& reqs, std::vector<CallOutcome>* out) {
                if (Entry(reqs[0].entry).name != std::string("PKI_HashData")) return;
                std::vector<CallOutcome> was = *out;
                // Rotates the answers: thread i gets thread i+1's answer, and the last thread gets
                // the first one's.
                for (size_t i = 0; i < out->size(); ++i) (*out)[i].result = was[(i + 1) % out->size()].result;
            };
        }
        RunReport r;
        Engine e(plan, options, port);
        e.Run(AllPlain(), &r, nullptr);
        // The cases picked for load hold no writes and no PIN case; the loop checks both.
        std::vector<const CaseSpec*> cases = LoadCases(plan, r.cases);
        for (const CaseSpec* c : cases) {
            EXPECT_FALSE(c->writes) << c->name;
            EXPECT_NE("pin.verify", c->name) << "PIN cases never run at once";
        }
        // Four threads, two repeats: one batch per case per repeat, and eight timings for each
        // case.
        RunThreads(e, port, cases, 4, 2, &r, nullptr);
        std::map<std::string, CaseResult> byName;
        for (const CaseResult& c : r.cases) byName[c.name] = c;
        ASSERT_EQ(1u, r.load.size());
        EXPECT_EQ(4u, r.load[0].units.size());
        EXPECT_EQ(static_cast<int>(cases.size()) * 2, port.batches) << "each case, each repeat, all threads at once";
        const CaseResult& h = byName["threads:hash.55"];
        EXPECT_EQ(row.hash55, h.verdict) << row.name << ": " << h.reason;
        EXPECT_NE(std::string::npos, h.reason.find(row.reason)) << row.name << ": " << h.reason;
        EXPECT_EQ(8, static_cast<int>(h.timesMs.size())) << "4 threads x 2 repeats";
        // A hash of a one-byte text is the same from every thread: a crossed answer cannot show.
        EXPECT_EQ(Verdict::kPass, byName["threads:hash.1"].verdict) << row.name;
        EXPECT_EQ(Verdict::kPass, byName["threads:sign.rounds"].verdict) << row.name << ": " << byName["threads:sign.rounds"].reason;
        EXPECT_EQ(0u, byName.count("threads:pubkey.current")) << "a PIN case";
        // `units[3]` is the fourth thread, which has its own PKI_HashData timing.
        EXPECT_EQ(1u, r.load[0].units[3].timing.count("PKI_HashData")) << "each thread has its latency";
        EXPECT_EQ(row.crossHashes ? kExitFail : kExitPass, Engine::ExitCode(r.cases, false)) << row.name;
    }
}

// Two hosts each run the load cases; only the one whose decryption hangs gets a timeout, and the
// hang is named with its case.
TEST_F(EngineTest, ProcessesJudgedPerHost) {
    InProcessPort calm, hanging;
    hanging.fault = [](const CallRequest& req, CallOutcome* o) {
        if (Entry(req.entry).name == std::string("PKI_DataDecryption")) o->status = CallOutcome::Status::kTimedOut;
    };
    RunReport r;
    InProcessPort first;
    // A separate port runs the plan first, so `r.cases` holds the results that LoadCases picks
    // from.
    Engine e(plan, options, first);
    e.Run(AllPlain(), &r, nullptr);
    std::vector<const CaseSpec*> cases = LoadCases(plan, r.cases);
    RunProcesses(plan, options, {&calm, &hanging}, cases, 1, &r, nullptr);
    std::map<std::string, CaseResult> byName;
    for (const CaseResult& c : r.cases) byName[c.name] = c;
    EXPECT_EQ(Verdict::kPass, byName["processes:host 1"].verdict) << byName["processes:host 1"].reason;
    EXPECT_EQ(Verdict::kTimeout, byName["processes:host 2"].verdict);
    EXPECT_NE(std::string::npos, byName["processes:host 2"].reason.find("decrypt.card: PKI_DataDecryption did not return"))
        << byName["processes:host 2"].reason;
    ASSERT_EQ(1u, r.load.size());
    // `units` follow the order of the ports: index 0 is `calm`, index 1 is `hanging`.
    EXPECT_EQ(0, r.load[0].units[0].timeouts);
    EXPECT_LE(1, r.load[0].units[1].timeouts);
    EXPECT_LT(0u, r.load[0].units[0].timing.count("PKI_SignData"));
    for (const std::string& c : calm.called) EXPECT_NE("PKI_VerifyPIN", c) << "no PIN case on a host under load";
}

// Each character moves one step in its own range and wraps: digits 0 to 9 and letters A to F, so
// "9" becomes "0" and "F" becomes "A".
TEST(WrongValue, DiffersInEveryCharacterAndKeepsTheForm) {
    EXPECT_EQ("234567", WrongValue("123456"));
    EXPECT_EQ("11223344556677889900BBCCDDEEFFAA", WrongValue("00112233445566778899AABBCCDDEEFF"));
    EXPECT_EQ("0", WrongValue("9"));
}

}  // namespace
}  // namespace qvxcheck
