// What the runner learns of a DLL file before it is loaded: its PE machine and its digest.
#ifndef QUORVEX_CHECK_DLLFILE_H
#define QUORVEX_CHECK_DLLFILE_H

#include <cstdint>
#include <string>

namespace qvxcheck {

enum : uint16_t { kMachineI386 = 0x014C, kMachineAmd64 = 0x8664 };

// The Machine field of the file's PE header; false (with `error`) if it is not a PE file.
bool ReadPeMachine(const std::string& bytes, uint16_t* machine, std::string* error);
// "x86", "x64" or "machine 0x...".
std::string MachineName(uint16_t machine);
std::string Sha256Hex(const std::string& bytes);

}  // namespace qvxcheck

#endif
