// The built-in suite's writes on the virtual card in-process: no run locks a PIN or leaves the
// card changed, and a write that answers 0 without doing what it says is caught.
#include "Engine.h"
#include "EntryPoints.h"
#include "InProcessPort.h"
#include "Plan.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>

namespace qvxcheck {
namespace {

const std::map<std::string, std::string> kPins = {
    {"user", "123456"}, {"new-user", "654321"}, {"admin", "12345678"}, {"reset-user", "123456"},
    {"master-key", "00112233445566778899AABBCCDDEEFF"}};

class CardSafetyTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("QUORVEX_CARD_PROMPT", "answer", 1);
        setenv("QUORVEX_CARD_PIN", "123456", 1);
        std::vector<PlanError> errors;
        ASSERT_TRUE(LoadPlan(QVX_BUILTIN_PLAN, &plan, &errors)) << errors[0].Format();
        options.signRounds = 2;
        options.now = "20270101T000000";
        options.allowWrites = true;
        options.pins = kPins;
        options.cardSerial = ReadCertificate(plan.samples.at("test-sign-cert")).serialHex;
    }
    RunReport Run(InProcessPort& port) {
        RunReport r;
        Engine e(plan, options, port);
        e.Run(AllPlain(), &r, nullptr);
        verdicts.clear();
        for (const CaseResult& c : r.cases) verdicts[c.name] = c;
        return r;
    }
    // Whether the card takes `pin` as the user PIN of application 1 now.
    static bool Accepts(InProcessPort& port, const std::string& pin) {
        CallRequest req;
        req.entry = FindEntry("PKI_GetPublicKey");
        req.args.resize(2);
        req.args[0].text = pin;
        req.args[1].isInt = true;
        return port.Call(req).result.code == 0;
    }
    // The calls made with a value of `secret` that is not it.
    static int WrongCalls(const InProcessPort& port, const std::string& secret) {
        int n = 0;
        for (const CallRequest& r : port.requests)
            for (const CallArg& a : r.args)
                if (!a.isInt && a.text == WrongValue(secret)) ++n;
        return n;
    }
    Plan plan;
    RunOptions options;
    std::map<std::string, CaseResult> verdicts;
};

TEST_F(CardSafetyTest, TheWritesPassAndLeaveTheCardAsItWas) {
    InProcessPort port;
    RunReport r = Run(port);
    for (const CaseResult& c : r.cases) EXPECT_EQ(Verdict::kPass, c.verdict) << c.name << ": " << c.reason;
    EXPECT_EQ(kExitPass, r.exitCode);
    EXPECT_TRUE(Accepts(port, "123456")) << "the user PIN is the one the run began with";
    for (const char* c : {"pin.change.confirm", "pin.reset.confirm", "pin.change-back.confirm", "write.new-certificate"})
        EXPECT_TRUE(verdicts[c].called) << c;
}

// A write that answers 0 and leaves the card as it was: the case that reads its effect back
// fails, and so does the write itself in the report.
struct Pretence {
    const char* entry;
    const char* write;    // the case whose effect is missing
    const char* confirm;  // the case that finds it missing
};

TEST_F(CardSafetyTest, AWriteThatAnswersZeroAndDoesNothingFails) {
    const Pretence pretences[] = {
        {"PKI_ChangePIN", "pin.change", "pin.change.confirm"},
        {"PKI_ReloadPIN", "pin.reset", "pin.reset.confirm"},
        {"iWriteCA_HSM_Step2", "write.step2", "write.new-certificate"},
    };
    for (const Pretence& p : pretences) {
        InProcessPort port;
        std::string entry = p.entry;
        port.instead = [&](const CallRequest& req, int32_t* code, char* msg) {
            if (Entry(req.entry).name != entry) return false;
            *code = 0;
            std::strcpy(msg, "OK");
            return true;
        };
        RunReport r = Run(port);
        EXPECT_EQ(kExitFail, r.exitCode) << p.entry;
        for (const char* name : {p.write, p.confirm}) {
            const CaseResult& c = verdicts[name];
            EXPECT_EQ(Verdict::kFail, c.verdict) << p.entry << ": " << name << ": " << c.reason;
            EXPECT_NE(std::string::npos, c.reason.find("failure reported as success")) << name << ": " << c.reason;
        }
        EXPECT_NE(std::string::npos, verdicts[p.confirm].reason.find(std::string(p.write) + " answered 0")) << verdicts[p.confirm].reason;
        EXPECT_LE(WrongCalls(port, "123456") + WrongCalls(port, "654321"), 1) << p.entry << ": at most the one planned wrong PIN";
    }
}

TEST_F(CardSafetyTest, AWrongPinComesOnlyRightAfterTheRightOneWasAccepted) {
    // --only the wrong PIN takes its whole group: the right PIN before it and after it.
    options.only = {"pin.wrong-then-right.wrong"};
    std::vector<bool> sel = SelectCases(plan, options.only, nullptr);
    for (const char* c : {"pin.wrong-then-right.before", "pin.wrong-then-right.wrong", "pin.wrong-then-right.right"})
        EXPECT_TRUE(sel[static_cast<size_t>(plan.FindCase(c))]) << c;
    // A card that refuses the right PIN: the wrong one is never sent.
    InProcessPort port;
    port.instead = [](const CallRequest& req, int32_t* code, char* msg) {
        if (Entry(req.entry).name != std::string("PKI_GetPublicKey")) return false;
        *code = 301;
        std::strcpy(msg, "PIN wrong, 1 try left");
        return true;
    };
    Run(port);
    EXPECT_EQ(Verdict::kFail, verdicts["pin.wrong-then-right.before"].verdict);
    EXPECT_EQ(Verdict::kNotRun, verdicts["pin.wrong-then-right.wrong"].verdict);
    EXPECT_EQ(0, WrongCalls(port, "123456"));
}

TEST_F(CardSafetyTest, NoMasterKeyTryWhereTheRightKeyIsNotPresentedFirst) {
    // Another card than the test card: step one gives another key, step two does not apply.
    InProcessPort port;
    port.fault = [](const CallRequest& req, CallOutcome* o) {
        if (Entry(req.entry).name == std::string("iWriteCA_HSM_Step1") && o->result.code == 0)
            std::memset(o->result.region.data() + kGuardSize, 'A', 128);
    };
    Run(port);
    EXPECT_EQ(Verdict::kSkip, verdicts["write.step2"].verdict) << verdicts["write.step2"].reason;
    EXPECT_EQ(Verdict::kSkip, verdicts["personalize.wrong-master-key"].verdict);
    for (const std::string& e : port.called) EXPECT_NE("PKI_CardPersonInit", e);
}

TEST_F(CardSafetyTest, ARunThatCouldNotRestoreTheCardIsRefusedFirst) {
    struct Row {
        const char* missing;
        const char* problem;  // "" if the run may go on
    };
    const Row rows[] = {
        {"reset-user", "pin.reset changes the card, and pin.restore-after-reset, which changes it back, needs --pin reset-user"},
        {"user", ""},  // nothing that changes the card would run
        {"new-user", ""},
        {"master-key", ""},
    };
    for (const Row& r : rows) {
        options.pins = kPins;
        options.pins.erase(r.missing);
        std::string problem = RestoreProblem(plan, options);
        if (*r.problem) EXPECT_NE(std::string::npos, problem.find(r.problem)) << r.missing << ": " << problem;
        else EXPECT_EQ("", problem) << r.missing;
    }
    options.pins.erase("reset-user");
    options.allowWrites = false;
    EXPECT_EQ("", RestoreProblem(plan, options)) << "no write runs without --allow-writes";
}

TEST_F(CardSafetyTest, AfterACrashThatMayHaveCostATryOnlyCasesWithoutAPinRun) {
    InProcessPort port;
    port.fault = [](const CallRequest& req, CallOutcome* o) {
        if (Entry(req.entry).name == std::string("PKI_SignData")) {
            o->status = CallOutcome::Status::kCrashed;
            o->crash.exceptionCode = 0xC0000005;
        }
    };
    Run(port);
    EXPECT_EQ(Verdict::kCrash, verdicts["sign.default"].verdict);
    for (const char* c : {"decrypt.card", "pubkey.current", "pin.change"}) {
        EXPECT_EQ(Verdict::kNotRun, verdicts[c].verdict) << c;
        EXPECT_NE(std::string::npos, verdicts[c].reason.find("sign.default")) << c << ": " << verdicts[c].reason;
    }
    for (const char* c : {"verify.our-signature", "encrypt.card", "encrypt.local", "encrypt.empty"})
        EXPECT_EQ(Verdict::kPass, verdicts[c].verdict) << c << ": " << verdicts[c].reason;
    for (const std::string& e : port.called) EXPECT_NE("PKI_ChangePIN", e);
}

}  // namespace
}  // namespace qvxcheck
