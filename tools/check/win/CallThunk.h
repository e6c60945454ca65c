// Calls an entry point with 32-bit arguments and, on i686, measures how far the stack pointer
// is off after the call (0 for a correct stdcall callee).
#ifndef QUORVEX_CHECK_CALLTHUNK_H
#define QUORVEX_CHECK_CALLTHUNK_H

#include <cstdint>

namespace qvxcheck {

// `args` are the arguments in order (pointers and codes), at most 9.
int32_t CallEntry(void* fn, const uintptr_t* args, int count, int32_t* stackDelta);

}  // namespace qvxcheck

#endif
