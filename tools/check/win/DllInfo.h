// The version resource of a DLL file, read without loading it.
#ifndef QUORVEX_CHECK_DLLINFO_H
#define QUORVEX_CHECK_DLLINFO_H

#include <string>

namespace qvxcheck {

void ReadVersionResource(const std::string& path, std::string* fileVersion, std::string* productVersion);

}  // namespace qvxcheck

#endif
