// The card driver library's 13 entry points, as the tool calls them.
// Every entry point uses the Win32 standard calling convention, returns a signed 32-bit code
// (0 = success) and takes the caller's zeroed message buffer as its last argument. The buffer's
// capacity is not passed: it is fixed per entry point (the k...MsgCap constants below), and the
// library must leave one NUL-terminated text that fits in it, NUL included. The capacities of
// the text arguments the windows pass (the k...Cap and k...BufferSize constants) live here too:
// the windows size their buffers by them and the virtual card derives its length limits from them.
#ifndef QUORVEX_DRIVER_SSCARDDRIVER_H
#define QUORVEX_DRIVER_SSCARDDRIVER_H

#include <stdint.h>

#if defined(_WIN32)
#define SSCARD_CALL __stdcall
#else
#define SSCARD_CALL
#endif

// Exports come from the export list made from SSCardEntryPoints.h alone, so no declspec is
// needed on either side.
#define SSCARD_API

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t SSCardResult;

// Certificate type codes, application type codes and public-key modes passed by the windows.
enum {
    kCertSsEncrypt = 11,
    kCertSsSign = 12,
    kCertLocalEncrypt = 21,
    kCertLocalSign = 22,
    kAppSocialSecurity = 1,
    kAppLocal = 2,
    kPublicKeyCurrent = 0,
    kPublicKeyGenerate = 1
};

// Message-buffer capacity of each entry point, in bytes, NUL included.
enum {
    kGetCertMsgCap = 4096,
    kHashDataMsgCap = 4096,
    kSignDataMsgCap = 4096,
    kVerifySignMsgCap = 512,
    kDataEncryptionMsgCap = 10240,
    kDataDecryptionMsgCap = 10240,
    kGetPublicKeyMsgCap = 1024,
    kCardPersonInitMsgCap = 1024,
    kVerifyPinMsgCap = 1024,
    kChangePinMsgCap = 1024,
    kReloadPinMsgCap = 1024,
    kWriteStep1MsgCap = 1024,
    kWriteStep2MsgCap = 2048
};

// Input buffers of the test window's operations, in bytes, NUL included: a field text of at
// most capacity - 1 bytes is handed over whole, a longer one is refused.
enum {
    kHashDataCap = 10240,
    kSignDataCap = 8192,
    kVerifyCertCap = 4096,
    kVerifyDataCap = 20480,
    kVerifySignatureCap = 10240,
    kEncryptCertCap = 4096,
    kEncryptDataCap = 10240,
    kDecryptCiphertextCap = 10240
};

// Buffers of the personalization window's operations, in bytes, and the capacities of its
// bounded reads into them, NUL included: a read keeps at most capacity - 1 bytes. The PIN and
// master-key buffers are larger than their reads can fill; the bytes behind the text stay zero.
enum {
    kPinBufferSize = 32,
    kMasterKeyBufferSize = 64,
    kCertBufferSize = 2048,
    kEncKeyBufferSize = 1024,
    kPinReadCap = 17,              /* 16 bytes of PIN */
    kGetPublicKeyPinReadCap = 16,  /* get public key reads one byte less */
    kMasterKeyReadCap = 33,        /* 32 hexadecimal digits */
    kCertReadCap = 2048,
    kEncKeyReadCap = 1024
};

SSCARD_API SSCardResult SSCARD_CALL PKI_GetCert(int32_t certType, char* msg);
SSCARD_API SSCardResult SSCARD_CALL PKI_HashData(const char* data, char* msg);
SSCARD_API SSCardResult SSCARD_CALL PKI_SignData(int32_t certType, const char* data, char* msg);
SSCARD_API SSCardResult SSCARD_CALL PKI_VerifySign(const char* cert, const char* data, const char* signature,
                                                   char* msg);
SSCARD_API SSCardResult SSCARD_CALL PKI_DataEncryption(const char* cert, const char* data, char* msg);
SSCARD_API SSCardResult SSCARD_CALL PKI_DataDecryption(int32_t certType, const char* ciphertext, char* msg);
SSCARD_API SSCardResult SSCARD_CALL PKI_GetPublicKey(const char* userPin, int32_t mode, char* msg);
SSCARD_API SSCardResult SSCARD_CALL PKI_CardPersonInit(const char* userPin, const char* encKey, const char* encCert,
                                                       const char* signCert, const char* oldMasterKey,
                                                       const char* newMasterKey, const char* newUserPin,
                                                       const char* newAdminPin, char* msg);
SSCARD_API SSCardResult SSCARD_CALL PKI_VerifyPIN(int32_t appType, char* msg);
SSCARD_API SSCardResult SSCARD_CALL PKI_ChangePIN(int32_t appType, char* msg);
SSCARD_API SSCardResult SSCARD_CALL PKI_ReloadPIN(int32_t appType, const char* adminPin, char* msg);
SSCARD_API SSCardResult SSCARD_CALL iWriteCA_HSM_Step1(const char* adminPin, const char* userPin, char* msg);
SSCARD_API SSCardResult SSCARD_CALL iWriteCA_HSM_Step2(const char* signCert, const char* encCert, const char* encKey,
                                                       const char* newMasterKey, const char* newAdminPin,
                                                       const char* oldMasterKey, char* msg);

#ifdef __cplusplus
}
#endif

#endif
