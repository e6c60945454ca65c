// Environment variables. On Windows they are read from the process environment
// (GetEnvironmentVariable), which SetEnvironmentVariable changes at once; the C runtime's
// copy behind getenv would not see such a change.
#ifndef QUORVEX_VCARD_BASE_ENV_H
#define QUORVEX_VCARD_BASE_ENV_H

#include <string>

namespace vcard {

// False if the variable is not set.
bool GetEnv(const char* name, std::string* value);

}  // namespace vcard

#endif
