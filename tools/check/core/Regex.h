// The regex check of plans, in one place (std::regex, ECMAScript grammar).
#ifndef QUORVEX_CHECK_REGEX_H
#define QUORVEX_CHECK_REGEX_H

#include <string>

namespace qvxcheck {

bool RegexIsValid(const std::string& pattern);
// False also for an invalid pattern.
bool RegexSearch(const std::string& pattern, const std::string& text);

}  // namespace qvxcheck

#endif
