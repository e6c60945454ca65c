/*
 * Finds the card image path. A non-empty QUORVEX_CARD_IMAGE is used as given; otherwise a per-user
 * data folder is created on demand and VirtualCard.qvc is placed in it. Env and MakeFolder have a
 * Windows form, which uses wide APIs and keeps paths in UTF-8, and a POSIX form. MessagePath
 * converts such a path to GBK for messages on Windows.
 */
#include "store/DefaultPath.h"

#include "base/Env.h"

#ifdef _WIN32
#include "store/WinPath.h"

#include <windows.h>
#else
#include <cerrno>
#include <sys/stat.h>
#endif

namespace vcard {

const char kCardImageEnv[] = "QUORVEX_CARD_IMAGE";

namespace {

#ifdef _WIN32
// Wide, as UTF-8: a profile folder may hold characters outside the ANSI code page.
std::string Env(const char* name) {
    std::wstring wide(name, name + std::char_traits<char>::length(name));
    std::string v;
    return GetEnvPath(wide.c_str(), &v) ? v : std::string();
}
bool MakeFolder(const std::string& dir) {
    std::wstring wide;
    if (!WidePath(dir, &wide)) return false;
    // A folder that already exists counts as success.
    return CreateDirectoryW(wide.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}
const char kSep = '\\';
#else
std::string Env(const char* name) {
    std::string v;
    return GetEnv(name, &v) ? v : std::string();
}
// New folders get mode 0700 (owner only); an existing folder keeps its mode.
bool MakeFolder(const std::string& dir) { return mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST; }
const char kSep = '/';
#endif

// Creates each missing folder of `dir` in turn.
bool MakeFolders(const std::string& dir) {
    // Acts at each separator and once at the full length. For /home/u/.local/share/quorvex it
    // creates /home, /home/u and so on in turn. Starting at 1 skips a leading separator.
    for (size_t i = 1; i <= dir.size(); ++i) {
        if (i == dir.size() || dir[i] == '/' || dir[i] == kSep) {
            std::string part = dir.substr(0, i);
            // For C:\Users, the prefix "C:" is skipped.
            if (part.empty() || part.back() == ':') continue;  // a drive letter
            if (!MakeFolder(part)) return false;
        }
    }
    return true;
}

}  // namespace

std::string DefaultImagePath(std::string* error) {
    std::string overridden = Env(kCardImageEnv);
    // No folder is created for an override.
    if (!overridden.empty()) return overridden;
#ifdef _WIN32
    std::string base = Env("LOCALAPPDATA");
    if (base.empty()) {
        *error = "LOCALAPPDATA is not set";
        return std::string();
    }
    std::string dir = base + "\\Quorvex";
#else
    std::string base = Env("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is treated like an unset one.
    if (base.empty() || base[0] != '/') {
        std::string home = Env("HOME");
        if (home.empty()) {
            *error = "neither XDG_DATA_HOME nor HOME is set";
            return std::string();
        }
        base = home + "/.local/share";
    }
    std::string dir = base + "/quorvex";
#endif
    if (!MakeFolders(dir)) {
        *error = "cannot create " + dir;
        return std::string();
    }
    return dir + kSep + "VirtualCard.qvc";
}

std::string MessagePath(const std::string& text) {
#ifdef _WIN32
    std::wstring wide;
    if (!WidePath(text, &wide) || wide.empty()) return text;
    // The first call sizes the output and the second fills it. The length is explicit, so no
    // terminating zero is written.
    int n = WideCharToMultiByte(936, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
    if (n <= 0) return text;
    std::string gbk(size_t(n), '\0');
    WideCharToMultiByte(936, 0, wide.data(), int(wide.size()), &gbk[0], n, nullptr, nullptr);
    return gbk;
#else
    return text;
#endif
}

}  // namespace vcard
