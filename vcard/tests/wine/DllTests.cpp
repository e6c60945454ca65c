// SSCardDriver.dll of the virtual card as a Windows program sees it, run under Wine: the
// exports load by name, the flows work through the real entry points, message buffers keep
// their guard, and the PIN prompt can be found, typed into, confirmed and cancelled.
// Usage: vcard_dll_tests <path of SSCardDriver.dll> <test name>
#include "dll/PinPromptIds.h"

#include "Check.h"

#include <SSCardDriver.h>
#include <SampleTexts.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// The checks of this program, on the Wine tests' check library: a failure names the expression
// (and for a code, what came and what was expected).
#define CHECK_THAT(cond) CHECK(cond, "%s", #cond)
// Evaluates each argument exactly once into a local, so a call passed as got runs once even though
// it is both tested and printed.
#define CHECK_CODE(got, want)                                                          \
    do {                                                                               \
        const int g_ = (got), w_ = (want);                                             \
        CHECK(g_ == w_, "%s = %d, expected %d", #got, g_, w_);                         \
    } while (0)

// Declares a pointer type with the SSCARD_CALL convention and looks up the export by its exact
// name in dll. The pointer is null if the name is not exported, so dll must already be loaded when
// this runs.
#define ENTRY(name, ...)                                                                            \
    using name##_t = SSCardResult(SSCARD_CALL*)(__VA_ARGS__);                                       \
    name##_t name = reinterpret_cast<name##_t>(reinterpret_cast<void*>(GetProcAddress(dll, #name)))

// Loaded by main before either test runs; every ENTRY lookup reads it.
HMODULE dll;

// The DLL under test, with a message buffer behind which guard bytes must stay intact.
struct Result {
    // The entry point's return value.
    int code;
    // The message buffer up to its first NUL.
    std::string text;
};

// Gives the entry point a buffer of capacity bytes followed by 32 guard bytes of 0x5A. After the
// call, each guard byte must be unchanged, and a NUL must lie within the first capacity bytes.
// Example: for capacity 16 the vector has 48 bytes and bytes 16 to 47 are the guard. The returned
// text is the buffer up to its first NUL.
Result Call(size_t capacity, const std::function<int(char*)>& call) {
    std::vector<char> buf(capacity + 32, 0);
    std::memset(buf.data() + capacity, 0x5A, 32);
    int code = call(buf.data());
    for (size_t i = capacity; i < buf.size(); ++i) CHECK_THAT(buf[i] == 0x5A);
    // Without a NUL inside the capacity, building the std::string would read on into the guard
    // bytes.
    CHECK_THAT(std::memchr(buf.data(), 0, capacity) != nullptr);
    return {code, std::string(buf.data())};
}

// Turns an absolute Unix path into a Z: drive path for Wine, so "/tmp/x.dll" becomes
// "Z:\tmp\x.dll". A relative path only has its slashes turned into backslashes.
std::string WindowsPath(std::string p) {
    if (!p.empty() && p[0] == '/') p = "Z:" + p;
    for (char& c : p)
        if (c == '/') c = '\\';
    return p;
}

// As the tool's tests do: the process environment, not the C runtime's copy.
void SetEnv(const std::string& name, const std::string& value) { SetEnvironmentVariableA(name.c_str(), value.c_str()); }

// Deletes any card image left in the temp directory by an earlier run, so the test starts on a new
// card. A failed delete of an absent file is ignored. The variable is set before any entry point
// is called.
void FreshCard(const char* name) {
    char tmp[MAX_PATH];
    GetTempPathA(MAX_PATH, tmp);
    std::string image = std::string(tmp) + name;
    DeleteFileA(image.c_str());
    SetEnv("QUORVEX_CARD_IMAGE", image);
}

// Each step feeds the next: the certificate text verifies the signature, and the encrypted text
// must decrypt back to data.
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
    // Stops here if any export is missing, since the calls below would go through a null pointer.
    if (::wt::Failed()) return;
    FreshCard("vcard-dll-flows.qvc");
    // Prompting is set to "answer" with the PIN given in the environment, unlike the prompt test,
    // which drives a window.
    SetEnv("QUORVEX_CARD_PROMPT", "answer");
    SetEnv("QUORVEX_CARD_PIN", "123456");
    const char data[] = "0123456789ABCDEF";

    Result cert = Call(kGetCertMsgCap, [&](char* m) { return PKI_GetCert(12, m); });
    CHECK_CODE(cert.code, 0);
    CHECK_THAT(cert.text == kSampleTestSignCert);
    Result hash = Call(kHashDataMsgCap, [&](char* m) { return PKI_HashData("abc", m); });
    CHECK_THAT(hash.text == "66C7F0F462EEEDD9D1F2D46BDC10E4E24167C4875CF2F7A2297DA02B8F4BA8E0");
    Result sig = Call(kSignDataMsgCap, [&](char* m) { return PKI_SignData(12, data, m); });
    CHECK_CODE(sig.code, 0);
    CHECK_CODE(Call(kVerifySignMsgCap, [&](char* m) { return PKI_VerifySign(cert.text.c_str(), data, sig.text.c_str(), m); }).code, 0);
    Result enc = Call(kDataEncryptionMsgCap, [&](char* m) { return PKI_DataEncryption(kSampleTestEncCert, data, m); });
    CHECK_CODE(enc.code, 0);
    Result dec = Call(kDataDecryptionMsgCap, [&](char* m) { return PKI_DataDecryption(11, enc.text.c_str(), m); });
    CHECK_CODE(dec.code, 0);
    CHECK_THAT(dec.text == data);
    // An unused slot number and a null input must each fail with their own code rather than 0.
    CHECK_CODE(Call(kGetCertMsgCap, [&](char* m) { return PKI_GetCert(13, m); }).code, 104);
    CHECK_CODE(Call(kHashDataMsgCap, [&](char* m) { return PKI_HashData(nullptr, m); }).code, 101);

    // Step 1 must return the sample public key. After step 2, slot 12 must hold the CI signing
    // certificate in place of the sample one.
    Result s1 = Call(kWriteStep1MsgCap, [&](char* m) { return iWriteCA_HSM_Step1("12345678", "1234", m); });
    CHECK_CODE(s1.code, 0);
    CHECK_THAT(s1.text == kSampleCiPublicKey);
    Result s2 = Call(kWriteStep2MsgCap, [&](char* m) {
        return iWriteCA_HSM_Step2(kSampleCiSignCert, kSampleCiEncCert, kSampleCiEnvelope,
                                  "FFEEDDCCBBAA99887766554433221100", "12345678", "00112233445566778899AABBCCDDEEFF", m);
    });
    CHECK_CODE(s2.code, 0);
    CHECK_THAT(Call(kGetCertMsgCap, [&](char* m) { return PKI_GetCert(12, m); }).text == kSampleCiSignCert);

    // Personalization ended the verification; with prompting off, signing says so.
    SetEnv("QUORVEX_CARD_PROMPT", "never");
    CHECK_CODE(Call(kSignDataMsgCap, [&](char* m) { return PKI_SignData(12, data, m); }).code, 303);
}

// Waits for a top-level window with this caption, up to 10 s.
HWND WaitForWindow(const char* caption) {
    // 200 tries at 50 ms each gives the 10 s. A window that exists but is not yet visible does not
    // count.
    for (int i = 0; i < 200; ++i) {
        HWND w = FindWindowA(nullptr, caption);
        if (w && IsWindowVisible(w)) return w;
        Sleep(50);
    }
    return nullptr;
}

// Runs `drive` on the prompt window from another thread while `call` runs here.
int WithPrompt(const char* caption, const std::function<void(HWND)>& drive, const std::function<int()>& call) {
    // Written only by the thread and read only after join, so no synchronization is needed.
    bool found = false;
    std::thread t([&] {
        HWND w = WaitForWindow(caption);
        found = w != nullptr;
        if (w) drive(w);
    });
    // Runs on this thread, which shows the prompt and blocks until the driver closes it. If no
    // window ever shows, the driver gives up after 10 s and found stays false.
    int code = call();
    t.join();
    CHECK_THAT(found);
    return code;
}

// Posts the same WM_COMMAND a button click sends and returns without waiting for the dialog to
// handle it.
void Click(HWND dlg, int id) { PostMessageA(dlg, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), LPARAM(GetDlgItem(dlg, id))); }

void TestPrompt() {
    ENTRY(PKI_VerifyPIN, int32_t, char*);
    ENTRY(PKI_ChangePIN, int32_t, char*);
    CHECK_THAT(PKI_VerifyPIN && PKI_ChangePIN);
    if (::wt::Failed()) return;
    FreshCard("vcard-dll-prompt.qvc");
    SetEnv("QUORVEX_CARD_PROMPT", "window");
    auto verify = [&] { return Call(kVerifyPinMsgCap, [&](char* m) { return PKI_VerifyPIN(1, m); }).code; };
    auto change = [&] { return Call(kChangePinMsgCap, [&](char* m) { return PKI_ChangePIN(1, m); }).code; };

    // The first prompt must also have a PIN edit with the password style, so typed digits are
    // hidden.
    CHECK_CODE(WithPrompt(VCARD_PIN_PROMPT_CAPTION, [](HWND w) {
        HWND edit = GetDlgItem(w, IDC_VCARD_PIN);
        CHECK_THAT(edit && (GetWindowLongA(edit, GWL_STYLE) & ES_PASSWORD));
        SetDlgItemTextA(w, IDC_VCARD_PIN, "123456");
        Click(w, IDOK);
    }, verify), 0);
    // Cancelling and a wrong PIN must each give their own non-zero code.
    CHECK_CODE(WithPrompt(VCARD_PIN_PROMPT_CAPTION, [](HWND w) { Click(w, IDCANCEL); }, verify), 304);
    CHECK_CODE(WithPrompt(VCARD_PIN_PROMPT_CAPTION, [](HWND w) {
        SetDlgItemTextA(w, IDC_VCARD_PIN, "000000");
        Click(w, IDOK);
    }, verify), 301);

    // Change: two different new PINs keep the prompt open with a message; equal ones go through.
    CHECK_CODE(WithPrompt(VCARD_PIN_CHANGE_CAPTION, [](HWND w) {
        SetDlgItemTextA(w, IDC_VCARD_PIN, "123456");
        SetDlgItemTextA(w, IDC_VCARD_NEW_PIN, "24682468");
        SetDlgItemTextA(w, IDC_VCARD_CONFIRM_PIN, "24682469");
        // Sent rather than posted, so the dialog has handled OK before the error text is read and
        // before the window is checked to still exist.
        SendMessageA(w, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), LPARAM(GetDlgItem(w, IDOK)));
        char err[256] = {};
        GetDlgItemTextA(w, IDC_VCARD_PIN_ERROR, err, sizeof err);
        CHECK_THAT(err[0] != 0);
        CHECK_THAT(IsWindow(w));
        SetDlgItemTextA(w, IDC_VCARD_NEW_PIN, "24682468");
        SetDlgItemTextA(w, IDC_VCARD_CONFIRM_PIN, "24682468");
        Click(w, IDOK);
    }, change), 0);
    // After the change, only the new PIN verifies.
    CHECK_CODE(WithPrompt(VCARD_PIN_PROMPT_CAPTION, [](HWND w) {
        SetDlgItemTextA(w, IDC_VCARD_PIN, "24682468");
        Click(w, IDOK);
    }, verify), 0);
}

}  // namespace

// Exits with 2 for bad usage or an unknown test name, 1 if the DLL does not load or any check
// fails, and 0 otherwise.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::printf("usage: vcard_dll_tests <SSCardDriver.dll> flows|prompt\n");
        return 2;
    }
    dll = LoadLibraryA(WindowsPath(argv[1]).c_str());
    if (!dll) {
        std::printf("Test failed: cannot load %s (error %lu)\n", argv[1], GetLastError());
        return 1;
    }
    std::string name = argv[2];
    ::wt::SetCurrentTest(argv[2]);
    if (name == "flows") TestFlows();
    else if (name == "prompt") TestPrompt();
    else {
        std::printf("unknown test %s\n", argv[2]);
        return 2;
    }
    std::printf("%s: %d failure(s)\n", argv[2], ::wt::Failed());
    return ::wt::Failed() ? 1 : 0;
}
