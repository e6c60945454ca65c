// The version resource of a DLL file, read without loading it: qvx-check's report and the
// tracer's header name the library by it.
#ifndef QUORVEX_CHECK_DLLINFO_H
#define QUORVEX_CHECK_DLLINFO_H

#include <string>

namespace qvxcheck {

// The fixed file and product versions as "a.b.c.d"; both left as they were when the file has
// no version resource.
void ReadVersionResource(const std::string& path, std::string* fileVersion, std::string* productVersion);

}  // namespace qvxcheck

#endif
