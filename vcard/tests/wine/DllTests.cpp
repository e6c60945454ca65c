// SSCardDriver.dll of the virtual card as a Windows program sees it, run under Wine: the
// exports load by name, the flows work through the real entry points, message buffers keep
// their guard, and the PIN prompt can be found, typed into, confirmed and cancelled.
// Usage: vcard_dll_tests <path of SSCardDriver.dll> <test name>
//        vcard_dll_tests <path of SSCardDriver.dll> personalize|personalized <card image>
// personalize leaves a card that differs from a factory card in PINs, keys and certificates;
// personalized checks such a card through the DLL. The two run in builds of different word size
// on the same image (the card image is the same file for the 32-bit and the 64-bit DLL).
#include "dll/PinPromptIds.h"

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

int failures = 0;

#define CHECK(cond)                                                                 \
    do {                                                                            \
        if (!(cond)) {                                                              \
            std::printf("%s:%d: Test failed: %s\n", __FILE__, __LINE__, #cond);     \
            ++failures;                                                             \
        }                                                                           \
    } while (0)

#define CHECK_CODE(got, want)                                                                      \
    do {                                                                                           \
        int g_ = (got), w_ = (want);                                                               \
        if (g_ != w_) {                                                                            \
            std::printf("%s:%d: Test failed: %s = %d, expected %d\n", __FILE__, __LINE__, #got, g_, w_); \
            ++failures;                                                                            \
        }                                                                                          \
    } while (0)

#define ENTRY(name, ...)                                                                            \
    using name##_t = SSCardResult(SSCARD_CALL*)(__VA_ARGS__);                                       \
    name##_t name = reinterpret_cast<name##_t>(reinterpret_cast<void*>(GetProcAddress(dll, #name)))

HMODULE dll;

// The DLL under test, with a message buffer behind which guard bytes must stay intact.
struct Result {
    int code;
    std::string text;
};

Result Call(size_t capacity, const std::function<int(char*)>& call) {
    std::vector<char> buf(capacity + 32, 0);
    std::memset(buf.data() + capacity, 0x5A, 32);
    int code = call(buf.data());
    for (size_t i = capacity; i < buf.size(); ++i) CHECK(buf[i] == 0x5A);
    CHECK(std::memchr(buf.data(), 0, capacity) != nullptr);
    return {code, std::string(buf.data())};
}

std::string WindowsPath(std::string p) {
    if (!p.empty() && p[0] == '/') p = "Z:" + p;
    for (char& c : p)
        if (c == '/') c = '\\';
    return p;
}

// As the tool's tests do: the process environment, not the C runtime's copy.
void SetEnv(const std::string& name, const std::string& value) { SetEnvironmentVariableA(name.c_str(), value.c_str()); }

void FreshCard(const char* name) {
    char tmp[MAX_PATH];
    GetTempPathA(MAX_PATH, tmp);
    std::string image = std::string(tmp) + name;
    DeleteFileA(image.c_str());
    SetEnv("QUORVEX_CARD_IMAGE", image);
}

void TestFlows() {
    ENTRY(PKI_GetCert, int32_t, char*);
    ENTRY(PKI_HashData, const char*, char*);
    ENTRY(PKI_SignData, int32_t, const char*, char*);
    ENTRY(PKI_VerifySign, const char*, const char*, const char*, char*);
    ENTRY(PKI_DataEncryption, const char*, const char*, char*);
    ENTRY(PKI_DataDecryption, int32_t, const char*, char*);
    ENTRY(iWriteCA_HSM_Step1, const char*, const char*, char*);
    ENTRY(iWriteCA_HSM_Step2, const char*, const char*, const char*, const char*, const char*, const char*, char*);
    CHECK(PKI_GetCert && PKI_HashData && PKI_SignData && PKI_VerifySign && PKI_DataEncryption &&
          PKI_DataDecryption && iWriteCA_HSM_Step1 && iWriteCA_HSM_Step2);
    if (failures) return;
    FreshCard("vcard-dll-flows.qvc");
    SetEnv("QUORVEX_CARD_PROMPT", "answer");
    SetEnv("QUORVEX_CARD_PIN", "123456");
    const char data[] = "0123456789ABCDEF";

    Result cert = Call(kGetCertMsgCap, [&](char* m) { return PKI_GetCert(12, m); });
    CHECK_CODE(cert.code, 0);
    CHECK(cert.text == kSampleTestSignCert);
    Result hash = Call(kHashDataMsgCap, [&](char* m) { return PKI_HashData("abc", m); });
    CHECK(hash.text == "66C7F0F462EEEDD9D1F2D46BDC10E4E24167C4875CF2F7A2297DA02B8F4BA8E0");
    Result sig = Call(kSignDataMsgCap, [&](char* m) { return PKI_SignData(12, data, m); });
    CHECK_CODE(sig.code, 0);
    CHECK_CODE(Call(kVerifySignMsgCap, [&](char* m) { return PKI_VerifySign(cert.text.c_str(), data, sig.text.c_str(), m); }).code, 0);
    Result enc = Call(kDataEncryptionMsgCap, [&](char* m) { return PKI_DataEncryption(kSampleTestEncCert, data, m); });
    CHECK_CODE(enc.code, 0);
    Result dec = Call(kDataDecryptionMsgCap, [&](char* m) { return PKI_DataDecryption(11, enc.text.c_str(), m); });
    CHECK_CODE(dec.code, 0);
    CHECK(dec.text == data);
    CHECK_CODE(Call(kGetCertMsgCap, [&](char* m) { return PKI_GetCert(13, m); }).code, 104);
    CHECK_CODE(Call(kHashDataMsgCap, [&](char* m) { return PKI_HashData(nullptr, m); }).code, 101);

    Result s1 = Call(kWriteStep1MsgCap, [&](char* m) { return iWriteCA_HSM_Step1("12345678", "1234", m); });
    CHECK_CODE(s1.code, 0);
    CHECK(s1.text == kSampleCiPublicKey);
    Result s2 = Call(kWriteStep2MsgCap, [&](char* m) {
        return iWriteCA_HSM_Step2(kSampleCiSignCert, kSampleCiEncCert, kSampleCiEnvelope,
                                  "FFEEDDCCBBAA99887766554433221100", "12345678", "00112233445566778899AABBCCDDEEFF", m);
    });
    CHECK_CODE(s2.code, 0);
    CHECK(Call(kGetCertMsgCap, [&](char* m) { return PKI_GetCert(12, m); }).text == kSampleCiSignCert);

    // Personalization ended the verification; with prompting off, signing says so.
    SetEnv("QUORVEX_CARD_PROMPT", "never");
    CHECK_CODE(Call(kSignDataMsgCap, [&](char* m) { return PKI_SignData(12, data, m); }).code, 303);
}

// Waits for a top-level window with this caption, up to 10 s.
HWND WaitForWindow(const char* caption) {
    for (int i = 0; i < 200; ++i) {
        HWND w = FindWindowA(nullptr, caption);
        if (w && IsWindowVisible(w)) return w;
        Sleep(50);
    }
    return nullptr;
}

// Runs `drive` on the prompt window from another thread while `call` runs here.
int WithPrompt(const char* caption, const std::function<void(HWND)>& drive, const std::function<int()>& call) {
    bool found = false;
    std::thread t([&] {
        HWND w = WaitForWindow(caption);
        found = w != nullptr;
        if (w) drive(w);
    });
    int code = call();
    t.join();
    CHECK(found);
    return code;
}

void Click(HWND dlg, int id) { PostMessageA(dlg, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), LPARAM(GetDlgItem(dlg, id))); }

void TestPrompt() {
    ENTRY(PKI_VerifyPIN, int32_t, char*);
    ENTRY(PKI_ChangePIN, int32_t, char*);
    CHECK(PKI_VerifyPIN && PKI_ChangePIN);
    if (failures) return;
    FreshCard("vcard-dll-prompt.qvc");
    SetEnv("QUORVEX_CARD_PROMPT", "window");
    auto verify = [&] { return Call(kVerifyPinMsgCap, [&](char* m) { return PKI_VerifyPIN(1, m); }).code; };
    auto change = [&] { return Call(kChangePinMsgCap, [&](char* m) { return PKI_ChangePIN(1, m); }).code; };

    CHECK_CODE(WithPrompt(VCARD_PIN_PROMPT_CAPTION, [](HWND w) {
        HWND edit = GetDlgItem(w, IDC_VCARD_PIN);
        CHECK(edit && (GetWindowLongA(edit, GWL_STYLE) & ES_PASSWORD));
        SetDlgItemTextA(w, IDC_VCARD_PIN, "123456");
        Click(w, IDOK);
    }, verify), 0);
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
        SendMessageA(w, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), LPARAM(GetDlgItem(w, IDOK)));
        char err[256] = {};
        GetDlgItemTextA(w, IDC_VCARD_PIN_ERROR, err, sizeof err);
        CHECK(err[0] != 0);
        CHECK(IsWindow(w));
        SetDlgItemTextA(w, IDC_VCARD_NEW_PIN, "24682468");
        SetDlgItemTextA(w, IDC_VCARD_CONFIRM_PIN, "24682468");
        Click(w, IDOK);
    }, change), 0);
    CHECK_CODE(WithPrompt(VCARD_PIN_PROMPT_CAPTION, [](HWND w) {
        SetDlgItemTextA(w, IDC_VCARD_PIN, "24682468");
        Click(w, IDOK);
    }, verify), 0);
}

// Steps one and two write new keys and certificates and make the user PIN "1234"; then one wrong
// PIN leaves it a try less.
void Personalize(const std::string& image) {
    ENTRY(PKI_VerifyPIN, int32_t, char*);
    ENTRY(iWriteCA_HSM_Step1, const char*, const char*, char*);
    ENTRY(iWriteCA_HSM_Step2, const char*, const char*, const char*, const char*, const char*, const char*, char*);
    CHECK(PKI_VerifyPIN && iWriteCA_HSM_Step1 && iWriteCA_HSM_Step2);
    if (failures) return;
    DeleteFileA(image.c_str());
    SetEnv("QUORVEX_CARD_IMAGE", image);
    SetEnv("QUORVEX_CARD_PROMPT", "answer");
    Result s1 = Call(kWriteStep1MsgCap, [&](char* m) { return iWriteCA_HSM_Step1("12345678", "1234", m); });
    CHECK_CODE(s1.code, 0);
    CHECK(s1.text == kSampleCiPublicKey);
    Result s2 = Call(kWriteStep2MsgCap, [&](char* m) {
        return iWriteCA_HSM_Step2(kSampleCiSignCert, kSampleCiEncCert, kSampleCiEnvelope,
                                  "FFEEDDCCBBAA99887766554433221100", "12345678", "00112233445566778899AABBCCDDEEFF", m);
    });
    CHECK_CODE(s2.code, 0);
    SetEnv("QUORVEX_CARD_PIN", "000000");
    CHECK_CODE(Call(kVerifyPinMsgCap, [&](char* m) { return PKI_VerifyPIN(1, m); }).code, 301);
}

// What Personalize left, read through the DLL: the written certificates, and the written keys
// sign and decrypt behind the new user PIN.
void CheckPersonalized(const std::string& image) {
    ENTRY(PKI_GetCert, int32_t, char*);
    ENTRY(PKI_SignData, int32_t, const char*, char*);
    ENTRY(PKI_VerifySign, const char*, const char*, const char*, char*);
    ENTRY(PKI_DataEncryption, const char*, const char*, char*);
    ENTRY(PKI_DataDecryption, int32_t, const char*, char*);
    CHECK(PKI_GetCert && PKI_SignData && PKI_VerifySign && PKI_DataEncryption && PKI_DataDecryption);
    if (failures) return;
    CHECK(GetFileAttributesA(image.c_str()) != INVALID_FILE_ATTRIBUTES);
    SetEnv("QUORVEX_CARD_IMAGE", image);
    SetEnv("QUORVEX_CARD_PROMPT", "answer");
    SetEnv("QUORVEX_CARD_PIN", "1234");
    const char data[] = "0123456789ABCDEF";
    CHECK(Call(kGetCertMsgCap, [&](char* m) { return PKI_GetCert(12, m); }).text == kSampleCiSignCert);
    CHECK(Call(kGetCertMsgCap, [&](char* m) { return PKI_GetCert(11, m); }).text == kSampleCiEncCert);
    Result sig = Call(kSignDataMsgCap, [&](char* m) { return PKI_SignData(12, data, m); });
    CHECK_CODE(sig.code, 0);
    CHECK_CODE(Call(kVerifySignMsgCap, [&](char* m) { return PKI_VerifySign(kSampleCiSignCert, data, sig.text.c_str(), m); }).code, 0);
    Result enc = Call(kDataEncryptionMsgCap, [&](char* m) { return PKI_DataEncryption(kSampleCiEncCert, data, m); });
    CHECK_CODE(enc.code, 0);
    Result dec = Call(kDataDecryptionMsgCap, [&](char* m) { return PKI_DataDecryption(11, enc.text.c_str(), m); });
    CHECK_CODE(dec.code, 0);
    CHECK(dec.text == data);
}

}  // namespace

int main(int argc, char** argv) {
    const bool imageMode = argc == 4 && (std::strcmp(argv[2], "personalize") == 0 || std::strcmp(argv[2], "personalized") == 0);
    if (argc != 3 && !imageMode) {
        std::printf("usage: vcard_dll_tests <SSCardDriver.dll> flows|prompt\n"
                    "       vcard_dll_tests <SSCardDriver.dll> personalize|personalized <card image>\n");
        return 2;
    }
    dll = LoadLibraryA(WindowsPath(argv[1]).c_str());
    if (!dll) {
        std::printf("Test failed: cannot load %s (error %lu)\n", argv[1], GetLastError());
        return 1;
    }
    std::string name = argv[2];
    if (name == "flows") TestFlows();
    else if (name == "prompt") TestPrompt();
    else if (name == "personalize") Personalize(WindowsPath(argv[3]));
    else if (name == "personalized") CheckPersonalized(WindowsPath(argv[3]));
    else {
        std::printf("unknown test %s\n", argv[2]);
        return 2;
    }
    std::printf("%s: %d failure(s)\n", argv[2], failures);
    return failures ? 1 : 0;
}
