// A card driver for the long-text tests that records to a file, so that a test outside the
// program's process sees every call: one line per call in the file named by QUORVEX_TALLY_LOG,
//   <entry point>|c<code>|t<length>:<FNV-1a 64 of the bytes>|...
// with the arguments in their order. Every call returns 0 with "<entry point>-ok".
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "SSCardDriver.h"

namespace {

std::string Code(int32_t code) { return "|c" + std::to_string(code); }

std::string Text(const char* text) {
    if (!text) return "|null";
    uint64_t hash = 1469598103934665603ull;
    size_t n = 0;
    for (; text[n]; ++n) {
        hash ^= static_cast<unsigned char>(text[n]);
        hash *= 1099511628211ull;
    }
    char line[64];
    std::snprintf(line, sizeof line, "|t%u:%016llx", static_cast<unsigned>(n), static_cast<unsigned long long>(hash));
    return line;
}

int32_t Record(const char* entry, const std::string& args, char* msg, size_t capacity) {
    char path[MAX_PATH] = {};
    if (GetEnvironmentVariableA("QUORVEX_TALLY_LOG", path, sizeof path) > 0) {
        HANDLE file = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            const std::string line = entry + args + "\n";
            DWORD written = 0;
            WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
            CloseHandle(file);
        }
    }
    std::snprintf(msg, capacity, "%s-ok", entry);
    return 0;
}

}  // namespace

extern "C" {

SSCardResult SSCARD_CALL PKI_GetCert(int32_t certType, char* msg) {
    return Record("PKI_GetCert", Code(certType), msg, kGetCertMsgCap);
}
SSCardResult SSCARD_CALL PKI_HashData(const char* data, char* msg) {
    return Record("PKI_HashData", Text(data), msg, kHashDataMsgCap);
}
SSCardResult SSCARD_CALL PKI_SignData(int32_t certType, const char* data, char* msg) {
    return Record("PKI_SignData", Code(certType) + Text(data), msg, kSignDataMsgCap);
}
SSCardResult SSCARD_CALL PKI_VerifySign(const char* cert, const char* data, const char* signature, char* msg) {
    return Record("PKI_VerifySign", Text(cert) + Text(data) + Text(signature), msg, kVerifySignMsgCap);
}
SSCardResult SSCARD_CALL PKI_DataEncryption(const char* cert, const char* data, char* msg) {
    return Record("PKI_DataEncryption", Text(cert) + Text(data), msg, kDataEncryptionMsgCap);
}
SSCardResult SSCARD_CALL PKI_DataDecryption(int32_t certType, const char* ciphertext, char* msg) {
    return Record("PKI_DataDecryption", Code(certType) + Text(ciphertext), msg, kDataDecryptionMsgCap);
}
SSCardResult SSCARD_CALL PKI_GetPublicKey(const char* userPin, int32_t mode, char* msg) {
    return Record("PKI_GetPublicKey", Text(userPin) + Code(mode), msg, kGetPublicKeyMsgCap);
}
SSCardResult SSCARD_CALL PKI_CardPersonInit(const char* userPin, const char* encKey, const char* encCert,
                                           const char* signCert, const char* oldMasterKey, const char* newMasterKey,
                                           const char* newUserPin, const char* newAdminPin, char* msg) {
    return Record("PKI_CardPersonInit",
                  Text(userPin) + Text(encKey) + Text(encCert) + Text(signCert) + Text(oldMasterKey) +
                      Text(newMasterKey) + Text(newUserPin) + Text(newAdminPin),
                  msg, kCardPersonInitMsgCap);
}
SSCardResult SSCARD_CALL PKI_VerifyPIN(int32_t appType, char* msg) {
    return Record("PKI_VerifyPIN", Code(appType), msg, kVerifyPinMsgCap);
}
SSCardResult SSCARD_CALL PKI_ChangePIN(int32_t appType, char* msg) {
    return Record("PKI_ChangePIN", Code(appType), msg, kChangePinMsgCap);
}
SSCardResult SSCARD_CALL PKI_ReloadPIN(int32_t appType, const char* adminPin, char* msg) {
    return Record("PKI_ReloadPIN", Code(appType) + Text(adminPin), msg, kReloadPinMsgCap);
}
SSCardResult SSCARD_CALL iWriteCA_HSM_Step1(const char* adminPin, const char* userPin, char* msg) {
    return Record("iWriteCA_HSM_Step1", Text(adminPin) + Text(userPin), msg, kWriteStep1MsgCap);
}
SSCardResult SSCARD_CALL iWriteCA_HSM_Step2(const char* signCert, const char* encCert, const char* encKey,
                                           const char* newMasterKey, const char* newAdminPin,
                                           const char* oldMasterKey, char* msg) {
    return Record("iWriteCA_HSM_Step2",
                  Text(signCert) + Text(encCert) + Text(encKey) + Text(newMasterKey) + Text(newAdminPin) +
                      Text(oldMasterKey),
                  msg, kWriteStep2MsgCap);
}

}  // extern "C"
