#include "base/Env.h"

#ifdef _WIN32
#include <windows.h>

#include <string>
#include <vector>
#else
#include <cstdlib>
#endif

namespace vcard {

bool GetEnv(const char* name, std::string* value) {
#ifdef _WIN32
    // Through the W call and the ANSI code page: Wine's GetEnvironmentVariableA returns the
    // length in UTF-16 units, so its byte count of a GBK value is short by one per Chinese
    // character and a path like "...\\测试 卡片.qvc" came out cut.
    std::wstring wideName;
    for (const char* p = name; *p; ++p) wideName += static_cast<wchar_t>(static_cast<unsigned char>(*p));
    std::vector<wchar_t> buf(256);
    DWORD n = 0;
    for (;;) {
        SetLastError(0);
        n = GetEnvironmentVariableW(wideName.c_str(), buf.data(), DWORD(buf.size()));
        if (n == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return false;
            value->clear();  // set but empty
            return true;
        }
        if (n < buf.size()) break;
        buf.resize(n + 1);
    }
    int bytes = WideCharToMultiByte(CP_ACP, 0, buf.data(), int(n), nullptr, 0, nullptr, nullptr);
    value->assign(bytes > 0 ? size_t(bytes) : 0, '\0');
    if (bytes > 0) WideCharToMultiByte(CP_ACP, 0, buf.data(), int(n), &(*value)[0], bytes, nullptr, nullptr);
    return true;
#else
    const char* v = std::getenv(name);
    if (!v) return false;
    *value = v;
    return true;
#endif
}

}  // namespace vcard
