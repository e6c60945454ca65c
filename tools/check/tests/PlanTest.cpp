#include "Plan.h"
#include "Engine.h"

#include <gtest/gtest.h>

namespace qvxcheck {
namespace {

TEST(Plan, BuiltinPlanLoads) {
    Plan plan;
    std::vector<PlanError> errors;
    ASSERT_TRUE(LoadPlan(QVX_BUILTIN_PLAN, &plan, &errors)) << (errors.empty() ? "" : errors[0].Format());
    EXPECT_EQ("built-in", plan.name);
    EXPECT_GT(plan.cases.size(), 40u);
    int sign = plan.FindCase("sign.rounds");
    ASSERT_GE(sign, 0);
    EXPECT_TRUE(plan.cases[sign].roundsFromSignRounds);
    EXPECT_EQ(2u, plan.ownKeys.size());
}

struct BrokenPlan {
    const char* name;
    const char* text;
    int line;
    const char* key;
    const char* message;
};

const char kHead[] = "[plan]\nname = \"t\"\n";  // two lines

const BrokenPlan kBroken[] = {
    {"unknown case key", "[[case]]\nname = \"a\"\nentry = \"PKI_GetCert\"\nargs = [12]\nexpct = 0\n", 7, "expct",
     "unknown key of a case"},
    {"unknown entry point", "[[case]]\nname = \"a\"\nentry = \"PKI_GetCertificate\"\nargs = [12]\n", 5, "entry",
     "unknown entry point \"PKI_GetCertificate\""},
    {"dangling output", "[[case]]\nname = \"a\"\nentry = \"PKI_VerifySign\"\nargs = [{ output = \"cert\" }, \"d\", \"s\"]\n",
     6, "args", "\"cert\" is no case before \"a\""},
    {"reference to a later case",
     "[[case]]\nname = \"a\"\nentry = \"PKI_HashData\"\nargs = [\"x\"]\nneeds = [\"b\"]\n"
     "[[case]]\nname = \"b\"\nentry = \"PKI_HashData\"\nargs = [\"x\"]\n",
     7, "needs", "\"b\" is no case before \"a\""},
    {"dangling check", "[[case]]\nname = \"a\"\nentry = \"PKI_SignData\"\nargs = [12, \"x\"]\nchecks = [\"sm2-verifies-with:c\"]\n",
     7, "checks", "\"c\" is no case before"},
    {"wrong argument count", "[[case]]\nname = \"a\"\nentry = \"PKI_SignData\"\nargs = [12]\n", 6, "args",
     "takes 2 arguments"},
    {"text for a code", "[[case]]\nname = \"a\"\nentry = \"PKI_GetCert\"\nargs = [\"12\"]\n", 6, "args",
     "argument 1 (certType) of PKI_GetCert is a number"},
    {"unknown check", "[[case]]\nname = \"a\"\nentry = \"PKI_HashData\"\nargs = [\"x\"]\nchecks = [\"sm4-of\"]\n", 7,
     "checks", "unknown check \"sm4-of\""},
    {"bad expect", "[[case]]\nname = \"a\"\nentry = \"PKI_HashData\"\nargs = [\"x\"]\nexpect = \"fails\"\n", 7, "expect",
     "must be 0, \"nonzero\", \"any\" or a code"},
    {"duplicate name", "[[case]]\nname = \"a\"\nentry = \"PKI_HashData\"\nargs = [\"x\"]\n[[case]]\nname = \"a\"\n"
                       "entry = \"PKI_HashData\"\nargs = [\"x\"]\n",
     8, "name", "a second case named \"a\""},
    {"unknown argument key", "[[case]]\nname = \"a\"\nentry = \"PKI_HashData\"\nargs = [{ fil = \"x\" }]\n", 6,
     "args.fil", "unknown key of an argument"},
    {"unknown sample", "[[case]]\nname = \"a\"\nentry = \"PKI_HashData\"\nargs = [{ sample = \"nope\" }]\n", 6,
     "args.sample", "unknown sample \"nope\""},
    {"missing file", "[[case]]\nname = \"a\"\nentry = \"PKI_HashData\"\nargs = [\"@no-such-file.txt\"]\n", 6, "args",
     "cannot read the file \"no-such-file.txt\""},
    {"bad regex", "[[case]]\nname = \"a\"\nentry = \"PKI_HashData\"\nargs = [\"x\"]\nchecks = [\"regex:([\"]\n", 7,
     "checks", "is not valid"},
    {"unknown top-level key", "[cases]\n", 3, "cases", "unknown key"},
    {"unknown plan key", "[[case]]\nname = \"a\"\nentry = \"PKI_HashData\"\nargs = [\"x\"]\n", 2, "plan.titel",
     "unknown key"},
    {"syntax", "[[case]\nname = \"a\"\n", 3, "(syntax)", ""},
    {"bad own key", "[own-keys]\nk = \"12AB\"\n", 4, "own-keys.k", "64 hexadecimal digits"},
    {"bad rounds", "[[case]]\nname = \"a\"\nentry = \"PKI_HashData\"\nargs = [\"x\"]\nrounds = 0\n", 7, "rounds",
     "must be a count"},
};

TEST(Plan, BrokenPlansNameFileLineAndKey) {
    for (const BrokenPlan& b : kBroken) {
        std::string text = kHead;
        if (std::string(b.name) == "unknown plan key") text = "[plan]\ntitel = \"t\"\n";
        text += b.text;
        Plan plan;
        std::vector<PlanError> errors;
        EXPECT_FALSE(ParsePlan(text, "mine.toml", ".", &plan, &errors)) << b.name;
        ASSERT_FALSE(errors.empty()) << b.name;
        const PlanError& e = errors[0];
        EXPECT_EQ("mine.toml", e.file) << b.name;
        EXPECT_EQ(b.line, e.line) << b.name << ": " << e.Format();
        EXPECT_EQ(b.key, e.key) << b.name << ": " << e.Format();
        EXPECT_NE(std::string::npos, e.message.find(b.message)) << b.name << ": " << e.Format();
        EXPECT_EQ(0u, e.Format().find("mine.toml:" + std::to_string(b.line) + ": key '" + b.key + "': ")) << e.Format();
    }
}

TEST(Plan, ArgumentFormsAndDefaults) {
    const char text[] =
        "[samples]\nhello = \"hi\"\n"
        "[[case]]\nname = \"c\"\nentry = \"PKI_GetCert\"\nargs = [12]\n"
        "[[case]]\nname = \"s\"\nentry = \"PKI_SignData\"\nargs = [12, { sample = \"hello\" }]\n"
        "checks = [\"sm2-verifies-with:c\"]\n"
        "[[case]]\nname = \"r\"\nentry = \"PKI_ReloadPIN\"\nargs = [1, { pin = \"admin\" }]\n"
        "[[case]]\nname = \"v\"\nentry = \"PKI_VerifySign\"\nargs = [{ output = \"c\" }, { data-of = \"s\" }, { tamper = \"s\" }]\n"
        "expect = \"nonzero\"\n";
    Plan plan;
    std::vector<PlanError> errors;
    ASSERT_TRUE(ParsePlan(text, "p.toml", ".", &plan, &errors)) << errors[0].Format();
    ASSERT_EQ(4u, plan.cases.size());
    EXPECT_EQ("hi", plan.cases[1].args[1].text);
    EXPECT_FALSE(plan.cases[1].writes);
    EXPECT_TRUE(plan.cases[2].writes) << "PIN reset changes the card by default";
    ASSERT_NE(nullptr, plan.cases[2].args[1].form);
    EXPECT_STREQ("pin", plan.cases[2].args[1].form->name);
    EXPECT_EQ(Expect::kNonzero, plan.cases[3].expect);
    EXPECT_EQ((std::vector<std::string>{"c", "s"}), plan.cases[3].Dependencies());
    // --only takes the cases a selected case depends on along.
    std::vector<std::string> unknown;
    std::vector<bool> sel = SelectCases(plan, {"v", "nothing"}, &unknown);
    EXPECT_EQ((std::vector<bool>{true, true, false, true}), sel);
    EXPECT_EQ((std::vector<std::string>{"nothing"}), unknown);
}

}  // namespace
}  // namespace qvxcheck
