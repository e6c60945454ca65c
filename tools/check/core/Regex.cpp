#include "Regex.h"

#include <regex>

namespace qvxcheck {

bool RegexIsValid(const std::string& pattern) {
    try {
        std::regex re(pattern);
        return true;
    } catch (const std::regex_error&) {
        return false;
    }
}

bool RegexSearch(const std::string& pattern, const std::string& text) {
    try {
        return std::regex_search(text, std::regex(pattern));
    } catch (const std::regex_error&) {
        return false;
    }
}

}  // namespace qvxcheck
