// The recording SSCardDriver.dll itself, called directly through the import library: the
// window tests trust its records and its scripted answers, so they are checked here first.
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "Check.h"
#include "RecordingDriver.h"
#include "SSCardDriver.h"

using wt::Escape;

namespace {

// Looks up an export of the SSCardDriver.dll already loaded in this process and returns nullptr
// when the module is not loaded or lacks the name. The cast goes through void* to turn the FARPROC
// into the requested function pointer type.
template <class Fn>
Fn Export(const char* name) {
    HMODULE dll = GetModuleHandleA("SSCardDriver.dll");
    return dll ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(dll, name))) : nullptr;
}

// The expected form of one recorded argument: kind decides whether code or text is compared.
struct Arg {
    int kind;
    int32_t code;
    std::string text;
};

Arg Code(int32_t value) { return {RD_ARG_CODE, value, {}}; }
Arg Text(const std::string& text) { return {RD_ARG_TEXT, 0, text}; }

}  // namespace

// Runs in four stages: each entry point once with the default answer and its record, then queued
// answers taken in order, then a dirty buffer and a cut text, and finally reset.
void Test_recording_driver() {
    const auto reset = Export<RD_ResetFn>("RD_Reset");
    const auto scriptNext = Export<RD_ScriptNextFn>("RD_ScriptNext");
    const auto scriptFill = Export<RD_ScriptNextFillFn>("RD_ScriptNextFill");
    const auto setScanLimit = Export<RD_SetTextScanLimitFn>("RD_SetTextScanLimit");
    const auto callCount = Export<RD_CallCountFn>("RD_CallCount");
    const auto getCall = Export<RD_GetCallFn>("RD_GetCall");
    CHECK(reset && scriptNext && scriptFill && setScanLimit && callCount && getCall,
          "the loaded SSCardDriver.dll is not the recording driver");
    // CHECK only reports, so this return keeps the test from calling a null export.
    if (!(reset && scriptNext && scriptFill && setScanLimit && callCount && getCall)) return;
    // Clears records and queued answers, so every call in the table below gets the default answer.
    reset();

    // Every entry point once, with distinct arguments, default answer (0, "<name>-ok").
    static char msg[16384];
    struct Row {
        const char* entry;
        uint32_t capacity;
        std::vector<Arg> args;
        SSCardResult (*call)();
    };
    const Row rows[] = {
        {"PKI_GetCert", kGetCertMsgCap, {Code(21)}, [] { return PKI_GetCert(21, msg); }},
        {"PKI_HashData", kHashDataMsgCap, {Text("abc")}, [] { return PKI_HashData("abc", msg); }},
        {"PKI_SignData", kSignDataMsgCap, {Code(22), Text("数据")}, [] { return PKI_SignData(22, "数据", msg); }},
        {"PKI_VerifySign", kVerifySignMsgCap, {Text("c"), Text("d"), Text("s")},
         [] { return PKI_VerifySign("c", "d", "s", msg); }},
        {"PKI_DataEncryption", kDataEncryptionMsgCap, {Text("c"), Text("")}, [] { return PKI_DataEncryption("c", "", msg); }},
        {"PKI_DataDecryption", kDataDecryptionMsgCap, {Code(11), Text("x")}, [] { return PKI_DataDecryption(11, "x", msg); }},
        {"PKI_GetPublicKey", kGetPublicKeyMsgCap, {Text("1234"), Code(1)}, [] { return PKI_GetPublicKey("1234", 1, msg); }},
        {"PKI_CardPersonInit", kCardPersonInitMsgCap,
         {Text("1"), Text("2"), Text("3"), Text("4"), Text("5"), Text("6"), Text("7"), Text("8")},
         [] { return PKI_CardPersonInit("1", "2", "3", "4", "5", "6", "7", "8", msg); }},
        {"PKI_VerifyPIN", kVerifyPinMsgCap, {Code(2)}, [] { return PKI_VerifyPIN(2, msg); }},
        {"PKI_ChangePIN", kChangePinMsgCap, {Code(1)}, [] { return PKI_ChangePIN(1, msg); }},
        {"PKI_ReloadPIN", kReloadPinMsgCap, {Code(1), Text("12345678")}, [] { return PKI_ReloadPIN(1, "12345678", msg); }},
        {"iWriteCA_HSM_Step1", kWriteStep1MsgCap, {Text("a"), Text("u")}, [] { return iWriteCA_HSM_Step1("a", "u", msg); }},
        {"iWriteCA_HSM_Step2", kWriteStep2MsgCap, {Text("1"), Text("2"), Text("3"), Text("4"), Text("5"), Text("6")},
         [] { return iWriteCA_HSM_Step2("1", "2", "3", "4", "5", "6", msg); }},
    };
    for (const Row& row : rows) {
        wt::Context where("%s", row.entry);
        // A zeroed buffer must be recorded with msgZeroOnEntry set, and it keeps the returned
        // message NUL-terminated for the comparison.
        std::memset(msg, 0, sizeof msg);
        // Records are numbered from 0, so this call's record has index before. For example, after
        // three calls the count is 3 and the new record is getCall(3).
        const int before = callCount();
        const SSCardResult code = row.call();
        CHECK(code == 0, "default answer %d", code);
        CHECK(std::string(msg) == std::string(row.entry) + RD_DEFAULT_SUFFIX, "default message \"%s\"", Escape(msg).c_str());
        CHECK(callCount() == before + 1, "%d records for one call", callCount() - before);
        const RD_Call* call = getCall(before);
        if (!call) continue;
        CHECK(std::strcmp(call->entry, row.entry) == 0, "recorded as %s", call->entry);
        CHECK(call->msgCapacity == row.capacity, "capacity %u", call->msgCapacity);
        CHECK(call->msgZeroOnEntry, "zeroed buffer not seen as zero");
        CHECK(call->argCount == static_cast<int>(row.args.size()), "%d arguments", call->argCount);
        // Bounded by both counts, so a record with too few arguments is never read past argCount.
        for (std::size_t i = 0; i < row.args.size() && i < static_cast<std::size_t>(call->argCount); ++i) {
            const RD_Arg& got = call->args[i];
            const Arg& want = row.args[i];
            CHECK(got.kind == want.kind, "argument %u kind %d", static_cast<unsigned>(i), got.kind);
            if (want.kind == RD_ARG_CODE) {
                CHECK(got.code == want.code, "argument %u: %d", static_cast<unsigned>(i), got.code);
            } else {
                // Text is compared over the recorded length and must also have its NUL found. For
                // example, Text("") expects length 0 with nulFound 1.
                CHECK(std::string(got.text, got.length) == want.text && got.nulFound, "argument %u: \"%s\" (NUL %d)",
                      static_cast<unsigned>(i), Escape(std::string(got.text, got.length)).c_str(), got.nulFound);
            }
        }
    }

    // Scripted answers, in order: a code and bytes with their NUL, a "%s" message, a buffer
    // filled to its last byte with no NUL; then the default again.
    reset();
    // Answers are queued in order and used one per call. sizeof percent includes the terminator,
    // so the NUL is written, and the "%s%d" bytes must come back unformatted.
    std::memset(msg, 0, sizeof msg);
    const char percent[] = "失败%s%d";
    scriptNext(-7, percent, sizeof percent);
    scriptFill(3, 'Z');
    CHECK(PKI_VerifyPIN(1, msg) == -7 && std::strcmp(msg, percent) == 0, "scripted reply: \"%s\"", Escape(msg).c_str());
    // The fill must cover exactly kVerifySignMsgCap bytes: both ends are 'Z', and the next byte
    // stays 0 from this memset.
    std::memset(msg, 0, sizeof msg);
    CHECK(PKI_VerifySign("c", "d", "s", msg) == 3, "scripted fill: wrong code");
    CHECK(msg[kVerifySignMsgCap - 1] == 'Z' && msg[0] == 'Z' && msg[kVerifySignMsgCap] == 0,
          "the fill does not end at the capacity's last byte");
    std::memset(msg, 0, sizeof msg);
    // With the queue used up, the call must fall back to code 0.
    CHECK(PKI_HashData("x", msg) == 0, "the default answer does not come back after the script");

    // A message buffer that is not zero on entry, and a text without a NUL within the limit.
    reset();
    std::memset(msg, 0, sizeof msg);
    // Only the last byte within the capacity is set, so msgFirstNonZero must be kGetCertMsgCap -
    // 1. This shows the check scans the full capacity.
    msg[kGetCertMsgCap - 1] = 1;
    PKI_GetCert(11, msg);
    const RD_Call* dirty = getCall(0);
    CHECK(dirty && !dirty->msgZeroOnEntry && dirty->msgFirstNonZero == kGetCertMsgCap - 1,
          "a dirty last byte is not seen (first non-zero %u)", dirty ? dirty->msgFirstNonZero : 0);
    // With a limit of 4, "abcdef" is recorded as length 4 with nulFound 0 and a copy "abcd". It is
    // record 1 because GetCert is record 0.
    setScanLimit(4);
    std::memset(msg, 0, sizeof msg);
    PKI_HashData("abcdef", msg);
    const RD_Call* cut = getCall(1);
    CHECK(cut && !cut->args[0].nulFound && cut->args[0].length == 4 && std::string(cut->args[0].text) == "abcd",
          "a text with no NUL within the limit is not reported");
    reset();
    // After reset the count is 0 and even index 0 gives NULL.
    CHECK(callCount() == 0 && getCall(0) == nullptr, "reset kept records");
}
