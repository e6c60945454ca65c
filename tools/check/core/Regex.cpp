// The compiled automaton is capped so that the matcher's recursion over one position's states
// (its only recursion) fits in a fraction of the 2 MB stack of the Windows runner's main thread.
// The cap reaches only the automata of BoundedTraits below, a type no other file instantiates
// <regex> with, so another file's std::regex keeps the library's own limit.
#define _GLIBCXX_REGEX_STATE_LIMIT 4000

#include "Regex.h"

#include <regex>

namespace qvxcheck {
namespace {

struct BoundedTraits : std::regex_traits<char> {};
using BoundedRegex = std::basic_regex<char, BoundedTraits>;

// libstdc++'s breadth-first executor: no back-references, depth bounded by the automaton.
constexpr auto kFlags = std::regex_constants::ECMAScript | std::regex_constants::__polynomial;

}  // namespace

std::string RegexProblem(const std::string& pattern) {
    if (pattern.size() > kRegexMaxPattern)
        return "longer than " + std::to_string(kRegexMaxPattern) + " characters";
    try {
        BoundedRegex re(pattern, kFlags);
        return "";
    } catch (const std::regex_error& e) {
        if (e.code() == std::regex_constants::error_complexity) return "back-references (\\1) are not supported";
        if (e.code() == std::regex_constants::error_space) return "too large once its repetitions are expanded";
        return "not a valid regular expression";
    }
}

bool RegexIsValid(const std::string& pattern) { return RegexProblem(pattern).empty(); }

RegexOutcome RegexFind(const std::string& pattern, const std::string& text) {
    if (!RegexIsValid(pattern)) return RegexOutcome::kInvalid;
    if (text.size() > kRegexMaxText) return RegexOutcome::kTooLong;
    try {
        // A search from every start position would cost a pass per position; a leading
        // [\s\S]* anchored at the start finds the same matches in one pass. The pattern was
        // compiled alone above, so its parentheses balance and (?:...) holds all of it.
        BoundedRegex re("[\\s\\S]*(?:" + pattern + ")", kFlags);
        return std::regex_search(text, re, std::regex_constants::match_continuous) ? RegexOutcome::kMatch
                                                                                    : RegexOutcome::kNoMatch;
    } catch (const std::regex_error&) {
        return RegexOutcome::kInvalid;
    }
}

bool RegexSearch(const std::string& pattern, const std::string& text) {
    return RegexFind(pattern, text) == RegexOutcome::kMatch;
}

}  // namespace qvxcheck
