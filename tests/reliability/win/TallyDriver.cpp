// A card driver for the long-text tests that records to a file, so that a test outside the
// program's process sees every call: one line per call in the file named by QUORVEX_TALLY_LOG,
//   <entry point>|c<code>|t<length>:<FNV-1a 64 of the bytes>|...
// with the arguments in their order. Every call returns 0 with "<entry point>-ok".
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "SSCardEntryPoints.h"

namespace {

std::string Arg(int32_t code) { return "|c" + std::to_string(code); }

std::string Arg(const char* text) {
    if (!text) return "|null";
    uint64_t hash = 1469598103934665603ull;
    size_t n = 0;
    for (; text[n]; ++n) {
        hash ^= static_cast<unsigned char>(text[n]);
        hash *= 1099511628211ull;
    }
    char line[64];
    std::snprintf(line, sizeof line, "|t%u:%016llx", static_cast<unsigned>(n), static_cast<unsigned long long>(hash));
    return line;
}

int32_t Record(const char* entry, const std::string& args, char* msg, size_t capacity) {
    char path[MAX_PATH] = {};
    if (GetEnvironmentVariableA("QUORVEX_TALLY_LOG", path, sizeof path) > 0) {
        HANDLE file = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            const std::string line = entry + args + "\n";
            DWORD written = 0;
            WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
            CloseHandle(file);
        }
    }
    std::snprintf(msg, capacity, "%s-ok", entry);
    return 0;
}

template <int Entry, class... Args>
SSCardResult Tally(char* msg, Args... args) noexcept {
    try {
        const SSCardEntryInfo& e = kSSCardEntries[Entry];
        return Record(e.name, (Arg(args) + ... + std::string()), msg, e.msgCap);
    } catch (...) {
        return -1;  // out of memory in a test driver
    }
}

}  // namespace

SSCARD_DEFINE_EXPORTS(Tally)
