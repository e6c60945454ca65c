// The 13 entry points of a card driver library as the runner knows them: argument kinds and
// names, the message-buffer capacity the windows give each, the i686 stdcall argument bytes,
// the default shape of a successful result, and whether a call changes the card.
#ifndef QUORVEX_CHECK_ENTRYPOINTS_H
#define QUORVEX_CHECK_ENTRYPOINTS_H

#include <cstddef>
#include <string>

namespace qvxcheck {

enum class ArgKind { kInt, kText };

enum { kEntryCount = 13, kMaxArgs = 9 };

struct EntryPoint {
    const char* name;
    int argCount;                       // the message buffer included
    ArgKind args[kMaxArgs - 1];         // the arguments before the buffer
    const char* argNames[kMaxArgs - 1];
    size_t msgCap;
    const char* resultShape;            // default check of a result on code 0, "" for none
    bool writes;                        // changes the card (PINs, keys, certificates)
    bool pinSensitive;                  // takes or asks for a PIN: an unexpected failure stops the run
    // Bytes of arguments an i686 stdcall callee removes: the @N of its decorated name.
    int StdcallBytes() const { return 4 * argCount; }
    int TextArgs() const;
};

const EntryPoint& Entry(int index);
// -1 if the name is none of the 13.
int FindEntry(const std::string& name);

}  // namespace qvxcheck

#endif
