// The 13 entry points of SSCardDriver.dll as one table: every other list of them (the export
// lists of both builds, the virtual card's exports, the test drivers, qvx-check's entry points,
// the fuzz target, the static export checks) is made from SSCARD_ENTRY_POINTS below.
// SSCardDriver.h stays the interface the windows include; a native test holds this table to it.
//
// An X-macro rather than a generated file: C and C++, the host compiler and both MinGW
// compilers read it as it is, and CMake reads it through the target compiler's preprocessor
// (driver/CMakeLists.txt), so a cross build needs no generator program built for the host first.
//
// One row per entry point, in the order of the interface:
//   X(name, op, argBytes, msgCap, effect, prompt, result, arg...)
//     name      the export name (PKI_GetCert)
//     op        the operation's short name (GetCert): the virtual card's function behind it
//     argBytes  the i686 stdcall argument bytes, the N of name@N (message buffer included)
//     msgCap    the message buffer's capacity in bytes, NUL included (SSCardDriver.h)
//     effect    SSCARD_READS, SSCARD_WRITES (PINs, keys, certificates), or
//               SSCARD_WRITES_ON_GENERATE: writes when its mode argument is kPublicKeyGenerate
//               (a new key pair is made and kept), reads otherwise
//     prompt    SSCARD_PROMPTS_PIN if the driver may ask the holder for the user PIN,
//               SSCARD_NO_PROMPT otherwise
//     result    what the message holds on success (SSCARD_GIVES_...)
//     arg...    the arguments before the message buffer, each (kind, role, name, cap):
//               kind CODE (int32_t) or TEXT (const char*); role one of SSCARD_ROLE_... without
//               the prefix; cap the capacity the windows give the text, NUL included, 0 for a code
// The message buffer `char* msg` is always the last argument and is not listed.
//
// Using it:
//   - a list of rows:  #define MY_ROW(name, op, bytes, cap, effect, prompt, result, ...) ...
//                      SSCARD_ENTRY_POINTS(MY_ROW)
//     with SSCARD_PARAMS(__VA_ARGS__) for the parameter list before `msg`
//     ("int32_t certType, const char* data"), SSCARD_ARG_NAMES(__VA_ARGS__) for the arguments
//     ("certType, data"), SSCARD_ARG_COUNT(__VA_ARGS__) and SSCARD_FOR_EACH_ARG(M, __VA_ARGS__)
//     (M(kind, role, name, cap) for each argument, one after the other);
//   - the rows as data: kSSCardEntries[SSCARD_ID_PKI_SignData] (C++), or in C
//     `static const SSCardEntryInfo rows[] = {SSCARD_ENTRY_POINTS(SSCARD_ENTRY_INFO)};`;
//   - the pointer type of an entry point: SSCardFn_PKI_SignData;
//   - a shim library (C++): one line defines all 13 exports,
//         SSCARD_DEFINE_EXPORTS(MyCall)
//     where each export `name(args..., msg)` returns MyCall<SSCARD_ID_name>(msg, args...):
//         template <int Entry, class... Args> SSCardResult MyCall(char* msg, Args... args);
//     kSSCardEntries[Entry] says which entry point it is; `if constexpr (Entry == SSCARD_ID_...)`
//     or a specialisation changes one of them. Link the library with sscard_add_driver_dll
//     (driver/CMakeLists.txt) so that it exports the plain names; MyCall must not throw.
#ifndef QUORVEX_DRIVER_SSCARDENTRYPOINTS_H
#define QUORVEX_DRIVER_SSCARDENTRYPOINTS_H

#include "SSCardDriver.h"

#define SSCARD_ENTRY_POINTS_WITH(X, c)                                                                      \
    X(c, PKI_GetCert, GetCert, 8, kGetCertMsgCap, SSCARD_READS, SSCARD_NO_PROMPT, SSCARD_GIVES_CERT,         \
      (CODE, CERT_TYPE, certType, 0))                                                                      \
    X(c, PKI_HashData, HashData, 8, kHashDataMsgCap, SSCARD_READS, SSCARD_NO_PROMPT, SSCARD_GIVES_HASH,      \
      (TEXT, DATA, data, kHashDataCap))                                                                    \
    X(c, PKI_SignData, SignData, 12, kSignDataMsgCap, SSCARD_READS, SSCARD_PROMPTS_PIN,                      \
      SSCARD_GIVES_SIGNATURE, (CODE, CERT_TYPE, certType, 0), (TEXT, DATA, data, kSignDataCap))            \
    X(c, PKI_VerifySign, VerifySign, 16, kVerifySignMsgCap, SSCARD_READS, SSCARD_NO_PROMPT,                  \
      SSCARD_GIVES_NOTICE, (TEXT, CERT, cert, kVerifyCertCap), (TEXT, DATA, data, kVerifyDataCap),         \
      (TEXT, SIGNATURE, signature, kVerifySignatureCap))                                                   \
    X(c, PKI_DataEncryption, DataEncryption, 12, kDataEncryptionMsgCap, SSCARD_READS, SSCARD_NO_PROMPT,      \
      SSCARD_GIVES_CIPHERTEXT, (TEXT, CERT, cert, kEncryptCertCap), (TEXT, DATA, data, kEncryptDataCap))   \
    X(c, PKI_DataDecryption, DataDecryption, 12, kDataDecryptionMsgCap, SSCARD_READS, SSCARD_PROMPTS_PIN,    \
      SSCARD_GIVES_PLAINTEXT, (CODE, CERT_TYPE, certType, 0),                                              \
      (TEXT, CIPHERTEXT, ciphertext, kDecryptCiphertextCap))                                               \
    X(c, PKI_GetPublicKey, GetPublicKey, 12, kGetPublicKeyMsgCap, SSCARD_WRITES_ON_GENERATE,                 \
      SSCARD_NO_PROMPT, SSCARD_GIVES_PUBLIC_KEY, (TEXT, PIN, userPin, kGetPublicKeyPinReadCap),            \
      (CODE, KEY_MODE, mode, 0))                                                                           \
    X(c, PKI_CardPersonInit, CardPersonInit, 36, kCardPersonInitMsgCap, SSCARD_WRITES, SSCARD_NO_PROMPT,     \
      SSCARD_GIVES_NOTICE, (TEXT, PIN, userPin, kPinReadCap), (TEXT, ENC_KEY, encKey, kEncKeyReadCap),     \
      (TEXT, CERT, encCert, kCertReadCap), (TEXT, CERT, signCert, kCertReadCap),                           \
      (TEXT, MASTER_KEY, oldMasterKey, kMasterKeyReadCap), (TEXT, MASTER_KEY, newMasterKey, kMasterKeyReadCap), \
      (TEXT, PIN, newUserPin, kPinReadCap), (TEXT, ADMIN_PIN, newAdminPin, kPinReadCap))                   \
    X(c, PKI_VerifyPIN, VerifyPin, 8, kVerifyPinMsgCap, SSCARD_READS, SSCARD_PROMPTS_PIN, SSCARD_GIVES_NOTICE, \
      (CODE, APP_TYPE, appType, 0))                                                                        \
    X(c, PKI_ChangePIN, ChangePin, 8, kChangePinMsgCap, SSCARD_WRITES, SSCARD_PROMPTS_PIN, SSCARD_GIVES_NOTICE, \
      (CODE, APP_TYPE, appType, 0))                                                                        \
    X(c, PKI_ReloadPIN, ReloadPin, 12, kReloadPinMsgCap, SSCARD_WRITES, SSCARD_NO_PROMPT, SSCARD_GIVES_NOTICE, \
      (CODE, APP_TYPE, appType, 0), (TEXT, ADMIN_PIN, adminPin, kPinReadCap))                              \
    X(c, iWriteCA_HSM_Step1, WriteStep1, 12, kWriteStep1MsgCap, SSCARD_WRITES, SSCARD_NO_PROMPT,             \
      SSCARD_GIVES_PUBLIC_KEY, (TEXT, ADMIN_PIN, adminPin, kPinReadCap), (TEXT, PIN, userPin, kPinReadCap)) \
    X(c, iWriteCA_HSM_Step2, WriteStep2, 28, kWriteStep2MsgCap, SSCARD_WRITES, SSCARD_NO_PROMPT,             \
      SSCARD_GIVES_NOTICE, (TEXT, CERT, signCert, kCertReadCap), (TEXT, CERT, encCert, kCertReadCap),      \
      (TEXT, ENC_KEY, encKey, kEncKeyReadCap), (TEXT, MASTER_KEY, newMasterKey, kMasterKeyReadCap),        \
      (TEXT, ADMIN_PIN, newAdminPin, kPinReadCap), (TEXT, MASTER_KEY, oldMasterKey, kMasterKeyReadCap))

// The table for an X that takes the row alone; _WITH hands X a first argument of the caller's.
#define SSCARD_ENTRY_POINTS(X) SSCARD_ENTRY_POINTS_WITH(SSCARD_ROW_ALONE_, X)
#define SSCARD_ROW_ALONE_(X, ...) X(__VA_ARGS__)

#define SSCARD_MAX_ARGS 8  /* arguments before the message buffer (PKI_CardPersonInit) */

#ifdef __cplusplus
extern "C" {
#endif

enum SSCardArgKind {
    SSCARD_KIND_CODE = 1,  /* int32_t */
    SSCARD_KIND_TEXT = 2   /* const char*, NUL-terminated */
};

// What an argument is for. Those from SSCARD_ROLE_PIN on are secrets: never shown or kept in clear.
enum SSCardArgRole {
    SSCARD_ROLE_CERT_TYPE = 1,  /* certificate type code, kCert... */
    SSCARD_ROLE_APP_TYPE,       /* application code, kApp... */
    SSCARD_ROLE_KEY_MODE,       /* public-key mode, kPublicKey... */
    SSCARD_ROLE_DATA,           /* the plaintext hashed, signed, verified or encrypted */
    SSCARD_ROLE_CERT,           /* a base64 certificate */
    SSCARD_ROLE_SIGNATURE,      /* a base64 signature */
    SSCARD_ROLE_CIPHERTEXT,     /* a base64 ciphertext */
    SSCARD_ROLE_PIN,            /* a user PIN */
    SSCARD_ROLE_ADMIN_PIN,      /* an administrator PIN */
    SSCARD_ROLE_MASTER_KEY,     /* a master key, 32 hexadecimal digits */
    SSCARD_ROLE_ENC_KEY         /* the encryption key's envelope, base64 */
};
#define SSCARD_ROLE_IS_SECRET(role) ((role) >= SSCARD_ROLE_PIN)
#define SSCARD_ROLE_IS_PIN(role) ((role) == SSCARD_ROLE_PIN || (role) == SSCARD_ROLE_ADMIN_PIN)

enum SSCardEffect { SSCARD_READS = 0, SSCARD_WRITES = 1, SSCARD_WRITES_ON_GENERATE = 2 };

enum SSCardPrompt { SSCARD_NO_PROMPT = 0, SSCARD_PROMPTS_PIN = 1 };

// What the message holds after a call that returned 0.
enum SSCardGives {
    SSCARD_GIVES_NOTICE = 0,   /* a sentence for the tester */
    SSCARD_GIVES_CERT,         /* a base64 certificate */
    SSCARD_GIVES_HASH,         /* 64 hexadecimal digits */
    SSCARD_GIVES_SIGNATURE,    /* a base64 signature */
    SSCARD_GIVES_CIPHERTEXT,   /* a base64 ciphertext */
    SSCARD_GIVES_PLAINTEXT,    /* the decrypted text */
    SSCARD_GIVES_PUBLIC_KEY    /* 128 hexadecimal digits, X then Y */
};

// ---- helpers over a row's arguments ----
#define SSCARD_PP_CAT_(a, b) a##b
#define SSCARD_PP_CAT(a, b) SSCARD_PP_CAT_(a, b)
#define SSCARD_PP_COUNT_(_1, _2, _3, _4, _5, _6, _7, _8, n, ...) n
#define SSCARD_SEP_COMMA_() ,
#define SSCARD_SEP_NONE_()
#define SSCARD_MAP_(M, S, ...) SSCARD_PP_CAT(SSCARD_MAP_, SSCARD_ARG_COUNT(__VA_ARGS__))(M, S, __VA_ARGS__)
#define SSCARD_MAP_1(M, S, a) M a
#define SSCARD_MAP_2(M, S, a, ...) M a S() SSCARD_MAP_1(M, S, __VA_ARGS__)
#define SSCARD_MAP_3(M, S, a, ...) M a S() SSCARD_MAP_2(M, S, __VA_ARGS__)
#define SSCARD_MAP_4(M, S, a, ...) M a S() SSCARD_MAP_3(M, S, __VA_ARGS__)
#define SSCARD_MAP_5(M, S, a, ...) M a S() SSCARD_MAP_4(M, S, __VA_ARGS__)
#define SSCARD_MAP_6(M, S, a, ...) M a S() SSCARD_MAP_5(M, S, __VA_ARGS__)
#define SSCARD_MAP_7(M, S, a, ...) M a S() SSCARD_MAP_6(M, S, __VA_ARGS__)
#define SSCARD_MAP_8(M, S, a, ...) M a S() SSCARD_MAP_7(M, S, __VA_ARGS__)

#define SSCARD_CTYPE_CODE int32_t
#define SSCARD_CTYPE_TEXT const char*
#define SSCARD_PARAM_(kind, role, name, cap) SSCARD_CTYPE_##kind name
#define SSCARD_NAME_(kind, role, name, cap) name
#define SSCARD_ARG_INFO_(kind, role, name, cap) {SSCARD_KIND_##kind, SSCARD_ROLE_##role, #name, cap}

#define SSCARD_ARG_COUNT(...) SSCARD_PP_COUNT_(__VA_ARGS__, 8, 7, 6, 5, 4, 3, 2, 1, 0)
#define SSCARD_PARAMS(...) SSCARD_MAP_(SSCARD_PARAM_, SSCARD_SEP_COMMA_, __VA_ARGS__)
#define SSCARD_ARG_NAMES(...) SSCARD_MAP_(SSCARD_NAME_, SSCARD_SEP_COMMA_, __VA_ARGS__)
#define SSCARD_FOR_EACH_ARG(M, ...) SSCARD_MAP_(M, SSCARD_SEP_NONE_, __VA_ARGS__)

// ---- made from the table ----

// SSCARD_ID_PKI_GetCert = 0 ... SSCARD_ID_iWriteCA_HSM_Step2 = 12, and SSCARD_ENTRY_COUNT = 13.
#define SSCARD_ID_ROW_(name, ...) SSCARD_ID_##name,
enum SSCardEntryId { SSCARD_ENTRY_POINTS(SSCARD_ID_ROW_) SSCARD_ENTRY_COUNT };
#undef SSCARD_ID_ROW_

// SSCardFn_<name>: a pointer to the entry point, e.g. from GetProcAddress.
#define SSCARD_FN_ROW_(name, op, bytes, cap, effect, prompt, result, ...) \
    typedef SSCardResult(SSCARD_CALL* SSCardFn_##name)(SSCARD_PARAMS(__VA_ARGS__), char* msg);
SSCARD_ENTRY_POINTS(SSCARD_FN_ROW_)
#undef SSCARD_FN_ROW_

typedef struct SSCardArgInfo {
    int kind;           /* SSCardArgKind */
    int role;           /* SSCardArgRole */
    const char* name;   /* as in SSCardDriver.h: "certType" */
    uint32_t cap;       /* a text's capacity, NUL included; 0 for a code */
} SSCardArgInfo;

typedef struct SSCardEntryInfo {
    const char* name;   /* "PKI_SignData" */
    const char* op;     /* "SignData" */
    uint32_t argBytes;  /* i686 stdcall argument bytes, message buffer included */
    uint32_t msgCap;
    int effect;         /* SSCardEffect */
    int prompt;         /* SSCardPrompt */
    int gives;          /* SSCardGives */
    int argCount;       /* arguments before the message buffer */
    SSCardArgInfo args[SSCARD_MAX_ARGS];
} SSCardEntryInfo;

// One SSCardEntryInfo initializer per row, followed by a comma.
#define SSCARD_ENTRY_INFO(name, op, bytes, cap, effect, prompt, result, ...)                     \
    {#name, #op, bytes, cap, effect, prompt, result, SSCARD_ARG_COUNT(__VA_ARGS__),              \
     {SSCARD_MAP_(SSCARD_ARG_INFO_, SSCARD_SEP_COMMA_, __VA_ARGS__)}},

#ifdef __cplusplus
}  // extern "C"

inline constexpr SSCardEntryInfo kSSCardEntries[SSCARD_ENTRY_COUNT] = {SSCARD_ENTRY_POINTS(SSCARD_ENTRY_INFO)};

// SSCARD_DEFINE_EXPORTS(Call): the 13 exports, each returning Call<SSCARD_ID_name>(msg, args...).
#define SSCARD_DEFINE_EXPORTS(Call) SSCARD_ENTRY_POINTS_WITH(SSCARD_EXPORT_ROW_, Call)
#define SSCARD_EXPORT_ROW_(Call, name, op, bytes, cap, effect, prompt, result, ...)                   \
    extern "C" SSCardResult SSCARD_CALL name(SSCARD_PARAMS(__VA_ARGS__), char* msg) {                \
        return Call<SSCARD_ID_##name>(msg, SSCARD_ARG_NAMES(__VA_ARGS__));                           \
    }
#endif

#endif
