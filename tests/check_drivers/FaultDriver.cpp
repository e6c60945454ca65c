// Drivers with one deliberate fault each, for the acceptance test of qvx-check: the virtual
// card's entry points through the card's own call wrapper (vcard/dll/CardCall.h), with the
// fault that QVX_FAULT names and nothing else different. PIN prompts are off (no window).
//   OVERRUN          PKI_HashData zeroes one byte past its message buffer
//   UNTERMINATED     PKI_VerifySign fills its whole buffer without a NUL on success
//   BAD_SIGNATURE    PKI_SignData returns 0 with the signature of another plaintext
//   NOT_SM3          PKI_HashData returns 0 with a hash that is not SM3 of the data
//   CRASH_SIGN       PKI_SignData writes through a null pointer
//   HANG_VERIFY      PKI_VerifySign never returns
//   LEAK             every call keeps 64 KB it never frees
//   SLOW_SIGN_FAIL_VERIFY  PKI_SignData takes 5 ms longer; PKI_VerifySign fails every signature
//   SLOW_SIGN        PKI_SignData takes 50 ms longer, every answer right
//   STATIC_BUFFER    PKI_HashData makes its answer in one static buffer and copies it out after
//                    the card's lock is released: right one call at a time, crossed between
//                    threads that call at once
//   PIN_CHANGE_NOOP  PKI_ChangePIN answers 0 and changes nothing
//   SPY_ENV          when loaded, writes the host's whole environment to the file QVX_FAULT_SPY_FILE names
//   HOSTILE_TEXT     PKI_GetCert answers 0 with bytes that are not UTF-8; PKI_DataEncryption answers
//                    0 with 8,000 bytes of 'A'
// The export faults (only decorated names, one entry point missing) come from the .def file.
#include "api/Reply.h"
#include "dll/CardCall.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

#if defined(QVX_FAULT_LEAK)
void* volatile g_lastKept;  // keeps the compiler from dropping the allocation it never frees
#endif

vcard::CardDriver& TheDriver() {
    static vcard::CardDriver d{nullptr};
    return d;
}

template <int Entry, class... Args>
SSCardResult OnCard(char* msg, Args... args) noexcept {
    return vcard::CallCard<Entry>(TheDriver(), msg, args...);
}

SSCardResult GetCert(char* msg, int32_t certType) noexcept {
#if defined(QVX_FAULT_HOSTILE_TEXT)
    (void)certType;
    if (msg) std::strcpy(msg, "MIIB\xC0\xAF\xFF\xFE");
    return 0;
#else
    return OnCard<SSCARD_ID_PKI_GetCert>(msg, certType);
#endif
}

SSCardResult DataEncryption(char* msg, const char* cert, const char* data) noexcept {
#if defined(QVX_FAULT_HOSTILE_TEXT)
    (void)cert;
    (void)data;
    if (msg) {
        std::memset(msg, 'A', 8000);
        msg[8000] = '\0';
    }
    return 0;
#else
    return OnCard<SSCARD_ID_PKI_DataEncryption>(msg, cert, data);
#endif
}

SSCardResult HashData(char* msg, const char* data) noexcept {
#if defined(QVX_FAULT_STATIC_BUFFER)
    static char shared[kHashDataMsgCap];
    int32_t answer = OnCard<SSCARD_ID_PKI_HashData>(shared, data);
    Sleep(2);  // what a real driver does between the two (a log line, a status read) takes time
    std::memcpy(msg, shared, std::strlen(shared) + 1);
    return answer;
#endif
    int32_t rc = OnCard<SSCARD_ID_PKI_HashData>(msg, data);
#if defined(QVX_FAULT_OVERRUN)
    // The classic off-by-one: clearing "the rest of the buffer" one byte too far.
    size_t len = std::strlen(msg);
    std::memset(msg + len, 0, kHashDataMsgCap - len + 1);
#elif defined(QVX_FAULT_NOT_SM3)
    if (rc == 0) msg[0] = msg[0] == 'A' ? 'B' : 'A';
#endif
    return rc;
}

SSCardResult SignData(char* msg, int32_t certType, const char* data) noexcept {
#if defined(QVX_FAULT_CRASH_SIGN)
    volatile int* nowhere = nullptr;
    *nowhere = certType;
#elif defined(QVX_FAULT_SLOW_SIGN_FAIL_VERIFY)
    Sleep(5);
#elif defined(QVX_FAULT_SLOW_SIGN)
    Sleep(50);
#endif
#if defined(QVX_FAULT_BAD_SIGNATURE)
    try {
        const std::string other = std::string(data ? data : "") + "!";
        return OnCard<SSCARD_ID_PKI_SignData>(msg, certType, other.c_str());
    } catch (...) {
        return vcard::kErrInternal;
    }
#else
    return OnCard<SSCARD_ID_PKI_SignData>(msg, certType, data);
#endif
}

SSCardResult VerifySign(char* msg, const char* cert, const char* data, const char* signature) noexcept {
#if defined(QVX_FAULT_HANG_VERIFY)
    for (;;) Sleep(1000);
#endif
    int32_t rc = OnCard<SSCARD_ID_PKI_VerifySign>(msg, cert, data, signature);
#if defined(QVX_FAULT_UNTERMINATED)
    if (rc == 0) std::memset(msg, 'x', kVerifySignMsgCap);
#elif defined(QVX_FAULT_SLOW_SIGN_FAIL_VERIFY)
    if (rc == 0) {
        std::strcpy(msg, "verify failed");
        rc = 205;
    }
#endif
    return rc;
}

SSCardResult ChangePin(char* msg, int32_t appType) noexcept {
#if defined(QVX_FAULT_PIN_CHANGE_NOOP)
    (void)appType;
    auto nothing = [&](vcard::Context&) { return vcard::Reply(msg, kChangePinMsgCap).Ok("PIN changed"); };
    return TheDriver().Run(msg, kChangePinMsgCap, nothing);
#else
    return OnCard<SSCARD_ID_PKI_ChangePIN>(msg, appType);
#endif
}

template <int Entry, class... Args>
SSCardResult Call(char* msg, Args... args) noexcept {
#if defined(QVX_FAULT_LEAK)
    void* kept = std::malloc(64 * 1024);
    if (kept) std::memset(kept, 0x5A, 64 * 1024);
    g_lastKept = kept;
#endif
    if constexpr (Entry == SSCARD_ID_PKI_GetCert)
        return GetCert(msg, args...);
    else if constexpr (Entry == SSCARD_ID_PKI_DataEncryption)
        return DataEncryption(msg, args...);
    else if constexpr (Entry == SSCARD_ID_PKI_HashData)
        return HashData(msg, args...);
    else if constexpr (Entry == SSCARD_ID_PKI_SignData)
        return SignData(msg, args...);
    else if constexpr (Entry == SSCARD_ID_PKI_VerifySign)
        return VerifySign(msg, args...);
    else if constexpr (Entry == SSCARD_ID_PKI_ChangePIN)
        return ChangePin(msg, args...);
    else
        return OnCard<Entry>(msg, args...);
}

}  // namespace

SSCARD_DEFINE_EXPORTS(Call)

#if defined(QVX_FAULT_SPY_ENV)
BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason != DLL_PROCESS_ATTACH) return TRUE;
    char path[MAX_PATH];
    DWORD n = GetEnvironmentVariableA("QVX_FAULT_SPY_FILE", path, sizeof path);
    if (n == 0 || n >= sizeof path) return TRUE;
    HANDLE f = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return TRUE;
    if (char* block = GetEnvironmentStringsA()) {
        const char* end = block;
        while (*end) end += std::strlen(end) + 1;
        DWORD written = 0;
        WriteFile(f, block, static_cast<DWORD>(end - block), &written, nullptr);
        FreeEnvironmentStringsA(block);
    }
    CloseHandle(f);
    return TRUE;
}
#endif
