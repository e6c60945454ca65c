/*
 * Converts between the UTF-8 kept inside the card code and the UTF-16 that Windows calls take, and
 * reads environment variables as UTF-8. Each conversion first asks Windows for the length, then
 * fills a buffer of exactly that size.
 */
#include "store/WinPath.h"

#include <windows.h>

#include <vector>

namespace vcard {

bool WidePath(const std::string& utf8, std::wstring* wide) {
    wide->clear();
    if (utf8.empty()) return true;
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), int(utf8.size()), nullptr, 0);
    if (n <= 0) return false;
    wide->resize(size_t(n));
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), int(utf8.size()), &(*wide)[0], n);
    return true;
}

std::string Utf8Path(const std::wstring& wide) {
    if (wide.empty()) return std::string();
    int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
    if (n <= 0) return std::string();
    std::string out(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), &out[0], n, nullptr, nullptr);
    return out;
}

bool GetEnvPath(const wchar_t* name, std::string* utf8) {
    std::vector<wchar_t> buf(512);
    for (;;) {
        // Cleared so that a 0 result can be told apart: a variable that is not found versus one
        // set to an empty value.
        SetLastError(0);
        DWORD n = GetEnvironmentVariableW(name, buf.data(), DWORD(buf.size()));
        if (n == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return false;
            utf8->clear();  // set but empty
            return true;
        }
        if (n < buf.size()) {
            *utf8 = Utf8Path(std::wstring(buf.data(), n));
            return true;
        }
        // The buffer was too small, so n is the size needed including the NUL; the loop grows the
        // buffer and asks again.
        buf.resize(n + 1);
    }
}

}  // namespace vcard
