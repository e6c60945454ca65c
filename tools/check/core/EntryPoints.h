// The 13 entry points of a card driver library as the runner knows them, made from the driver's
// entry-point table (driver/SSCardEntryPoints.h): argument kinds, roles and names, the
// message-buffer capacity the windows give each, the i686 stdcall argument bytes, the default
// shape of a successful result, and whether a call changes the card or involves a PIN.
#ifndef QUORVEX_CHECK_ENTRYPOINTS_H
#define QUORVEX_CHECK_ENTRYPOINTS_H

#include <SSCardEntryPoints.h>

#include <cstddef>
#include <string>

namespace qvxcheck {

enum class ArgKind { kInt, kText };

enum { kEntryCount = SSCARD_ENTRY_COUNT, kMaxArgs = SSCARD_MAX_ARGS + 1 };

struct EntryPoint {
    const char* name;
    int argCount;                       // the message buffer included
    ArgKind args[kMaxArgs - 1];         // the arguments before the buffer
    const char* argNames[kMaxArgs - 1];
    SSCardArgRole roles[kMaxArgs - 1];  // what each is for (SSCARD_ROLE_IS_SECRET: a secret)
    size_t argCaps[kMaxArgs - 1];       // a text's capacity in the windows, NUL included; 0 for a code
    size_t msgCap;
    const char* resultShape;            // default check of a result on code 0, "" for none
    bool writes;                        // changes the card (PINs, keys, certificates)
    bool writesOnGenerate;              // changes the card when its mode argument is kPublicKeyGenerate
    bool asksPin;                       // the driver may ask the holder for the user PIN
    bool pinSensitive;                  // takes or asks for a PIN: an unexpected failure stops the run
    int stdcallBytes;                   // bytes of arguments an i686 stdcall callee removes: the @N
    int StdcallBytes() const { return stdcallBytes; }
};

const EntryPoint& Entry(int index);
// -1 if the name is none of the 13.
int FindEntry(const std::string& name);
// The index of the entry point's first argument of this role, -1 if it has none.
int ArgOfRole(const EntryPoint& e, SSCardArgRole role);

}  // namespace qvxcheck

#endif
