#include "CallThunk.h"

#if defined(__i386__)
// int32_t QvxCallStdcall(void* fn, const uint32_t* args, uint32_t n, int32_t* delta), cdecl:
// pushes the arguments right to left, calls, and stores how many bytes the callee left on the
// stack (esp before the pushes minus esp after the call); then puts esp back where it was, so
// a callee of the wrong calling convention costs a diagnosis, not the host's stack.
asm(R"(
    .text
    .globl _QvxCallStdcall
    .def _QvxCallStdcall; .scl 2; .type 32; .endef
_QvxCallStdcall:
    pushl %ebp
    movl %esp, %ebp
    pushl %esi
    pushl %edi
    pushl %ebx
    movl 12(%ebp), %esi
    movl 16(%ebp), %ecx
    movl %esp, %edi
1:
    testl %ecx, %ecx
    jz 2f
    decl %ecx
    pushl (%esi,%ecx,4)
    jmp 1b
2:
    call *8(%ebp)
    movl %edi, %ecx
    subl %esp, %ecx
    movl %edi, %esp
    movl 20(%ebp), %edx
    movl %ecx, (%edx)
    popl %ebx
    popl %edi
    popl %esi
    popl %ebp
    ret
)");
extern "C" int32_t QvxCallStdcall(void* fn, const uint32_t* args, uint32_t n, int32_t* delta);
#endif

namespace qvxcheck {

int32_t CallEntry(void* fn, const uintptr_t* a, int count, int32_t* stackDelta) {
    *stackDelta = 0;
#if defined(__i386__)
    uint32_t args[9];
    for (int i = 0; i < count && i < 9; ++i) args[i] = static_cast<uint32_t>(a[i]);
    // ecx = esp_before - esp_after: positive when the callee left arguments on the stack.
    return QvxCallStdcall(fn, args, static_cast<uint32_t>(count), stackDelta);
#else
    // x86_64 has one calling convention: every argument is a register or a stack slot of 8 bytes.
    using P = uintptr_t;
    switch (count) {
    case 2: return reinterpret_cast<int32_t (*)(P, P)>(fn)(a[0], a[1]);
    case 3: return reinterpret_cast<int32_t (*)(P, P, P)>(fn)(a[0], a[1], a[2]);
    case 4: return reinterpret_cast<int32_t (*)(P, P, P, P)>(fn)(a[0], a[1], a[2], a[3]);
    case 7: return reinterpret_cast<int32_t (*)(P, P, P, P, P, P, P)>(fn)(a[0], a[1], a[2], a[3], a[4], a[5], a[6]);
    case 9:
        return reinterpret_cast<int32_t (*)(P, P, P, P, P, P, P, P, P)>(fn)(a[0], a[1], a[2], a[3], a[4], a[5], a[6],
                                                                            a[7], a[8]);
    default: return -1;
    }
#endif
}

}  // namespace qvxcheck
