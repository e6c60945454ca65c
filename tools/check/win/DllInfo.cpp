/*
 * Reads the fixed version block of a file's version resource through the version API and formats
 * the file and product versions as four 16-bit numbers each; any failed step returns early,
 * leaving both outputs unchanged.
 */
#include "DllInfo.h"

#include <windows.h>

#include <cstdio>
#include <vector>

namespace qvxcheck {

void ReadVersionResource(const std::string& path, std::string* fileVersion, std::string* productVersion) {
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
    if (size == 0) return;
    std::vector<char> data(size);
    if (!GetFileVersionInfoA(path.c_str(), 0, size, data.data())) return;
    VS_FIXEDFILEINFO* info = nullptr;
    UINT len = 0;
    if (!VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&info), &len) || !info) return;
    char b[64];
    // Each 32-bit word gives two numbers, its high half then its low half: 0x00010002 becomes
    // "1.2".
    std::snprintf(b, sizeof b, "%lu.%lu.%lu.%lu", info->dwFileVersionMS >> 16, info->dwFileVersionMS & 0xFFFF,
                  info->dwFileVersionLS >> 16, info->dwFileVersionLS & 0xFFFF);
    *fileVersion = b;
    std::snprintf(b, sizeof b, "%lu.%lu.%lu.%lu", info->dwProductVersionMS >> 16, info->dwProductVersionMS & 0xFFFF,
                  info->dwProductVersionLS >> 16, info->dwProductVersionLS & 0xFFFF);
    *productVersion = b;
}

}  // namespace qvxcheck
