/*
 * Reads an environment variable: on Windows straight from the process environment, growing the
 * buffer until the value fits; elsewhere through getenv.
 */
#include "base/Env.h"

#ifdef _WIN32
#include <windows.h>

#include <vector>
#else
#include <cstdlib>
#endif

namespace vcard {

bool GetEnv(const char* name, std::string* value) {
#ifdef _WIN32
    std::vector<char> buf(256);
    for (;;) {
        SetLastError(0);
        DWORD n = GetEnvironmentVariableA(name, buf.data(), DWORD(buf.size()));
        if (n == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return false;
            value->clear();  // set but empty
            return true;
        }
        // A buffer that is too small makes n the size needed with the terminator, so n below the
        // buffer size means the whole value was copied.
        if (n < buf.size()) {
            value->assign(buf.data(), n);
            return true;
        }
        buf.resize(n + 1);
    }
#else
    const char* v = std::getenv(name);
    if (!v) return false;
    *value = v;
    return true;
#endif
}

}  // namespace vcard
