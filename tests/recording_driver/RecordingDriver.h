// A driver library for the window tests: it exports the 13 entry points as SSCardDriver.dll,
// records every call (entry point, each argument, the message buffer's state on entry) and
// answers with a scripted return code and message. The test program reaches the recorder
// through the RD_ exports below with GetProcAddress.
#ifndef QUORVEX_TESTS_RECORDINGDRIVER_H
#define QUORVEX_TESTS_RECORDINGDRIVER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { RD_MAX_ARGS = 8 };

enum RD_ArgKind { RD_ARG_CODE = 1, RD_ARG_TEXT = 2 };

typedef struct RD_Arg {
    int kind;           // RD_ARG_CODE or RD_ARG_TEXT
    int32_t code;       // the value of a code argument
    const char* text;   // a copy of a text argument's bytes up to its NUL (NUL-terminated copy)
    uint32_t length;    // bytes before the NUL, or the scan limit when no NUL was found
    int nulFound;       // 1 if a NUL was found within the scan limit
} RD_Arg;

typedef struct RD_Call {
    const char* entry;      // entry point name, e.g. "PKI_SignData"
    int argCount;           // arguments before the message buffer
    RD_Arg args[RD_MAX_ARGS];
    uint32_t msgCapacity;   // the entry point's message capacity (SSCardDriver.h)
    int msgZeroOnEntry;     // 1 if all msgCapacity bytes were zero on entry
    uint32_t msgFirstNonZero;  // offset of the first non-zero byte on entry, or msgCapacity
} RD_Call;

// What the library does when no answer is scripted: returns 0 and writes the entry point's
// name followed by "-ok" as its message.
#define RD_DEFAULT_SUFFIX "-ok"

// Forgets every record and every scripted answer; the scan limit goes back to its default.
typedef void (*RD_ResetFn)(void);
// Queues the answer of the next call: its return code and `length` message bytes copied as
// they are (include the NUL in `length` to write one; bytes beyond the capacity are dropped).
typedef void (*RD_ScriptNextFn)(int32_t code, const char* bytes, uint32_t length);
// Queues an answer that fills the whole message buffer with `byte`, with no NUL.
typedef void (*RD_ScriptNextFillFn)(int32_t code, unsigned char byte);
// Upper bound in bytes for the NUL search in a text argument (default 65536).
typedef void (*RD_SetTextScanLimitFn)(uint32_t limit);
typedef int (*RD_CallCountFn)(void);
// The index-th record (0 = first call), or NULL; valid until the next reset.
typedef const RD_Call* (*RD_GetCallFn)(int index);

#define RD_DEFAULT_SCAN_LIMIT 65536u

#ifdef __cplusplus
}
#endif

#endif
