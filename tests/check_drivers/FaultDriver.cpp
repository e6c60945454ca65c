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
//   SLOW_SIGN_FAIL_VERIFY  PKI_SignData takes 50 ms longer (more than a busy machine's own spread
//                    of a signature); PKI_VerifySign fails every signature
//   SLOW_SIGN        PKI_SignData takes 50 ms longer, every answer right
//   STATIC_BUFFER    PKI_HashData makes its answer in one static buffer and copies it out after
//                    the card's lock is released: right one call at a time, crossed between
//                    threads that call at once
//   PIN_CHANGE_NOOP  PKI_ChangePIN answers 0 and changes nothing
//   SPY_ENV          when loaded, writes the host's whole environment to the file QVX_FAULT_SPY_FILE names
//   HOSTILE_TEXT     PKI_GetCert answers 0 with bytes that are not UTF-8; PKI_DataEncryption answers
//                    0 with 8,000 bytes of 'A'
// For qvx-check fuzz, faults that only malformed input shows:
//   FUZZ_GBK_HASH        PKI_HashData writes through the null pointer its GBK conversion returns
//                        for a text that ends in a lone lead byte
//   FUZZ_VERIFY_128      PKI_VerifySign copies the decoded signature into a 128-byte buffer
//   FUZZ_NEGATIVE_TYPE   PKI_GetCert checks the certificate type's upper bound only and indexes a
//                        table with a negative type taken as unsigned
//   FUZZ_HANG_PADDING    PKI_DataDecryption's base64 scan stops moving at an '=' inside the text
//   FUZZ_READ_PAST       PKI_HashData looks at the byte after its data's NUL
// The export faults (only decorated names, one entry point missing) come from the .def file.
#include "api/Reply.h"
#include "codec/Base64.h"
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

#if defined(QVX_FAULT_FUZZ_GBK_HASH)
// The text as UTF-16, or nullptr where its last character is cut (a lead byte at the end).
wchar_t* ToWide(const char* data) {
    size_t n = std::strlen(data);
    wchar_t* w = new wchar_t[n + 1];
    size_t k = 0;
    for (size_t i = 0; i < n; ++i, ++k) {
        auto c = static_cast<unsigned char>(data[i]);
        if (c >= 0x81 && c <= 0xFE) {
            if (i + 1 >= n) {
                delete[] w;
                return nullptr;
            }
            w[k] = static_cast<wchar_t>(c << 8 | static_cast<unsigned char>(data[++i]));
        } else {
            w[k] = c;
        }
    }
    w[k] = 0;
    return w;
}
#endif

#if defined(QVX_FAULT_FUZZ_VERIFY_128)
// The signature decoded into a buffer sized for any SM2 signature "with room to spare", the
// texts it is verified against kept beside it.
struct Verification {
    uint8_t sig[128];
    const char* cert;
    const char* data;
};

int32_t VerifyFixed(const char* cert, const char* data, const char* signature, char* msg) {
    auto* v = new Verification;
    v->cert = cert;
    v->data = data;
    vcard::Bytes decoded;
    size_t n = 0;
    if (signature && vcard::Base64Decode(signature, std::strlen(signature), &decoded)) {
        std::memcpy(v->sig, decoded.data(), decoded.size());
        n = decoded.size();
    }
    std::string again = n ? vcard::Base64Encode(v->sig, n) : std::string(signature ? signature : "");
    std::string certText = v->cert ? v->cert : "", dataText = v->data ? v->data : "";
    delete v;
    return OnCard<SSCARD_ID_PKI_VerifySign>(msg, certText.c_str(), dataText.c_str(), again.c_str());
}
#endif

SSCardResult GetCert(char* msg, int32_t certType) noexcept {
#if defined(QVX_FAULT_FUZZ_NEGATIVE_TYPE)
    // The upper bound is checked; a negative type becomes an index of four billion.
    static const char kSlots[32 * 8] = {1};
    if (certType <= 31) {
        uint32_t slot = static_cast<uint32_t>(certType);
        volatile char probe = kSlots[static_cast<size_t>(slot) * 8];
        (void)probe;
    }
#endif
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
#if defined(QVX_FAULT_FUZZ_GBK_HASH)
    volatile wchar_t* wide = ToWide(data);
    wide[0] = 0xFEFF;  // a byte-order mark in front: "the conversion cannot fail", but it can
    delete[] wide;
#elif defined(QVX_FAULT_FUZZ_READ_PAST)
    const char* end = data;
    while (*end++) {
    }
    volatile char after = *end;  // one past the NUL: a stray line end would be there
    (void)after;
#endif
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
    Sleep(50);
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
#if defined(QVX_FAULT_FUZZ_VERIFY_128)
    try {
        return VerifyFixed(cert, data, signature, msg);
    } catch (...) {
        return vcard::kErrInternal;
    }
#endif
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

SSCardResult DataDecryption(char* msg, int32_t certType, const char* ciphertext) noexcept {
#if defined(QVX_FAULT_FUZZ_HANG_PADDING)
    // Padding ends the text; the scan does not move on from an '=' that has more after it.
    for (const volatile char* p = ciphertext; *p;) {
        if (*p == '=') {
            if (!p[1] || p[1] == '=') break;
            continue;
        }
        ++p;
    }
#endif
    return OnCard<SSCARD_ID_PKI_DataDecryption>(msg, certType, ciphertext);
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
    else if constexpr (Entry == SSCARD_ID_PKI_DataDecryption)
        return DataDecryption(msg, args...);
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
