/*
 * Builds the runner's EntryPoint records from the driver's kSSCardEntries rows, once and on first
 * use, and answers lookups by index, by name and by argument role. Make converts one row and sets
 * argCount to one more than the row's count, for the message buffer.
 */
#include "EntryPoints.h"

namespace qvxcheck {
namespace {

// What a successful result is checked against by default.
const char* ResultShape(int gives) {
    switch (gives) {
    case SSCARD_GIVES_CERT: return "certificate";
    case SSCARD_GIVES_HASH: return "hex:64";
    case SSCARD_GIVES_SIGNATURE: return "signature";
    case SSCARD_GIVES_CIPHERTEXT: return "ciphertext";
    case SSCARD_GIVES_PUBLIC_KEY: return "hex:128";
    default: return "";
    }
}

// A row with 3 arguments gives argCount 4, with only slots 0 to 2 of args, argNames, roles and
// argCaps filled. pinSensitive starts as asksPin and also becomes true when any argument's role is
// a PIN role.
EntryPoint Make(const SSCardEntryInfo& row) {
    EntryPoint e{};
    e.name = row.name;
    e.argCount = row.argCount + 1;
    e.asksPin = row.prompt == SSCARD_PROMPTS_PIN;
    e.pinSensitive = e.asksPin;
    for (int i = 0; i < row.argCount; ++i) {
        const SSCardArgInfo& a = row.args[i];
        e.args[i] = a.kind == SSCARD_KIND_CODE ? ArgKind::kInt : ArgKind::kText;
        e.argNames[i] = a.name;
        e.roles[i] = static_cast<SSCardArgRole>(a.role);
        e.argCaps[i] = a.cap;
        e.pinSensitive |= SSCARD_ROLE_IS_PIN(a.role);
    }
    e.msgCap = row.msgCap;
    e.resultShape = ResultShape(row.gives);
    e.writes = row.effect == SSCARD_WRITES;
    e.writesOnGenerate = row.effect == SSCARD_WRITES_ON_GENERATE;
    e.stdcallBytes = static_cast<int>(row.argBytes);
    return e;
}

struct Table {
    EntryPoint entries[kEntryCount];
    Table() {
        for (int i = 0; i < kEntryCount; ++i) entries[i] = Make(kSSCardEntries[i]);
    }
};

// A function-local static, so the table is built on the first call and, under C++11, initialised
// only once even with several threads.
const Table& TheTable() {
    static const Table table;
    return table;
}

}  // namespace

const EntryPoint& Entry(int index) { return TheTable().entries[index]; }

// A linear scan over all entries in table order; the first entry whose name matches wins.
int FindEntry(const std::string& name) {
    for (int i = 0; i < kEntryCount; ++i)
        if (name == TheTable().entries[i].name) return i;
    return -1;
}

int ArgOfRole(const EntryPoint& e, SSCardArgRole role) {
    // `i + 1 < argCount` stops before the trailing message-buffer slot, which has no role.
    for (int i = 0; i + 1 < e.argCount; ++i)
        if (e.roles[i] == role) return i;
    return -1;
}

}  // namespace qvxcheck
