/*
 * Tests the plan reader: the built-in plan must load, and each broken TOML plan must fail with a
 * first error that names the file, the line and the key. The plans are built in memory and given
 * to ParsePlan with a file name and a directory. LoadPlan is used only for the built-in plan. The
 * other tests check what parsing derives for a case: latency limits, argument forms, whether it
 * writes to the card, and its dependencies. They also check the rules that keep wrong-PIN cases
 * and PIN changes inside a group of neighbouring cases, and how SelectCases widens a selection.
 */
#include "Plan.h"
#include "Engine.h"

#include <gtest/gtest.h>

namespace qvxcheck {
namespace {

TEST(Plan, BuiltinPlanLoads) {
    Plan plan;
    std::vector<PlanError> errors;
    // On failure only the first error is printed, formatted, so the assertion message names the
    // place in the built-in plan.
    ASSERT_TRUE(LoadPlan(QVX_BUILTIN_PLAN, &plan, &errors)) << (errors.empty() ? "" : errors[0].Format());
    EXPECT_EQ("built-in", plan.name);
    EXPECT_GT(plan.cases.size(), 40u);
    // FindCase gives the index of the named case, and the assertion below treats a negative value
    // as not found.
    int sign = plan.FindCase("sign.rounds");
    ASSERT_GE(sign, 0);
    // The built-in sign.rounds case takes its round count from the sign rounds setting rather than
    // from a number of its own.
    EXPECT_TRUE(plan.cases[sign].roundsFromSignRounds);
    EXPECT_EQ(2u, plan.ownKeys.size());
}

// One row per broken plan: the text after the plan header, and the line, key and message part its
// first error must carry.
struct BrokenPlan {
    const char* name;
    const char* text;
    int line;
    const char* key;
    const char* message;
};

const char kHead[] = "[plan]\nname = \"t\"\n";  // two lines

// Line numbers count from the header's first line, so adding a line to a row's text shifts every
// line it expects after that point.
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
     "checks", "not a valid regular expression"},
    {"unknown top-level key", "[cases]\n", 3, "cases", "unknown key"},
    {"unknown plan key", "[[case]]\nname = \"a\"\nentry = \"PKI_HashData\"\nargs = [\"x\"]\n", 2, "plan.titel",
     "unknown key"},
    {"syntax", "[[case]\nname = \"a\"\n", 3, "(syntax)", ""},
    {"bad own key", "[own-keys]\nk = \"12AB\"\n", 4, "own-keys.k", "64 hexadecimal digits"},
    {"bad rounds", "[[case]]\nname = \"a\"\nentry = \"PKI_HashData\"\nargs = [\"x\"]\nrounds = 0\n", 7, "rounds",
     "must be a count"},
    {"case limit not a time", "[[case]]\nname = \"a\"\nentry = \"PKI_HashData\"\nargs = [\"x\"]\nmax-p95-ms = -5\n", 7,
     "max-p95-ms", "must be milliseconds, more than 0"},
    {"limit of no entry point", "[limits]\nPKI_Sign = { max-median-ms = 800 }\n", 4, "limits.PKI_Sign",
     "is none of the 13 entry points"},
    {"limit with an unknown key", "[limits]\nPKI_SignData = { max-mean-ms = 800 }\n", 4, "limits.PKI_SignData.max-mean-ms",
     "unknown key of a limit"},
    {"limit without a figure", "[limits]\nPKI_SignData = 800\n", 4, "limits.PKI_SignData", "must be a table"},
};

TEST(Plan, BrokenPlansNameFileLineAndKey) {
    for (const BrokenPlan& b : kBroken) {
        std::string text = kHead;
        if (std::string(b.name) == "unknown plan key") text = "[plan]\ntitel = \"t\"\n";
        text += b.text;
        Plan plan;
        std::vector<PlanError> errors;
        // The file name given here must come back in the error as it was passed, and the Format
        // check below depends on that.
        EXPECT_FALSE(ParsePlan(text, "mine.toml", ".", &plan, &errors)) << b.name;
        ASSERT_FALSE(errors.empty()) << b.name;
        const PlanError& e = errors[0];
        EXPECT_EQ("mine.toml", e.file) << b.name;
        EXPECT_EQ(b.line, e.line) << b.name << ": " << e.Format();
        EXPECT_EQ(b.key, e.key) << b.name << ": " << e.Format();
        // Only a part of the message is compared, so the wording around it may change without
        // breaking these rows.
        EXPECT_NE(std::string::npos, e.message.find(b.message)) << b.name << ": " << e.Format();
        // Format must begin with exactly "file:line: key 'k': ", for example "mine.toml:7: key
        // 'expct': " for the first row.
        EXPECT_EQ(0u, e.Format().find("mine.toml:" + std::to_string(b.line) + ": key '" + b.key + "': ")) << e.Format();
    }
}

// A [limits] table gives limits per entry point, and a case can carry its own. A figure that is
// not given reads as 0, meaning no limit.
TEST(Plan, LatencyLimits) {
    std::string text = std::string(kHead) +
                       "[limits]\nPKI_SignData = { max-median-ms = 800, max-p95-ms = 1200.5 }\n"
                       "[[case]]\nname = \"a\"\nentry = \"PKI_HashData\"\nargs = [\"x\"]\nmax-median-ms = 3\n";
    Plan plan;
    std::vector<PlanError> errors;
    ASSERT_TRUE(ParsePlan(text, "mine.toml", ".", &plan, &errors)) << errors[0].Format();
    ASSERT_EQ(1u, plan.limits.count("PKI_SignData"));
    EXPECT_EQ(800, plan.limits["PKI_SignData"].maxMedianMs);
    // Fractional milliseconds are kept, so 1200.5 is not rounded to a whole number.
    EXPECT_EQ(1200.5, plan.limits["PKI_SignData"].maxP95Ms);
    EXPECT_EQ(3, plan.cases[0].limit.maxMedianMs);
    EXPECT_EQ(0, plan.cases[0].limit.maxP95Ms) << "no p95 limit given";
}

// One plan that uses every argument form: a plain number, a named sample, a PIN, another case's
// output, the data signed by a case, and a tampered copy of that data.
TEST(Plan, ArgumentFormsAndDefaults) {
    const char text[] =
        "[samples]\nhello = \"hi\"\n"
        "[[case]]\nname = \"c\"\nentry = \"PKI_GetCert\"\nargs = [12]\n"
        "[[case]]\nname = \"s\"\nentry = \"PKI_SignData\"\nargs = [12, { sample = \"hello\" }]\n"
        "checks = [\"sm2-verifies-with:c\"]\n"
        "[[case]]\nname = \"r\"\nentry = \"iWriteCA_HSM_Step1\"\nargs = [{ pin = \"user\" }, { pin = \"admin\" }]\n"
        "[[case]]\nname = \"v\"\nentry = \"PKI_VerifySign\"\nargs = [{ output = \"c\" }, { data-of = \"s\" }, { tamper = \"s\" }]\n"
        "expect = \"nonzero\"\n";
    Plan plan;
    std::vector<PlanError> errors;
    ASSERT_TRUE(ParsePlan(text, "p.toml", ".", &plan, &errors)) << errors[0].Format();
    ASSERT_EQ(4u, plan.cases.size());
    // The sample argument is replaced by the sample's text at parse time, so the case holds "hi"
    // and not the name "hello".
    EXPECT_EQ("hi", plan.cases[1].args[1].text);
    EXPECT_FALSE(plan.cases[1].writes);
    EXPECT_TRUE(plan.cases[2].writes) << "write step one changes the card by default";
    // A PIN argument keeps a pointer to its form instead of a text, and the name of that form is
    // "pin".
    ASSERT_NE(nullptr, plan.cases[2].args[1].form);
    EXPECT_STREQ("pin", plan.cases[2].args[1].form->name);
    EXPECT_EQ(Expect::kNonzero, plan.cases[3].expect);
    // Both data-of and tamper point at s, yet s is listed once, after c from the output argument,
    // so dependencies carry no duplicates.
    EXPECT_EQ((std::vector<std::string>{"c", "s"}), plan.cases[3].Dependencies());
    // --only takes the cases a selected case depends on along.
    std::vector<std::string> unknown;
    std::vector<bool> sel = SelectCases(plan, {"v", "nothing"}, &unknown);
    // Selecting v also selects c and s, which v depends on, but not r. An unknown name does not
    // stop the selection and is returned separately.
    EXPECT_EQ((std::vector<bool>{true, true, false, true}), sel);
    EXPECT_EQ((std::vector<std::string>{"nothing"}), unknown);
}

// A case changes the card if its entry point does, and PKI_GetPublicKey does in a mode other
// than 0 (mode 1 makes a new key pair): such a case runs only with --allow-writes.
TEST(Plan, ACaseThatChangesTheCardIsAWrite) {
    // Each row is one case body; a row that must not parse gives writes no meaning.
    struct Row {
        const char* name;
        const char* body;
        bool parses, writes;
    };
    const Row rows[] = {
        {"mode 0 reads", "entry = \"PKI_GetPublicKey\"\nargs = [{ pin = \"user\" }, 0]\n", true, false},
        {"mode 1 makes a key", "entry = \"PKI_GetPublicKey\"\nargs = [{ pin = \"user\" }, 1]\n", true, true},
        {"mode 1 cannot be declared a read", "entry = \"PKI_GetPublicKey\"\nargs = [{ pin = \"user\" }, 1]\nwrites = false\n",
         false, false},
        {"a PIN change cannot be declared a read", "entry = \"PKI_ChangePIN\"\nargs = [1]\nwrites = false\n", false, false},
        {"a read may be declared a write", "entry = \"PKI_GetCert\"\nargs = [12]\nwrites = true\n", true, true},
    };
    for (const Row& r : rows) {
        Plan plan;
        std::vector<PlanError> errors;
        // No [plan] header is prepended here, and these rows are still expected to parse, so the
        // reader accepts a plan without it.
        bool ok = ParsePlan(std::string("[[case]]\nname = \"a\"\n") + r.body, "w.toml", ".", &plan, &errors);
        EXPECT_EQ(r.parses, ok) << r.name << (errors.empty() ? "" : ": " + errors[0].Format());
        if (ok) {
            EXPECT_EQ(r.writes, plan.cases[0].writes) << r.name;
        } else {
            ASSERT_FALSE(errors.empty()) << r.name;
            // Claiming writes = false for a case that changes the card is reported on the writes
            // key itself.
            EXPECT_EQ("writes", errors[0].key) << r.name;
            EXPECT_NE(std::string::npos, errors[0].message.find("changes the card")) << errors[0].Format();
        }
    }
}

// The plan rules that keep a card from being locked or left changed.
TEST(Plan, WrongSecretsGroupsAndRestorers) {
    // The right PIN on a mode-0 read, declared a write. The wrong variant presents a wrong user
    // PIN and must be expected to fail.
    const std::string right = "entry = \"PKI_GetPublicKey\"\nargs = [{ pin = \"user\" }, 0]\nwrites = true\n";
    const std::string wrong = "entry = \"PKI_GetPublicKey\"\nargs = [{ pin = \"user\", wrong = true }, 0]\n"
                              "expect = \"nonzero\"\nwrites = true\n";
    // Builds the text of one case with the given name and body, and adds a group line only when a
    // group is given.
    auto named = [](const char* name, const std::string& body, const char* group) {
        return std::string("[[case]]\nname = \"") + name + "\"\n" + body +
               (group ? std::string("group = \"") + group + "\"\n" : "");
    };
    struct Row {
        const char* name;
        std::string text;
        // An empty key marks a row whose plan must parse; the message is then not checked.
        const char* key;      // "" if the plan is fine
        const char* message;
    };
    const std::string change = "entry = \"PKI_ChangePIN\"\nargs = [1]\n";
    // A wrong PIN may only come between two right ones that must succeed, all three in one group.
    // A PIN change must name a later case in its group that undoes it.
    const Row rows[] = {
        {"right, wrong, right in a group", named("r1", right, "g") + named("w", wrong, "g") + named("r2", right, "g"), "", ""},
        {"a wrong PIN first", named("w", wrong, "g") + named("r2", right, "g"), "args",
         "\"w\" presents a wrong user: the case right before it must present the right one and succeed"},
        {"no right PIN after", named("r1", right, "g") + named("w", wrong, "g"), "args", "the case right after it"},
        {"not in one group", named("r1", right, nullptr) + named("w", wrong, nullptr) + named("r2", right, nullptr), "args",
         "all in one group"},
        {"a right PIN that may fail before", named("r1", right + "expect = \"any\"\n", "g") + named("w", wrong, "g") +
                                                 named("r2", right, "g"),
         "args", "succeed"},
        {"a group torn apart", named("a", right, "g") + named("b", right, nullptr) + named("c", right, "g"), "group",
         "the cases of group \"g\" stand together"},
        {"a PIN change without its way back", named("c", change, nullptr), "restored-by",
         "PKI_ChangePIN changes a PIN: name the case that changes it back"},
        {"a change and its way back", named("c", change + "restored-by = \"b\"\n", "g") + named("b", change, "g"), "", ""},
        {"a way back that is not there", named("c", change + "restored-by = \"x\"\n", "g"), "restored-by",
         "\"x\" is no case after \"c\" in its group"},
        {"a way back outside the group", named("c", change + "restored-by = \"b\"\n", "g") + named("b", change, nullptr),
         "restored-by", "\"b\" is no case after \"c\" in its group"},
        {"confirming a later case", named("k", right + "confirms = \"c\"\n", nullptr) + named("c", right, nullptr), "confirms",
         "\"c\" is no case before \"k\""},
    };
    for (const Row& r : rows) {
        Plan plan;
        std::vector<PlanError> errors;
        bool ok = ParsePlan(r.text, "g.toml", ".", &plan, &errors);
        // Plans that should parse are only checked for success; the key and message checks apply
        // to the rejected rows.
        if (!*r.key) {
            EXPECT_TRUE(ok) << r.name << ": " << (errors.empty() ? "" : errors[0].Format());
            continue;
        }
        EXPECT_FALSE(ok) << r.name;
        ASSERT_FALSE(errors.empty()) << r.name;
        EXPECT_EQ(r.key, errors[0].key) << r.name << ": " << errors[0].Format();
        EXPECT_NE(std::string::npos, errors[0].message.find(r.message)) << r.name << ": " << errors[0].Format();
    }
    // The wrong PIN depends on the right one before it, and --only takes the group whole.
    Plan plan;
    std::vector<PlanError> errors;
    // x stands outside the group, ahead of r1, w and r2 in group g, so the selection below can
    // show that it is left out.
    ASSERT_TRUE(ParsePlan(named("x", right, nullptr) + named("r1", right, "g") + named("w", wrong, "g") +
                              named("r2", right, "g"),
                          "g.toml", ".", &plan, &errors));
    // The wrong-PIN case w gets r1 as a dependency although none of its arguments names r1.
    EXPECT_EQ(std::vector<std::string>{"r1"}, plan.cases[2].Dependencies());
    // Selecting only r2 brings in the whole group, r1, w and r2, but not x. The unknown-names
    // output may be null.
    EXPECT_EQ((std::vector<bool>{false, true, true, true}), SelectCases(plan, {"r2"}, nullptr));
}

}  // namespace
}  // namespace qvxcheck
