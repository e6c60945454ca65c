#include "Regex.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <functional>
#include <string>

namespace qvxcheck {
namespace {

// Runs `fn` on a thread with the stack of the Windows runner's main thread (2 MB), so that a
// matcher whose depth grows with the text shows here as it does there.
void OnSmallStack(const std::function<void()>& fn) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 2u << 20);
    pthread_t t;
    auto body = [](void* p) -> void* {
        (*static_cast<const std::function<void()>*>(p))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&t, &attr, body, const_cast<std::function<void()>*>(&fn)), 0);
    pthread_join(t, nullptr);
    pthread_attr_destroy(&attr);
}

// A driver's text of the largest message buffer (10 KB) and more: the match stays in bounded stack.
TEST(Regex, LongDriverTextOnASmallStack) {
    struct Row {
        const char* pattern;
        std::string text;
        bool match;
    } rows[] = {
        {"^[0-9A-F]+$", std::string(8000, 'A'), true},
        {"(A|B)*C", std::string(8000, 'A'), false},
        {"(A|B)*C", std::string(10240, 'B') + "C", true},
        {".*x", std::string(60000, 'y'), false},
        {"^(?:[A-Za-z0-9+/]{4})*$", std::string(10240, 'Q'), true},
    };
    for (const Row& r : rows) {
        bool got = !r.match;
        OnSmallStack([&] { got = RegexSearch(r.pattern, r.text); });
        EXPECT_EQ(got, r.match) << r.pattern << " on " << r.text.size() << " bytes";
    }
}

// The one-pass form finds what a search from every position finds.
TEST(Regex, SearchMeaning) {
    struct Row {
        const char* pattern;
        const char* text;
        RegexOutcome want;
    } rows[] = {
        {"B4", "A1B4C9", RegexOutcome::kMatch},           // in the middle
        {"^B4", "A1B4C9", RegexOutcome::kNoMatch},        // ^ is the start of the text only
        {"^A1", "A1B4C9", RegexOutcome::kMatch},
        {"C9$", "A1B4C9", RegexOutcome::kMatch},
        {"B4$", "A1B4C9", RegexOutcome::kNoMatch},
        {"x|C9", "A1B4C9", RegexOutcome::kMatch},         // an alternative stays inside the group
        {"^x|C9", "A1B4C9", RegexOutcome::kMatch},
        {"", "", RegexOutcome::kMatch},
        {"[0-9]{3}", "A1B4C9", RegexOutcome::kNoMatch},
        {"(a)\\1", "aa", RegexOutcome::kInvalid},        // no back-references in the bounded matcher
        {"a)|(b", "b", RegexOutcome::kInvalid},           // not balanced on its own, so never wrapped
        {"[", "[", RegexOutcome::kInvalid},
    };
    for (const Row& r : rows) EXPECT_EQ(RegexFind(r.pattern, r.text), r.want) << "/" << r.pattern << "/ on " << r.text;
}

TEST(Regex, Limits) {
    EXPECT_EQ(RegexFind("A", std::string(kRegexMaxText, 'A')), RegexOutcome::kMatch);
    EXPECT_EQ(RegexFind("A", std::string(kRegexMaxText + 1, 'A')), RegexOutcome::kTooLong);
    EXPECT_EQ(RegexProblem("(a)\\1"), "back-references (\\1) are not supported");
    EXPECT_NE(RegexProblem(std::string(kRegexMaxPattern + 1, 'a')), "");
    // A pattern whose repetitions expand past the automaton's cap is refused when the plan is read.
    EXPECT_EQ(RegexProblem("((a?){100}){100}"), "too large once its repetitions are expanded");
    // The largest automaton allowed, with only empty moves at each position, on a small stack.
    std::string big = "(?:a?){750}b";
    ASSERT_TRUE(RegexIsValid(big)) << RegexProblem(big);
    RegexOutcome got = RegexOutcome::kInvalid;
    OnSmallStack([&] { got = RegexFind(big, std::string(4000, 'c')); });
    EXPECT_EQ(got, RegexOutcome::kNoMatch);
}

}  // namespace
}  // namespace qvxcheck
