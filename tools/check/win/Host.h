// The host process: loads the driver under test, resolves its entry points and makes each
// call the runner asks for through a guarded message buffer. It is qvx-check.exe itself,
// started with --host.
#ifndef QUORVEX_CHECK_HOST_H
#define QUORVEX_CHECK_HOST_H

#include <string>

namespace qvxcheck {

int HostMain(const std::string& pipeName, const std::string& dllPath);

}  // namespace qvxcheck

#endif
