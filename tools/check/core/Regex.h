// The regex check of plans, in one place (std::regex, ECMAScript grammar). The text it runs on
// comes from the driver under test, so a match is bounded: texts up to kRegexMaxText bytes, a
// matcher that keeps one set of states per text position (its stack depth grows with the
// pattern, which the plan limits, never with the text) and one pass over the text. The price is
// that a pattern may not use back-references (\1).
#ifndef QUORVEX_CHECK_REGEX_H
#define QUORVEX_CHECK_REGEX_H

#include <cstddef>
#include <string>

namespace qvxcheck {

enum : size_t {
    kRegexMaxText = 64 * 1024,  // the largest message buffer is 10 KB
    kRegexMaxPattern = 512,
};

// Empty if `pattern` can be used in a check, otherwise what is wrong with it.
std::string RegexProblem(const std::string& pattern);
bool RegexIsValid(const std::string& pattern);

enum class RegexOutcome { kMatch, kNoMatch, kTooLong, kInvalid };
RegexOutcome RegexFind(const std::string& pattern, const std::string& text);
// True only for kMatch.
bool RegexSearch(const std::string& pattern, const std::string& text);

}  // namespace qvxcheck

#endif
