// Paths on Windows: UTF-8 inside the card, UTF-16 at every call into Windows, so a profile
// folder with characters outside the ANSI code page works.
#ifndef QUORVEX_VCARD_STORE_WINPATH_H
#define QUORVEX_VCARD_STORE_WINPATH_H

#include <string>

namespace vcard {

// False if `utf8` is not UTF-8.
bool WidePath(const std::string& utf8, std::wstring* wide);
std::string Utf8Path(const std::wstring& wide);
// The environment variable as UTF-8; false if it is not set.
bool GetEnvPath(const wchar_t* name, std::string* utf8);

}  // namespace vcard

#endif
