// SSCardDriver.dll of the virtual card as a Windows program sees it, run under Wine: the
// exports load by name, the flows work through the real entry points, message buffers keep
// their guard, the PIN prompt can be found, typed into, confirmed and cancelled, and the card
// image is sealed for the user.
// Usage: vcard_dll_tests <path of SSCardDriver.dll> <test name>
//        vcard_dll_tests <path of SSCardDriver.dll> personalize|personalized <card image>
// personalize leaves a card that differs from a factory card in PINs, keys and certificates;
// personalized checks such a card through the DLL. The two run in builds of different word size
// on the same image (the card image is the same file for the 32-bit and the 64-bit DLL).
#include "card/Factory.h"
#include "crypto/Sm3.h"
#include "dll/PinPromptIds.h"
#include "store/ImageFormat.h"
#include "Format1Image.h"

#include "Check.h"

#include <SSCardDriver.h>
#include <SampleTexts.h>
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// The checks of this program, on the Wine tests' check library: a failure names the expression
// (and for a code, what came and what was expected).
#define CHECK_THAT(cond) CHECK(cond, "%s", #cond)
// Each argument is evaluated exactly once into g_ and w_, so a call written as `got` runs once and
// both values appear in the failure message.
#define CHECK_CODE(got, want)                                                          \
    do {                                                                               \
        const int g_ = (got), w_ = (want);                                             \
        CHECK(g_ == w_, "%s = %d, expected %d", #got, g_, w_);                         \
    } while (0)

// Declares a local function-pointer type and a variable of the same name, resolved by export name
// from the global `dll`. The variable is null when the DLL has no such export, which is why each
// test checks all its entries before use. The cast through void* turns GetProcAddress's generic
// procedure pointer into the typed one.
#define ENTRY(name, ...)                                                                            \
    using name##_t = SSCardResult(SSCARD_CALL*)(__VA_ARGS__);                                       \
    name##_t name = reinterpret_cast<name##_t>(reinterpret_cast<void*>(GetProcAddress(dll, #name)))

// Set once in main before any test runs; every ENTRY looks its export up here.
HMODULE dll;

// The DLL under test, with a message buffer behind which guard bytes must stay intact.
struct Result {
    // The entry point's return value: 0 on success; the tests compare it with the DLL's numeric
    // error codes.
    int code;
    std::string text;
};

// Runs `call` on a buffer of `capacity` bytes followed by 32 guard bytes and checks two rules of
// the message buffer: nothing is written past `capacity`, and the message ends with a NUL inside
// it. The result carries the call's code and the text up to the first NUL, so later calls can
// reuse the text as an argument.
Result Call(size_t capacity, const std::function<int(char*)>& call) {
    // Zero-filled, so the capacity part already holds a NUL; the check below only catches an entry
    // point that overwrites the whole buffer without one.
    std::vector<char> buf(capacity + 32, 0);
    // 0x5A fills only the 32 guard bytes behind the capacity; any byte that differs afterwards was
    // written by the DLL.
    std::memset(buf.data() + capacity, 0x5A, 32);
    int code = call(buf.data());
    for (size_t i = capacity; i < buf.size(); ++i) CHECK_THAT(buf[i] == 0x5A);
    // Runs after the guard loop; without a NUL in the first `capacity` bytes the std::string below
    // would read on into the guard bytes.
    CHECK_THAT(std::memchr(buf.data(), 0, capacity) != nullptr);
    return {code, std::string(buf.data())};
}

// Turns a Unix path as Wine sees it into a Windows one on drive Z:, for example
// "/tmp/a/SSCardDriver.dll" becomes "Z:\tmp\a\SSCardDriver.dll"; a path not starting with '/' only
// has its slashes turned.
std::string WindowsPath(std::string p) {
    if (!p.empty() && p[0] == '/') p = "Z:" + p;
    for (char& c : p)
        if (c == '/') c = '\\';
    return p;
}

// As the tool's tests do: the process environment, not the C runtime's copy.
void SetEnv(const std::string& name, const std::string& value) { SetEnvironmentVariableA(name.c_str(), value.c_str()); }

// Points QUORVEX_CARD_IMAGE at `name` in the temp folder after deleting any file left there, so
// the DLL starts from an image it creates itself. An image left by an earlier run would otherwise
// carry its PINs and keys into this one.
void FreshCard(const char* name) {
    char tmp[MAX_PATH];
    GetTempPathA(MAX_PATH, tmp);
    std::string image = std::string(tmp) + name;
    DeleteFileA(image.c_str());
    SetEnv("QUORVEX_CARD_IMAGE", image);
}

// One pass through the main flows on a fresh card: read a certificate, hash, sign and verify,
// encrypt and decrypt, then both personalization steps. The call order matters: verification uses
// the certificate text read first, decryption uses the ciphertext from encryption, and the last
// checks need the state Step2 left.
void TestFlows() {
    ENTRY(PKI_GetCert, int32_t, char*);
    ENTRY(PKI_HashData, const char*, char*);
    ENTRY(PKI_SignData, int32_t, const char*, char*);
    ENTRY(PKI_VerifySign, const char*, const char*, const char*, char*);
    ENTRY(PKI_DataEncryption, const char*, const char*, char*);
    ENTRY(PKI_DataDecryption, int32_t, const char*, char*);
    ENTRY(iWriteCA_HSM_Step1, const char*, const char*, char*);
    ENTRY(iWriteCA_HSM_Step2, const char*, const char*, const char*, const char*, const char*, const char*, char*);
    CHECK_THAT(PKI_GetCert && PKI_HashData && PKI_SignData && PKI_VerifySign && PKI_DataEncryption &&
          PKI_DataDecryption && iWriteCA_HSM_Step1 && iWriteCA_HSM_Step2);
    // Calling a null entry would crash; the missing export is already reported by the check above.
    if (::wt::Failed()) return;
    FreshCard("vcard-dll-flows.qvc");
    SetEnv("QUORVEX_CARD_PROMPT", "answer");
    SetEnv("QUORVEX_CARD_PIN", "123456");
    const char data[] = "0123456789ABCDEF";

    // Key 12 gives the signing certificate here and key 11 decrypts what was encrypted to the
    // sample encryption certificate.
    Result cert = Call(kGetCertMsgCap, [&](char* m) { return PKI_GetCert(12, m); });
    CHECK_CODE(cert.code, 0);
    CHECK_THAT(cert.text == kSampleTestSignCert);
    Result hash = Call(kHashDataMsgCap, [&](char* m) { return PKI_HashData("abc", m); });
    // A fixed hex digest is compared as text, so case and length of the DLL's output both count.
    CHECK_THAT(hash.text == "66C7F0F462EEEDD9D1F2D46BDC10E4E24167C4875CF2F7A2297DA02B8F4BA8E0");
    Result sig = Call(kSignDataMsgCap, [&](char* m) { return PKI_SignData(12, data, m); });
    CHECK_CODE(sig.code, 0);
    // The signature is checked against the certificate text the DLL itself returned, so signing
    // key and certificate must belong together.
    CHECK_CODE(Call(kVerifySignMsgCap, [&](char* m) { return PKI_VerifySign(cert.text.c_str(), data, sig.text.c_str(), m); }).code, 0);
    Result enc = Call(kDataEncryptionMsgCap, [&](char* m) { return PKI_DataEncryption(kSampleTestEncCert, data, m); });
    CHECK_CODE(enc.code, 0);
    Result dec = Call(kDataDecryptionMsgCap, [&](char* m) { return PKI_DataDecryption(11, enc.text.c_str(), m); });
    CHECK_CODE(dec.code, 0);
    CHECK_THAT(dec.text == data);
    // Key 13 is refused with 104 while 11 and 12 work.
    CHECK_CODE(Call(kGetCertMsgCap, [&](char* m) { return PKI_GetCert(13, m); }).code, 104);
    // A null text argument gives 101 rather than a crash.
    CHECK_CODE(Call(kHashDataMsgCap, [&](char* m) { return PKI_HashData(nullptr, m); }).code, 101);

    // Step1 must return the sample public key, which Step2's sample certificates and envelope go
    // with; otherwise Step2 would be refused.
    Result s1 = Call(kWriteStep1MsgCap, [&](char* m) { return iWriteCA_HSM_Step1("12345678", "1234", m); });
    CHECK_CODE(s1.code, 0);
    CHECK_THAT(s1.text == kSampleCiPublicKey);
    Result s2 = Call(kWriteStep2MsgCap, [&](char* m) {
        return iWriteCA_HSM_Step2(kSampleCiSignCert, kSampleCiEncCert, kSampleCiEnvelope,
                                  "FFEEDDCCBBAA99887766554433221100", "12345678", "00112233445566778899AABBCCDDEEFF", m);
    });
    CHECK_CODE(s2.code, 0);
    // After Step2 the signing certificate read back is the one written, not the factory one.
    CHECK_THAT(Call(kGetCertMsgCap, [&](char* m) { return PKI_GetCert(12, m); }).text == kSampleCiSignCert);

    // Personalization ended the verification; with prompting off, signing says so.
    SetEnv("QUORVEX_CARD_PROMPT", "never");
    // The PIN is still in the environment, but with prompting "never" the DLL does not use it and
    // signing returns 303.
    CHECK_CODE(Call(kSignDataMsgCap, [&](char* m) { return PKI_SignData(12, data, m); }).code, 303);
}

// Waits for a top-level window with this caption, up to 10 s.
HWND WaitForWindow(const char* caption) {
    // 200 tries with 50 ms between them make the 10 s; a window must also be visible, so one that
    // was created but not yet shown is skipped.
    for (int i = 0; i < 200; ++i) {
        HWND w = FindWindowA(nullptr, caption);
        if (w && IsWindowVisible(w)) return w;
        Sleep(50);
    }
    return nullptr;
}

// Runs `drive` on the prompt window from another thread while `call` runs here.
int WithPrompt(const char* caption, const std::function<void(HWND)>& drive, const std::function<int()>& call) {
    // Written by the helper thread and read only after join, which orders the two.
    bool found = false;
    // The helper thread waits for the prompt and drives it while this thread is blocked inside the
    // DLL call, whose prompt belongs to this thread.
    std::thread t([&] {
        HWND w = WaitForWindow(caption);
        found = w != nullptr;
        if (w) drive(w);
    });
    int code = call();
    // Join comes before the check, so a prompt that never appeared shows as a failure after at
    // most the 10 s wait, not as a hang.
    t.join();
    CHECK_THAT(found);
    return code;
}

// Posts the WM_COMMAND a button click would send and returns without waiting, so the dialog may
// close and `call` may return while the driving thread goes on.
void Click(HWND dlg, int id) { PostMessageA(dlg, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), LPARAM(GetDlgItem(dlg, id))); }

// Drives the PIN prompt window with prompting set to "window". Verify accepts 123456 on a fresh
// card, returns 304 on cancel and 301 on a wrong PIN. A changed PIN is then accepted by verify, so
// the order of the blocks is part of the test.
void TestPrompt() {
    ENTRY(PKI_VerifyPIN, int32_t, char*);
    ENTRY(PKI_ChangePIN, int32_t, char*);
    CHECK_THAT(PKI_VerifyPIN && PKI_ChangePIN);
    if (::wt::Failed()) return;
    FreshCard("vcard-dll-prompt.qvc");
    SetEnv("QUORVEX_CARD_PROMPT", "window");
    auto verify = [&] { return Call(kVerifyPinMsgCap, [&](char* m) { return PKI_VerifyPIN(1, m); }).code; };
    auto change = [&] { return Call(kChangePinMsgCap, [&](char* m) { return PKI_ChangePIN(1, m); }).code; };

    // The edit field must be a password field before anything is typed into it.
    CHECK_CODE(WithPrompt(VCARD_PIN_PROMPT_CAPTION, [](HWND w) {
        HWND edit = GetDlgItem(w, IDC_VCARD_PIN);
        CHECK_THAT(edit && (GetWindowLongA(edit, GWL_STYLE) & ES_PASSWORD));
        SetDlgItemTextA(w, IDC_VCARD_PIN, "123456");
        Click(w, IDOK);
    }, verify), 0);
    // Cancel ends the call with 304.
    CHECK_CODE(WithPrompt(VCARD_PIN_PROMPT_CAPTION, [](HWND w) { Click(w, IDCANCEL); }, verify), 304);
    // A wrong PIN entered through the prompt ends the call with 301; this uses one try of the PIN.
    CHECK_CODE(WithPrompt(VCARD_PIN_PROMPT_CAPTION, [](HWND w) {
        SetDlgItemTextA(w, IDC_VCARD_PIN, "000000");
        Click(w, IDOK);
    }, verify), 301);

    // Change: two different new PINs keep the prompt open with a message; equal ones go through.
    CHECK_CODE(WithPrompt(VCARD_PIN_CHANGE_CAPTION, [](HWND w) {
        SetDlgItemTextA(w, IDC_VCARD_PIN, "123456");
        SetDlgItemTextA(w, IDC_VCARD_NEW_PIN, "24682468");
        SetDlgItemTextA(w, IDC_VCARD_CONFIRM_PIN, "24682469");
        // SendMessage, not Click: it waits until the dialog's thread has handled the OK, so the
        // error text and the window can be checked right after it.
        SendMessageA(w, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), LPARAM(GetDlgItem(w, IDOK)));
        char err[256] = {};
        GetDlgItemTextA(w, IDC_VCARD_PIN_ERROR, err, sizeof err);
        CHECK_THAT(err[0] != 0);
        CHECK_THAT(IsWindow(w));
        SetDlgItemTextA(w, IDC_VCARD_NEW_PIN, "24682468");
        SetDlgItemTextA(w, IDC_VCARD_CONFIRM_PIN, "24682468");
        Click(w, IDOK);
    }, change), 0);
    // The PIN set by the change above is what verify now takes.
    CHECK_CODE(WithPrompt(VCARD_PIN_PROMPT_CAPTION, [](HWND w) {
        SetDlgItemTextA(w, IDC_VCARD_PIN, "24682468");
        Click(w, IDOK);
    }, verify), 0);
}

// A text of exactly `size` bytes and no NUL, right before a page that may not be touched.
class GuardedText {
public:
    // Puts `size` bytes of `fill` so that the last one sits right before a no-access page. For
    // size 17 and 4096-byte pages, `readable` is 4096, 8192 bytes are committed, the page at 4096
    // is made no-access and the text starts at 4079; reading byte 4096 faults. Without a NUL, a
    // reader that runs past the text ends in that fault.
    GuardedText(size_t size, char fill) {
        SYSTEM_INFO si;
        GetSystemInfo(&si);
        const size_t page = si.dwPageSize;
        // Rounds up to whole pages: 20480 bytes stay 20480, 20481 becomes 24576.
        const size_t readable = (size + page - 1) / page * page;
        base_ = static_cast<char*>(VirtualAlloc(nullptr, readable + page, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        CHECK_THAT(base_ != nullptr);
        // Leaves `text_` null; callers stop on a null get().
        if (!base_) return;
        DWORD old = 0;
        // Only the last page loses access; the pages before it stay readable and writable.
        CHECK_THAT(VirtualProtect(base_ + readable, page, PAGE_NOACCESS, &old));
        text_ = base_ + readable - size;
        std::memset(text_, fill, size);
    }
    ~GuardedText() {
        if (base_) VirtualFree(base_, 0, MEM_RELEASE);
    }
    const char* get() const { return text_; }
private:
    // The whole reservation, freed in one call in the destructor.
    char* base_ = nullptr;
    char* text_ = nullptr;
};

// Every text argument of every entry point, exactly its documented limit + 1 bytes without a
// NUL before a no-access page: 103, naming the argument; a read past it would fault.
void TestArgs() {
    // For each text argument in turn, passes one byte more than its limit with no NUL, the other
    // arguments being valid samples. Each must return 103 with a message that names the limit.
    // Prompting is "never", so no row can open a prompt.
    ENTRY(PKI_HashData, const char*, char*);
    ENTRY(PKI_SignData, int32_t, const char*, char*);
    ENTRY(PKI_VerifySign, const char*, const char*, const char*, char*);
    ENTRY(PKI_DataEncryption, const char*, const char*, char*);
    ENTRY(PKI_DataDecryption, int32_t, const char*, char*);
    ENTRY(PKI_GetPublicKey, const char*, int32_t, char*);
    ENTRY(PKI_CardPersonInit, const char*, const char*, const char*, const char*, const char*, const char*,
          const char*, const char*, char*);
    ENTRY(PKI_ReloadPIN, int32_t, const char*, char*);
    ENTRY(iWriteCA_HSM_Step1, const char*, const char*, char*);
    ENTRY(iWriteCA_HSM_Step2, const char*, const char*, const char*, const char*, const char*, const char*, char*);
    CHECK_THAT(PKI_HashData && PKI_SignData && PKI_VerifySign && PKI_DataEncryption && PKI_DataDecryption &&
          PKI_GetPublicKey && PKI_CardPersonInit && PKI_ReloadPIN && iWriteCA_HSM_Step1 && iWriteCA_HSM_Step2);
    if (::wt::Failed()) return;
    FreshCard("vcard-dll-args.qvc");
    SetEnv("QUORVEX_CARD_PROMPT", "never");
    // The limits of docs/driver-reference.md.
    const size_t cert = 4095, data = 20479, sig = 10239, cipher = 10239, env = 1023, pin = 16, mk = 32;
    const char* sc = kSampleCiSignCert;
    const char* ec = kSampleCiEncCert;
    const char* ev = kSampleCiEnvelope;
    const char* om = "00112233445566778899AABBCCDDEEFF";
    const char* nm = "FFEEDDCCBBAA99887766554433221100";
    const char* d = "0123456789ABCDEF";
    using T = const char*;
    // `limit` is the largest accepted length; the row passes limit + 1 bytes of `fill`, for
    // example 17 bytes of '1' for a PIN of at most 16.
    struct Row {
        const char* entry;
        size_t limit;
        char fill;
        size_t capacity;
        std::function<int(T, char*)> call;
    };
    const Row rows[] = {
        {"PKI_HashData", data, 'a', kHashDataMsgCap, [&](T t, char* m) { return PKI_HashData(t, m); }},
        {"PKI_SignData", data, 'a', kSignDataMsgCap, [&](T t, char* m) { return PKI_SignData(12, t, m); }},
        {"PKI_VerifySign cert", cert, 'A', kVerifySignMsgCap, [&](T t, char* m) { return PKI_VerifySign(t, d, "AAAA", m); }},
        {"PKI_VerifySign data", data, 'a', kVerifySignMsgCap,
         [&](T t, char* m) { return PKI_VerifySign(kSampleTestSignCert, t, "AAAA", m); }},
        {"PKI_VerifySign signature", sig, 'A', kVerifySignMsgCap,
         [&](T t, char* m) { return PKI_VerifySign(kSampleTestSignCert, d, t, m); }},
        {"PKI_DataEncryption cert", cert, 'A', kDataEncryptionMsgCap, [&](T t, char* m) { return PKI_DataEncryption(t, d, m); }},
        {"PKI_DataEncryption data", data, 'a', kDataEncryptionMsgCap,
         [&](T t, char* m) { return PKI_DataEncryption(kSampleTestEncCert, t, m); }},
        {"PKI_DataDecryption", cipher, 'A', kDataDecryptionMsgCap, [&](T t, char* m) { return PKI_DataDecryption(11, t, m); }},
        {"PKI_GetPublicKey", pin, '1', kGetPublicKeyMsgCap, [&](T t, char* m) { return PKI_GetPublicKey(t, 0, m); }},
        {"PKI_CardPersonInit user PIN", pin, '1', kCardPersonInitMsgCap,
         [&](T t, char* m) { return PKI_CardPersonInit(t, ev, ec, sc, om, nm, "1234", "87654321", m); }},
        {"PKI_CardPersonInit envelope", env, 'A', kCardPersonInitMsgCap,
         [&](T t, char* m) { return PKI_CardPersonInit("123456", t, ec, sc, om, nm, "1234", "87654321", m); }},
        {"PKI_CardPersonInit enc cert", cert, 'A', kCardPersonInitMsgCap,
         [&](T t, char* m) { return PKI_CardPersonInit("123456", ev, t, sc, om, nm, "1234", "87654321", m); }},
        {"PKI_CardPersonInit sign cert", cert, 'A', kCardPersonInitMsgCap,
         [&](T t, char* m) { return PKI_CardPersonInit("123456", ev, ec, t, om, nm, "1234", "87654321", m); }},
        {"PKI_CardPersonInit old key", mk, '0', kCardPersonInitMsgCap,
         [&](T t, char* m) { return PKI_CardPersonInit("123456", ev, ec, sc, t, nm, "1234", "87654321", m); }},
        {"PKI_CardPersonInit new key", mk, '0', kCardPersonInitMsgCap,
         [&](T t, char* m) { return PKI_CardPersonInit("123456", ev, ec, sc, om, t, "1234", "87654321", m); }},
        {"PKI_CardPersonInit new user PIN", pin, '1', kCardPersonInitMsgCap,
         [&](T t, char* m) { return PKI_CardPersonInit("123456", ev, ec, sc, om, nm, t, "87654321", m); }},
        {"PKI_CardPersonInit new admin PIN", pin, '1', kCardPersonInitMsgCap,
         [&](T t, char* m) { return PKI_CardPersonInit("123456", ev, ec, sc, om, nm, "1234", t, m); }},
        {"PKI_ReloadPIN", pin, '1', kReloadPinMsgCap, [&](T t, char* m) { return PKI_ReloadPIN(1, t, m); }},
        {"iWriteCA_HSM_Step1 admin PIN", pin, '1', kWriteStep1MsgCap,
         [&](T t, char* m) { return iWriteCA_HSM_Step1(t, "1234", m); }},
        {"iWriteCA_HSM_Step1 user PIN", pin, '1', kWriteStep1MsgCap,
         [&](T t, char* m) { return iWriteCA_HSM_Step1("12345678", t, m); }},
        {"iWriteCA_HSM_Step2 sign cert", cert, 'A', kWriteStep2MsgCap,
         [&](T t, char* m) { return iWriteCA_HSM_Step2(t, ec, ev, nm, "87654321", om, m); }},
        {"iWriteCA_HSM_Step2 enc cert", cert, 'A', kWriteStep2MsgCap,
         [&](T t, char* m) { return iWriteCA_HSM_Step2(sc, t, ev, nm, "87654321", om, m); }},
        {"iWriteCA_HSM_Step2 envelope", env, 'A', kWriteStep2MsgCap,
         [&](T t, char* m) { return iWriteCA_HSM_Step2(sc, ec, t, nm, "87654321", om, m); }},
        {"iWriteCA_HSM_Step2 new key", mk, '0', kWriteStep2MsgCap,
         [&](T t, char* m) { return iWriteCA_HSM_Step2(sc, ec, ev, t, "87654321", om, m); }},
        {"iWriteCA_HSM_Step2 new admin PIN", pin, '1', kWriteStep2MsgCap,
         [&](T t, char* m) { return iWriteCA_HSM_Step2(sc, ec, ev, nm, t, om, m); }},
        {"iWriteCA_HSM_Step2 old key", mk, '0', kWriteStep2MsgCap,
         [&](T t, char* m) { return iWriteCA_HSM_Step2(sc, ec, ev, nm, "87654321", t, m); }},
    };
    // Each row gets its own guarded text, freed at the end of the iteration.
    for (const Row& r : rows) {
        GuardedText text(r.limit + 1, r.fill);
        if (!text.get()) return;
        Result res = Call(r.capacity, [&](char* m) { return r.call(text.get(), m); });
        // For the PIN rows the message must contain "16", set between the two words of the DLL's
        // message, so a different number fails the check.
        const std::string limitText = "最多" + std::to_string(r.limit) + "字节";
        CHECK(res.code == 103 && res.text.find(limitText) != std::string::npos,
              "%s with %u bytes and no NUL: code %d", r.entry, unsigned(r.limit + 1), res.code);
    }
}

// Runs this program again as a helper: "hold-lock <file> <ms>" locks the file with LockFileEx,
// sets the event `ready` and holds the lock for <ms> milliseconds.
int HoldLock(const char* file, int ms) {
    // Runs in a child process started by TestLock. OPEN_ALWAYS creates the lock file if it is
    // missing; an exclusive lock is taken on its first byte.
    HANDLE f = CreateFileA(file, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    OVERLAPPED ov = {};
    // Returns 1 without setting the event; TestLock then fails its wait after 20 s.
    if (f == INVALID_HANDLE_VALUE || !LockFileEx(f, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &ov)) return 1;
    // Opens the event TestLock created before starting this process, so it exists under that name.
    HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, "QuorvexDllTestLockHeld");
    if (ready) SetEvent(ready);
    // The file handle stays open while sleeping, and that keeps the lock; the process ends only
    // after `ms` or when it is terminated.
    Sleep(DWORD(ms));
    return 0;
}

// Has a child process hold the image's lock file while the DLL tries to use the card, then checks
// the DLL gives up with 506 in a bounded time and works again once the lock is gone.
void TestLock(const char* dllPath) {
    ENTRY(PKI_GetCert, int32_t, char*);
    CHECK_THAT(PKI_GetCert);
    if (::wt::Failed()) return;
    FreshCard("vcard-dll-lock.qvc");
    // The first call creates the image, so that the later calls find one that only the lock keeps
    // them from.
    CHECK_CODE(Call(kGetCertMsgCap, [&](char* m) { return PKI_GetCert(12, m); }).code, 0);
    char tmp[MAX_PATH];
    GetTempPathA(MAX_PATH, tmp);
    const std::string lock = std::string(tmp) + "vcard-dll-lock.qvc.lock";
    // Manual reset and created here before the child starts, so HoldLock can open it and it stays
    // set once signalled.
    HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, "QuorvexDllTestLockHeld");
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    // The child is this program with the same DLL path and "hold-lock", which main sends to
    // HoldLock before loading the DLL; 10000 ms outlasts the wait checked below.
    std::string cmd = std::string("\"") + self + "\" \"" + dllPath + "\" hold-lock \"" + lock + "\" 10000";
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    CHECK_THAT(CreateProcessA(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    if (::wt::Failed()) return;
    CHECK_THAT(WaitForSingleObject(ready, 20000) == WAIT_OBJECT_0);
    const ULONGLONG start = GetTickCount64();
    Result r = Call(kGetCertMsgCap, [&](char* m) { return PKI_GetCert(12, m); });
    const double took = double(GetTickCount64() - start) / 1000.0;
    // 506 names the lock file in its message, so the user can see what blocks the card.
    CHECK_CODE(r.code, 506);
    CHECK_THAT(r.text.find("vcard-dll-lock.qvc.lock") != std::string::npos);
    std::printf("lock held elsewhere: code %d after %.1f s\n", r.code, took);
    // The DLL gives up between 4.8 and 9.0 s, before the child's 10 s end, so it waited on its own
    // timeout and not for the holder.
    CHECK_THAT(took >= 4.8 && took <= 9.0);
    // Still held: the holder's 10 s are not over.
    CHECK_THAT(WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT);
    // Terminating the child releases its lock; the wait lets that happen before the last call.
    TerminateProcess(pi.hProcess, 0);
    WaitForSingleObject(pi.hProcess, 5000);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    CHECK_CODE(Call(kGetCertMsgCap, [&](char* m) { return PKI_GetCert(12, m); }).code, 0);
}

// A call from a timer of the caller's window while the PIN prompt is up: refused as busy (903)
// at once, not a deadlock. The caller's window is not active, yet the prompt disables it.
struct Reentry {
    // Filled by OnTimer; kept at namespace scope because a timer callback cannot capture.
    // `returned` is atomic since the prompt-driving thread polls it while the main thread sets it.
    int code = -1;
    std::string text;
    std::atomic<bool> returned{false};
} reentry;

using GetCertFn = SSCardResult(SSCARD_CALL*)(int32_t, char*);
// Set by TestReentry for OnTimer, which has no other way to reach the local entry.
GetCertFn getCertForTimer = nullptr;

// Runs on the main thread, called from a message loop there; during PKI_VerifyPIN that is the loop
// of the DLL's prompt, so the call below enters the DLL while the first call is still open.
void CALLBACK OnTimer(HWND w, UINT, UINT_PTR id, DWORD) {
    // Timers repeat; killing it first makes this a single call.
    KillTimer(w, id);
    Result r = Call(kGetCertMsgCap, [](char* m) { return getCertForTimer(12, m); });
    reentry.code = r.code;
    reentry.text = r.text;
    reentry.returned = true;
}

// Calls into the DLL again from inside its own PIN prompt and checks this returns 903 at once. The
// prompt must be owned by the caller's window and disable it while open, even though that window
// never became active.
void TestReentry() {
    ENTRY(PKI_VerifyPIN, int32_t, char*);
    ENTRY(PKI_GetCert, int32_t, char*);
    CHECK_THAT(PKI_VerifyPIN && PKI_GetCert);
    if (::wt::Failed()) return;
    getCertForTimer = PKI_GetCert;
    FreshCard("vcard-dll-reentry.qvc");
    SetEnv("QUORVEX_CARD_PROMPT", "window");
    // WS_EX_NOACTIVATE and SW_SHOWNA keep the host from being activated, so the prompt cannot find
    // it as the active window.
    HWND host = CreateWindowExA(WS_EX_NOACTIVATE, "STATIC", "Quorvex DLL test host", WS_OVERLAPPEDWINDOW, 40, 40,
                                300, 200, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    CHECK_THAT(host != nullptr);
    if (!host) return;
    ShowWindow(host, SW_SHOWNA);
    CHECK_THAT(GetActiveWindow() == nullptr);
    // 200 ms is enough for PKI_VerifyPIN to have opened its prompt before the timer fires, since
    // nothing here pumps messages until then.
    SetTimer(host, 1, 200, OnTimer);

    HWND owner = nullptr;
    bool hostDisabled = false;
    // The driving thread checks owner and disabled state while the prompt is open, then waits for
    // the timer's call to return before cancelling.
    int code = WithPrompt(VCARD_PIN_PROMPT_CAPTION, [&](HWND w) {
        owner = GetWindow(w, GW_OWNER);
        hostDisabled = !IsWindowEnabled(host);
        // Up to 200 × 50 ms, the same 10 s as WaitForWindow.
        for (int i = 0; i < 200 && !reentry.returned; ++i) Sleep(50);
        if (!reentry.returned) {
            std::printf("Test failed: the call from the timer did not return within 10 s (deadlock)\n");
            std::fflush(stdout);
            // Exits the whole process: if the nested call is stuck, the main thread never returns
            // from PKI_VerifyPIN and the join in WithPrompt would never end.
            ExitProcess(1);
        }
        Click(w, IDCANCEL);
    }, [&] { return Call(kVerifyPinMsgCap, [&](char* m) { return PKI_VerifyPIN(1, m); }).code; });
    CHECK_CODE(code, 304);
    CHECK_CODE(reentry.code, 903);
    CHECK_THAT(!reentry.text.empty());
    CHECK_THAT(owner == host);
    CHECK_THAT(hostDisabled);
    // The prompt enables the host again when it closes.
    CHECK_THAT(IsWindowEnabled(host));
    // Once the prompt is closed the same thread calls as before.
    CHECK_CODE(Call(kGetCertMsgCap, [&](char* m) { return PKI_GetCert(12, m); }).code, 0);
    // Destroying the window also removes its timer if OnTimer never ran.
    DestroyWindow(host);
}

std::wstring TempFolderW() {
    wchar_t tmp[MAX_PATH];
    GetTempPathW(MAX_PATH, tmp);
    return tmp;
}

// True for any file or folder whose attributes can be read.
bool FileExistsW(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Holds `path` open for `ms` milliseconds from another thread, sharing only `share`, as an
// antivirus or indexer may.
class Holder {
public:
    // Opens the existing file with only `share` allowed to others and closes it from its own
    // thread after `ms`. With share 0 even reading is refused to the DLL; read and write sharing
    // without delete sharing still blocks replacing the file.
    Holder(const std::wstring& path, DWORD share, DWORD ms) {
        h_ = CreateFileW(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        CHECK_THAT(h_ != INVALID_HANDLE_VALUE);
        // The thread owns the close, so the constructor returns at once and the DLL call runs
        // while the handle is held.
        t_ = std::thread([this, ms] {
            Sleep(ms);
            CloseHandle(h_);
        });
    }
    // Joining makes the hold end before the next row starts.
    ~Holder() { t_.join(); }
private:
    HANDLE h_;
    std::thread t_;
};

// Paths outside the ANSI code page (Thai and Hangul are not in code page 936), and an image
// another program holds open for a moment.
void TestPaths() {
    // Checks that image paths with characters outside the ANSI code page work by default and when
    // named. A briefly held image is waited for, one held too long gives 504 for reading and 505
    // for replacing. A message naming such a path uses '?' for such characters.
    ENTRY(PKI_GetCert, int32_t, char*);
    ENTRY(PKI_VerifyPIN, int32_t, char*);
    CHECK_THAT(PKI_GetCert && PKI_VerifyPIN);
    if (::wt::Failed()) return;
    SetEnv("QUORVEX_CARD_PROMPT", "answer");
    SetEnv("QUORVEX_CARD_PIN", "123456");
    auto getCert = [&] { return Call(kGetCertMsgCap, [&](char* m) { return PKI_GetCert(12, m); }); };
    auto verify = [&] { return Call(kVerifyPinMsgCap, [&](char* m) { return PKI_VerifyPIN(1, m); }); };

    // The process id keeps folders of different runs apart; CreateDirectoryW fails if the folder
    // is already there.
    const std::wstring profile = TempFolderW() + L"qvx-\x0E01\xD55C-" + std::to_wstring(GetCurrentProcessId());
    CHECK_THAT(CreateDirectoryW(profile.c_str(), nullptr));
    // The default place under such a %LOCALAPPDATA%.
    SetEnvironmentVariableW(L"QUORVEX_CARD_IMAGE", nullptr);
    SetEnvironmentVariableW(L"LOCALAPPDATA", profile.c_str());
    const std::wstring byDefault = profile + L"\\Quorvex\\VirtualCard.qvc";
    Result r = getCert();
    CHECK_CODE(r.code, 0);
    if (r.code) std::printf("  %s\n", r.text.c_str());
    // The image lies at the default place built from LOCALAPPDATA, not at a path made from the
    // ANSI form of it.
    CHECK_THAT(FileExistsW(byDefault));
    CHECK_CODE(verify().code, 0);  // a change written back through the temporary and the replace
    // Named by QUORVEX_CARD_IMAGE.
    const std::wstring named = profile + L"\\\xD55C.qvc";
    SetEnvironmentVariableW(L"QUORVEX_CARD_IMAGE", named.c_str());
    CHECK_CODE(getCert().code, 0);
    CHECK_CODE(verify().code, 0);
    CHECK_THAT(FileExistsW(named));
    // After the write-back no temporary is left beside the image.
    CHECK_THAT(!FileExistsW(named + L".tmp"));

    // Held for 300 ms without sharing: the read is tried again and succeeds; held for 3 s it fails.
    struct Row {
        const char* what;
        DWORD share, ms;
        bool change;
        int code;
    };
    // Each row opens the image from a Holder, runs one call and expects `code`: the 300 ms holds
    // end within the DLL's retrying, the 3 s holds do not.
    const Row rows[] = {
        {"read while held unshared 300 ms", 0, 300, false, 0},
        {"replace while held without delete sharing 300 ms", FILE_SHARE_READ | FILE_SHARE_WRITE, 300, true, 0},
        {"read while held unshared 3 s", 0, 3000, false, 504},
        {"replace while held without delete sharing 3 s", FILE_SHARE_READ | FILE_SHARE_WRITE, 3000, true, 505},
    };
    for (const Row& row : rows) {
        int code;
        {
            // Scoped, so the holder's destructor waits for the release before the next row.
            Holder hold(named, row.share, row.ms);
            code = row.change ? verify().code : getCert().code;
        }
        CHECK(code == row.code, "%s: code %d, expected %d", row.what, code, row.code);
    }
    // Once the holds are over the image can be changed again.
    CHECK_CODE(verify().code, 0);

    // A message names such a path with '?' for what GBK lacks.
    const std::wstring foreign = profile + L"\\\x0E01-foreign.qvc";
    // Ten bytes that are not a card image, so the DLL must refuse it with a message that names the
    // path.
    HANDLE f = CreateFileW(foreign.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD n = 0;
    WriteFile(f, "not a card", 10, &n, nullptr);
    CloseHandle(f);
    SetEnvironmentVariableW(L"QUORVEX_CARD_IMAGE", foreign.c_str());
    r = getCert();
    CHECK_CODE(r.code, 501);
    // The Thai character is not in the ANSI code page, so the message shows it as '?' right after
    // the backslash.
    CHECK_THAT(r.text.find("\\?-foreign.qvc") != std::string::npos);

    // The lock files the DLL left beside each image are removed too, so both folders are empty
    // when removed.
    for (const std::wstring& p : {byDefault, named, foreign, byDefault + L".lock", named + L".lock", foreign + L".lock"})
        DeleteFileW(p.c_str());
    RemoveDirectoryW((profile + L"\\Quorvex").c_str());
    RemoveDirectoryW(profile.c_str());
}

// Reads the whole file; an empty string when it cannot be opened, same as for an empty file.
std::string ReadFileA(const std::string& path) {
    std::string bytes;
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return bytes;
    char buf[4096];
    DWORD n = 0;
    while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) bytes.append(buf, n);
    CloseHandle(h);
    return bytes;
}

// CREATE_ALWAYS truncates, so the file ends up exactly `bytes`.
void WriteFileBytesA(const std::string& path, const std::string& bytes) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD n = 0;
    CHECK_THAT(h != INVALID_HANDLE_VALUE && WriteFile(h, bytes.data(), DWORD(bytes.size()), &n, nullptr) &&
          n == bytes.size());
    CloseHandle(h);
}

// Reads four bytes from `at` as little-endian: bytes 03 00 00 00 give 3.
uint32_t U32At(const std::string& b, size_t at) {
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
           uint32_t(uint8_t(b[at + 3])) << 24;
}

// The DACL of a file as SDDL ("" if it can't be read).
std::string DaclOf(const std::string& path) {
    // Both results come from GetNamedSecurityInfoA; `dacl` points into `sd`, and only `sd` is
    // freed.
    PSECURITY_DESCRIPTOR sd = nullptr;
    PACL dacl = nullptr;
    if (GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                              nullptr, &sd) != ERROR_SUCCESS)
        return std::string();
    LPSTR text = nullptr;
    std::string out;
    if (ConvertSecurityDescriptorToStringSecurityDescriptorA(sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text,
                                                             nullptr)) {
        out = text;
        LocalFree(text);
    }
    LocalFree(sd);
    return out;
}

// The image is sealed with DPAPI for the user: an image edited outside the card (checksum made
// right again), one written without the seal, and an unsealed image of format 1 (which only
// `qvx-card migrate` reads) are refused and stay as they are. A temporary file planted beside the
// image with a DACL that lets everyone in is not what the image is made from.
void TestSeal() {
    // Checks the layout of a sealed image, then that three bad images are refused and left
    // unchanged. The sealed one opens again after them, and an image written after a temporary
    // with an everyone-access DACL was planted does not let everyone in.
    ENTRY(PKI_GetCert, int32_t, char*);
    CHECK_THAT(PKI_GetCert);
    if (::wt::Failed()) return;
    FreshCard("vcard-dll-seal.qvc");
    char tmp[MAX_PATH];
    GetTempPathA(MAX_PATH, tmp);
    const std::string image = std::string(tmp) + "vcard-dll-seal.qvc";
    // A lock file of an earlier run keeps its DACL under Wine (which doesn't narrow an existing
    // file's DACL; Windows does): this one is made by the card.
    DeleteFileA((image + ".lock").c_str());
    // The first call writes a sealed image for the current user.
    CHECK_CODE(Call(kGetCertMsgCap, [&](char* m) { return PKI_GetCert(12, m); }).code, 0);
    const std::string sealed = ReadFileA(image);
    // Starts with the 8-byte magic and is longer than the 52 bytes of header and checksum.
    CHECK_THAT(sealed.size() > 52 && sealed.compare(0, 8, "QVXCARD\x1A") == 0);
    if (::wt::Failed()) return;
    // The fields at 8 and 12 must read 3 and 1; the one at 16 is the body's length.
    CHECK_CODE(int(U32At(sealed, 8)), 3);
    CHECK_CODE(int(U32At(sealed, 12)), 1);
    // Layout: 20 bytes of header (magic and three 32-bit fields), `body` bytes, then a 32-byte SM3
    // checksum over all before it, hence body + 52.
    const size_t body = U32At(sealed, 16);
    CHECK_THAT(body + 52 == sealed.size());

    // Recomputes the SM3 checksum over all but the last 32 bytes and writes it there, so the edit
    // passes the checksum and only the seal can catch it.
    auto withChecksum = [](std::string file) {
        vcard::Sm3Digest sum;
        CHECK_THAT(vcard::Sm3(file.data(), file.size() - 32, &sum));
        file.replace(file.size() - 32, 32, reinterpret_cast<const char*>(sum.data()), 32);
        return file;
    };
    std::string edited = sealed;
    // Flips the lowest bit of the byte in the middle of the body, for a 1000-byte body the byte at
    // 520.
    edited[20 + body / 2] ^= 0x01;
    vcard::Card card;
    CHECK_THAT(vcard::MakeFactoryCard(vcard::kFactoryKdfCost, &card));
    vcard::Bytes unsealed;
    // A factory card encoded without the seal: a well-formed image that lacks only the seal.
    CHECK_THAT(vcard::EncodeImage(card, &unsealed, vcard::kSealNone));
    const std::string rows[] = {withChecksum(edited), std::string(unsealed.begin(), unsealed.end())};
    for (const std::string& bad : rows) {
        WriteFileBytesA(image, bad);
        Result r = Call(kGetCertMsgCap, [&](char* m) { return PKI_GetCert(12, m); });
        CHECK_CODE(r.code, 503);
        // A refused image stays on disk byte for byte.
        CHECK_THAT(ReadFileA(image) == bad);
    }
    const std::string format1 = vcard::test::Format1Image(10);
    CHECK_THAT(!format1.empty());
    WriteFileBytesA(image, format1);
    Result old = Call(kGetCertMsgCap, [&](char* m) { return PKI_GetCert(12, m); });
    // 502 and a message naming the migrate command; the file is not rewritten.
    CHECK_CODE(old.code, 502);
    CHECK_THAT(old.text.find("qvx-card migrate") != std::string::npos);
    CHECK_THAT(ReadFileA(image) == format1);

    // Puts back the sealed bytes read earlier; they open again, so the refusals above did not come
    // from another change to the card.
    WriteFileBytesA(image, sealed);
    CHECK_CODE(Call(kGetCertMsgCap, [&](char* m) { return PKI_GetCert(12, m); }).code, 0);

    ENTRY(PKI_ReloadPIN, int32_t, const char*, char*);
    CHECK_THAT(PKI_ReloadPIN);
    if (::wt::Failed()) return;
    const std::string temp = image + ".tmp";
    PSECURITY_DESCRIPTOR everyone = nullptr;
    // The DACL allows full access to everyone (WD in SDDL); DaclOf below checks it took effect.
    CHECK_THAT(ConvertStringSecurityDescriptorToSecurityDescriptorA("D:(A;;FA;;;WD)", SDDL_REVISION_1, &everyone, nullptr));
    SECURITY_ATTRIBUTES attrs{sizeof attrs, everyone, FALSE};
    HANDLE planted = CreateFileA(temp.c_str(), GENERIC_WRITE, 0, &attrs, CREATE_ALWAYS, 0, nullptr);
    CHECK_THAT(planted != INVALID_HANDLE_VALUE);
    CloseHandle(planted);
    LocalFree(everyone);
    CHECK_THAT(DaclOf(temp).find(";;;WD)") != std::string::npos);
    // ReloadPIN changes the card, so the DLL writes the image again.
    CHECK_CODE(Call(kReloadPinMsgCap, [&](char* m) { return PKI_ReloadPIN(1, "12345678", m); }).code, 0);
    // If the new image had been made from the planted temporary it would keep that DACL; its DACL
    // must hold no entry for everyone.
    const std::string dacl = DaclOf(image);
    CHECK(!dacl.empty() && dacl.find(";;;WD)") == std::string::npos, "the image's DACL lets everyone in: %s",
          dacl.c_str());
    const std::string lockDacl = DaclOf(image + ".lock");
    CHECK(!lockDacl.empty() && lockDacl.find(";;;WD)") == std::string::npos, "the lock file's DACL: %s",
          lockDacl.c_str());
}

// Steps one and two write new keys and certificates and make the user PIN "1234"; then one wrong
// PIN leaves it a try less.
void Personalize(const std::string& image) {
    // Runs in one build of the DLL and leaves the image for CheckPersonalized in the other; the
    // card it leaves has the sample keys and certificates, user PIN "1234" and one failed try.
    ENTRY(PKI_VerifyPIN, int32_t, char*);
    ENTRY(iWriteCA_HSM_Step1, const char*, const char*, char*);
    ENTRY(iWriteCA_HSM_Step2, const char*, const char*, const char*, const char*, const char*, const char*, char*);
    CHECK(PKI_VerifyPIN && iWriteCA_HSM_Step1 && iWriteCA_HSM_Step2, "%s", "PKI_VerifyPIN && iWriteCA_HSM_Step1 && iWriteCA_HSM_Step2");
    if (::wt::Failed()) return;
    // Always starts from a factory card, even if the image is left from an earlier run.
    DeleteFileA(image.c_str());
    SetEnv("QUORVEX_CARD_IMAGE", image);
    SetEnv("QUORVEX_CARD_PROMPT", "answer");
    Result s1 = Call(kWriteStep1MsgCap, [&](char* m) { return iWriteCA_HSM_Step1("12345678", "1234", m); });
    CHECK_CODE(s1.code, 0);
    CHECK(s1.text == kSampleCiPublicKey, "%s", "s1.text == kSampleCiPublicKey");
    Result s2 = Call(kWriteStep2MsgCap, [&](char* m) {
        return iWriteCA_HSM_Step2(kSampleCiSignCert, kSampleCiEncCert, kSampleCiEnvelope,
                                  "FFEEDDCCBBAA99887766554433221100", "12345678", "00112233445566778899AABBCCDDEEFF", m);
    });
    CHECK_CODE(s2.code, 0);
    // The wrong PIN is tried after Step2, so it uses one try of the new user PIN.
    SetEnv("QUORVEX_CARD_PIN", "000000");
    CHECK_CODE(Call(kVerifyPinMsgCap, [&](char* m) { return PKI_VerifyPIN(1, m); }).code, 301);
}

// What Personalize left, read through the DLL: the written certificates, and the written keys
// sign and decrypt behind the new user PIN.
void CheckPersonalized(const std::string& image) {
    // Runs in the other word size on the image Personalize left, so a difference in how the two
    // builds read or write the image shows here.
    ENTRY(PKI_GetCert, int32_t, char*);
    ENTRY(PKI_SignData, int32_t, const char*, char*);
    ENTRY(PKI_VerifySign, const char*, const char*, const char*, char*);
    ENTRY(PKI_DataEncryption, const char*, const char*, char*);
    ENTRY(PKI_DataDecryption, int32_t, const char*, char*);
    CHECK(PKI_GetCert && PKI_SignData && PKI_VerifySign && PKI_DataEncryption && PKI_DataDecryption, "%s", "PKI_GetCert && PKI_SignData && PKI_VerifySign && PKI_DataEncryption && PKI_DataDecryption");
    if (::wt::Failed()) return;
    CHECK(GetFileAttributesA(image.c_str()) != INVALID_FILE_ATTRIBUTES, "%s", "GetFileAttributesA(image.c_str()) != INVALID_FILE_ATTRIBUTES");
    SetEnv("QUORVEX_CARD_IMAGE", image);
    SetEnv("QUORVEX_CARD_PROMPT", "answer");
    // The user PIN Step1 set in Personalize.
    SetEnv("QUORVEX_CARD_PIN", "1234");
    const char data[] = "0123456789ABCDEF";
    Result cert = Call(kGetCertMsgCap, [&](char* m) { return PKI_GetCert(12, m); });
    CHECK_CODE(cert.code, 0);
    CHECK(cert.text == kSampleCiSignCert, "%s", "cert.text == kSampleCiSignCert");
    // Key 11 reads the encryption certificate Step2 wrote.
    CHECK(Call(kGetCertMsgCap, [&](char* m) { return PKI_GetCert(11, m); }).text == kSampleCiEncCert, "%s", "Call(kGetCertMsgCap, [&](char* m) { return PKI_GetCert(11, m); }).text == kSampleCiEncCert");
    Result sig = Call(kSignDataMsgCap, [&](char* m) { return PKI_SignData(12, data, m); });
    CHECK_CODE(sig.code, 0);
    CHECK_CODE(Call(kVerifySignMsgCap, [&](char* m) { return PKI_VerifySign(kSampleCiSignCert, data, sig.text.c_str(), m); }).code, 0);
    Result enc = Call(kDataEncryptionMsgCap, [&](char* m) { return PKI_DataEncryption(kSampleCiEncCert, data, m); });
    CHECK_CODE(enc.code, 0);
    Result dec = Call(kDataDecryptionMsgCap, [&](char* m) { return PKI_DataDecryption(11, enc.text.c_str(), m); });
    CHECK_CODE(dec.code, 0);
    CHECK(dec.text == data, "%s", "dec.text == data");
}

}  // namespace

// Runs one test named on the command line, or the helper for TestLock. Returns 0 when the test had
// no failure, 1 on failures or a DLL that won't load, 2 on wrong usage.
int main(int argc, char** argv) {
    // Checked before the DLL is loaded: the helper only holds a lock and needs nothing from it.
    if (argc == 5 && std::strcmp(argv[2], "hold-lock") == 0) return HoldLock(argv[3], std::atoi(argv[4]));
    // personalize and personalized take the image path as a fourth argument; all other tests take
    // exactly three.
    const bool imageMode = argc == 4 && (std::strcmp(argv[2], "personalize") == 0 || std::strcmp(argv[2], "personalized") == 0);
    if (argc != 3 && !imageMode) {
        std::printf("usage: vcard_dll_tests <SSCardDriver.dll> flows|prompt|args|lock|reentry|paths|seal\n"
                    "       vcard_dll_tests <SSCardDriver.dll> personalize|personalized <card image>\n");
        return 2;
    }
    // The path may be given as a Unix path; WindowsPath turns it into one on drive Z:.
    dll = LoadLibraryA(WindowsPath(argv[1]).c_str());
    if (!dll) {
        std::printf("Test failed: cannot load %s (error %lu)\n", argv[1], GetLastError());
        return 1;
    }
    std::string name = argv[2];
    ::wt::SetCurrentTest(argv[2]);
    // TestLock also gets the path as given, since it starts this program again with it.
    if (name == "flows") TestFlows();
    else if (name == "prompt") TestPrompt();
    else if (name == "args") TestArgs();
    else if (name == "lock") TestLock(argv[1]);
    else if (name == "reentry") TestReentry();
    else if (name == "paths") TestPaths();
    else if (name == "seal") TestSeal();
    else if (name == "personalize") Personalize(WindowsPath(argv[3]));
    else if (name == "personalized") CheckPersonalized(WindowsPath(argv[3]));
    else {
        std::printf("unknown test %s\n", argv[2]);
        return 2;
    }
    // Failed() is the count of failed checks, printed before the exit code is chosen from it.
    std::printf("%s: %d failure(s)\n", argv[2], ::wt::Failed());
    return ::wt::Failed() ? 1 : 0;
}
