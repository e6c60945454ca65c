// The plan language's tables against docs/plan-format.md: every key, argument form and check
// kind the parser knows has its row in the docs, and the docs describe nothing it does not know.
#include "Engine.h"
#include "EntryPoints.h"
#include "Plan.h"
#include "PlanLanguage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <sstream>

namespace qvxcheck {
namespace {

// The first-column words of the tables under each "## " heading of the doc.
std::map<std::string, std::set<std::string>> DocumentedWords(const std::string& doc) {
    // Keyed by the text after "## ", so the sections compared below must match the doc's headings
    // exactly.
    std::map<std::string, std::set<std::string>> out;
    std::istringstream in(doc);
    std::string line, section;
    // `row` counts lines of the current table and is reset by a heading or any non-table line, so
    // the first two lines of each table are skipped.
    int row = 0;
    static const std::regex code("`([^`]+)`");
    // Captures the name in a span such as "{ gbk-cut = N }", yielding "gbk-cut".
    static const std::regex form(R"(^\{ ([a-z0-9-]+) =)");
    while (std::getline(in, line)) {
        if (line.compare(0, 3, "## ") == 0) {
            section = line.substr(3);
            row = 0;
            continue;
        }
        if (line.empty() || line[0] != '|') {
            row = 0;
            continue;
        }
        if (++row <= 2) continue;  // the header and its rule (|---|)
        // The first cell runs from after "| " to the next " |". For "| `needs` |" this gives
        // "`needs`".
        std::string first = line.substr(2, line.find(" |", 2) - 2);
        // Every backticked span in the first cell counts, so one row may document several words,
        // as in "`{ random = N }`, `{ zeros = N }`".
        for (std::sregex_iterator it(first.begin(), first.end(), code), end; it != end; ++it) {
            std::string word = (*it)[1];
            std::smatch m;
            if (section == "Top level") {
                // Brackets are stripped so a key written as a table header compares by its bare
                // name.
                word.erase(std::remove(word.begin(), word.end(), '['), word.end());
                word.erase(std::remove(word.begin(), word.end(), ']'), word.end());
            } else if (section == "Arguments") {
                if (!std::regex_search(word, m, form)) continue;  // a literal: a code, a text, "@path"
                word = m[1];
            } else if (section == "Checks") {
                // A check written as "name:param" is compared by its name alone; sections other
                // than these three take the span as it stands.
                word = word.substr(0, word.find(':'));
            }
            out[section].insert(word);
        }
    }
    return out;
}

// What the doc and the tables disagree on, one line each.
std::vector<std::string> DocProblems(const std::string& doc) {
    std::map<std::string, std::set<std::string>> documented = DocumentedWords(doc);
    std::vector<std::string> checks, forms;
    // The check and form names are copied into string vectors so that all four vocabularies have
    // the same shape.
    for (const CheckKind& k : CheckKinds()) checks.push_back(k.name);
    for (const ArgForm& f : ArgForms()) forms.push_back(f.name);
    struct Vocabulary {
        const char* section;
        const char* what;
        std::vector<std::string> known;
    };
    const Vocabulary vocabularies[] = {
        {"Top level", "top-level key", TopLevelKeys()},
        {"A case", "case key", CaseKeys()},
        {"Arguments", "argument form", forms},
        {"Checks", "check", checks},
    };
    std::vector<std::string> problems;
    for (const Vocabulary& v : vocabularies) {
        // `operator[]` yields an empty set when a heading is missing, so every known word of that
        // section is then reported.
        const std::set<std::string>& doc = documented[v.section];
        for (const std::string& name : v.known)
            if (!doc.count(name))
                problems.push_back(std::string("the ") + v.what + " \"" + name + "\" has no row under \"## " +
                                   v.section + "\" in docs/plan-format.md");
        // Each vocabulary reports its missing rows first and then its unknown ones, one line per
        // word.
        for (const std::string& name : doc)
            if (std::find(v.known.begin(), v.known.end(), name) == v.known.end())
                problems.push_back(std::string("docs/plan-format.md describes the ") + v.what + " \"" + name +
                                   "\", which the runner does not know");
    }
    return problems;
}

std::string Doc() {
    std::string doc;
    // EXPECT rather than ASSERT because gtest's ASSERT cannot be used in a function that returns a
    // value; on failure the empty string reaches the caller's ASSERT_FALSE.
    EXPECT_TRUE(ReadFileBytes(QVX_PLAN_FORMAT_DOC, &doc)) << QVX_PLAN_FORMAT_DOC;
    return doc;
}

TEST(PlanLanguage, TheDocsDescribeEveryWordAndNoOther) {
    std::string doc = Doc();
    ASSERT_FALSE(doc.empty());
    for (const std::string& p : DocProblems(doc)) ADD_FAILURE() << p;
    std::map<std::string, std::set<std::string>> words = DocumentedWords(doc);
    // Equal sizes add what set membership alone cannot show: a name listed twice in the tables
    // makes the known count exceed the documented set.
    EXPECT_EQ(ArgForms().size(), words["Arguments"].size());
    EXPECT_EQ(CheckKinds().size(), words["Checks"].size());
}

// The comparison itself catches both ways of drifting apart.
TEST(PlanLanguage, AMissingParagraphOrAnUnknownRowIsCaught) {
    std::string doc = Doc();
    struct Drift {
        const char* name;
        std::string from, to;  // the doc's line and what it becomes
        const char* problem;
    };
    // Each drift edits one spot of the real doc: dropping a row, or removing a row's backticks so
    // the parser no longer sees its word, or adding a word no table knows.
    const Drift drifts[] = {
        {"check paragraph removed", "| `sm3-of` | is our SM3 of the case's data argument, in hex (either case) |\n", "",
         "the check \"sm3-of\" has no row under \"## Checks\""},
        {"argument paragraph removed", "| `{ gbk-cut = N }` |", "| `gbk-cut` |",
         "the argument form \"gbk-cut\" has no row under \"## Arguments\""},
        {"case key paragraph removed", "| `needs` |", "| needs |", "the case key \"needs\" has no row"},
        {"a check that does not exist",
         "| `base64` | is one line of canonical base64 |\n",
         "| `base64` | is one line of canonical base64 |\n| `sm4-of` | is our SM4 |\n",
         "describes the check \"sm4-of\", which the runner does not know"},
        {"a form that does not exist", "| `{ random = N }` |", "| `{ random = N }`, `{ zeros = N }` |",
         "describes the argument form \"zeros\", which the runner does not know"},
    };
    for (const Drift& d : drifts) {
        std::string changed = doc;
        size_t at = changed.find(d.from);
        // If the doc's wording has changed, the test stops here instead of passing without having
        // edited anything.
        ASSERT_NE(std::string::npos, at) << d.name << ": the doc no longer has " << d.from;
        changed.replace(at, d.from.size(), d.to);
        std::vector<std::string> problems = DocProblems(changed);
        // Exactly one problem shows that the edit is caught and disturbs nothing else.
        ASSERT_EQ(1u, problems.size()) << d.name;
        EXPECT_NE(std::string::npos, problems[0].find(d.problem)) << d.name << ": " << problems[0];
    }
}

TEST(PlanLanguage, EveryEntryPointShapeIsACheckKind) {
    Plan none;
    for (int i = 0; i < kEntryCount; ++i) {
        // A shape is "kind" or "kind:param". It must name a known check whose parameter is
        // accepted against an empty plan, and a check that needs data requires that the entry have
        // a data argument.
        std::string shape = Entry(i).resultShape;
        if (shape.empty()) continue;
        size_t colon = shape.find(':');
        const CheckKind* k = FindCheckKind(shape.substr(0, colon));
        ASSERT_NE(nullptr, k) << Entry(i).name << ": " << shape;
        EXPECT_EQ("", CheckParamProblem(*k, colon == std::string::npos ? "" : shape.substr(colon + 1), none))
            << Entry(i).name;
        EXPECT_TRUE(!k->needsData || DataArgIndex(Entry(i)) >= 0) << Entry(i).name;
    }
}

// A reference is a reference wherever it stands: validation and --only read the same flag.
TEST(PlanLanguage, EveryCaseReferringFormAndCheckIsADependency) {
    // Case c comes first, so every referrer appended after it has a valid earlier case to name.
    const std::string head = "[[case]]\nname = \"c\"\nentry = \"PKI_GetCert\"\nargs = [12]\n";
    struct Referrer {
        std::string name, key, text;
    };
    std::vector<Referrer> referrers;
    for (const ArgForm& f : ArgForms())
        if (f.RefersToCase())
            referrers.push_back({std::string("a.") + f.name, "args",
                                 std::string("[[case]]\nname = \"a.") + f.name +
                                     "\"\nentry = \"PKI_HashData\"\nargs = [{ " + f.name + " = \"c\", text = \"t\" }]\n"});
    for (const CheckKind& k : CheckKinds())
        if (k.RefersToCase())
            referrers.push_back({std::string("k.") + k.name, "checks",
                                 std::string("[[case]]\nname = \"k.") + k.name +
                                     "\"\nentry = \"PKI_SignData\"\nargs = [12, \"x\"]\nchecks = [\"" + k.name + ":c\"]\n"});
    // The loop below must not pass vacuously, so at least nine referring forms and checks together
    // must exist.
    ASSERT_GE(referrers.size(), 9u);
    for (const Referrer& r : referrers) {
        Plan plan;
        std::vector<PlanError> errors;
        ASSERT_TRUE(ParsePlan(head + "[[case]]\nname = \"other\"\nentry = \"PKI_HashData\"\nargs = [\"x\"]\n" + r.text,
                              "refs.toml", ".", &plan, &errors))
            << r.name << ": " << errors[0].Format();
        // The referrer sits at index 2, after c and "other", and it must depend on c alone.
        EXPECT_EQ(std::vector<std::string>{"c"}, plan.cases[2].Dependencies()) << r.name;
        // Selecting the referrer by name takes c along and leaves "other" out.
        EXPECT_EQ((std::vector<bool>{true, false, true}), SelectCases(plan, {r.name}, nullptr))
            << "--only " << r.name << " takes c along, and only c";
        // The same reference with no case c before it is a plan error.
        errors.clear();
        // Parsed on its own, the referrer names a case that does not exist, so it must give
        // exactly one error, filed under the key that holds the reference.
        EXPECT_FALSE(ParsePlan(r.text, "refs.toml", ".", &plan, &errors)) << r.name;
        ASSERT_EQ(1u, errors.size()) << r.name;
        EXPECT_EQ(r.key, errors[0].key) << r.name;
        EXPECT_NE(std::string::npos, errors[0].message.find("\"c\" is no case before")) << errors[0].Format();
    }
}

}  // namespace
}  // namespace qvxcheck
