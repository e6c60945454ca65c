#include <windows.h>

#include "SampleSettings.h"

namespace {

const char kSettingsFileName[] = "Quorvex.ini";

// The file's bytes, or false when it is missing, unreadable or larger than the limit.
bool ReadSettingsFile(const std::string& path, std::string& text) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    // One byte more than the limit is asked for, so a file that is (or grew) too large shows.
    text.assign(kMaxSettingsFileSize + 1, '\0');
    std::size_t got = 0;
    bool ok = true;
    while (got < text.size()) {
        DWORD chunk = 0;
        if (!ReadFile(file, &text[got], static_cast<DWORD>(text.size() - got), &chunk, nullptr)) {
            ok = false;
            break;
        }
        if (chunk == 0) break;
        got += chunk;
    }
    CloseHandle(file);
    if (!ok || got > kMaxSettingsFileSize) return false;
    text.resize(got);
    return true;
}

}  // namespace

SampleSettings ReadSampleSettings() {
    char module[MAX_PATH + 1] = {};
    const DWORD n = GetModuleFileNameA(nullptr, module, sizeof module);
    if (n == 0 || n >= sizeof module) return DefaultSampleSettings();  // failed or cut short
    const std::string directory = DirectoryOfPath(std::string(module, n));
    if (directory.empty()) return DefaultSampleSettings();
    std::string text;
    if (!ReadSettingsFile(directory + kSettingsFileName, text)) return DefaultSampleSettings();
    return ParseSampleSettings(text.data(), text.size());
}
