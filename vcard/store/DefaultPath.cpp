#include "store/DefaultPath.h"

#include "base/Env.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <sys/stat.h>
#endif

namespace vcard {

const char kCardImageEnv[] = "QUORVEX_CARD_IMAGE";

namespace {

std::string Env(const char* name) {
    std::string v;
    return GetEnv(name, &v) ? v : std::string();
}

#ifdef _WIN32
bool MakeFolder(const std::string& dir) {
    return CreateDirectoryA(dir.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}
const char kSep = '\\';
#else
bool MakeFolder(const std::string& dir) { return mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST; }
const char kSep = '/';
#endif

// Creates each missing folder of `dir` in turn.
bool MakeFolders(const std::string& dir) {
    for (size_t i = 1; i <= dir.size(); ++i) {
        if (i == dir.size() || dir[i] == '/' || dir[i] == kSep) {
            std::string part = dir.substr(0, i);
            if (part.empty() || part.back() == ':') continue;  // a drive letter
            if (!MakeFolder(part)) return false;
        }
    }
    return true;
}

}  // namespace

std::string DefaultImagePath(std::string* error) {
    std::string overridden = Env(kCardImageEnv);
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

}  // namespace vcard
