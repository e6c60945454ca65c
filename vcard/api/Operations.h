// The 13 operations of the card, one per entry point of SSCardDriver.dll, with the same
// arguments; `msg` is the caller's message buffer with the capacity of SSCardDriver.h.
#ifndef QUORVEX_VCARD_API_OPERATIONS_H
#define QUORVEX_VCARD_API_OPERATIONS_H

#include "api/Context.h"

#include <cstdint>

namespace vcard {

// Each operation returns kOk or a ResultCode, and writes its result or failure message into msg.
int32_t GetCert(Context& ctx, int32_t certType, char* msg);
int32_t HashData(Context& ctx, const char* data, char* msg);
int32_t SignData(Context& ctx, int32_t certType, const char* data, char* msg);
int32_t VerifySign(Context& ctx, const char* cert, const char* data, const char* signature, char* msg);
int32_t DataEncryption(Context& ctx, const char* cert, const char* data, char* msg);
int32_t DataDecryption(Context& ctx, int32_t certType, const char* ciphertext, char* msg);
// mode must be kPublicKeyCurrent or kPublicKeyGenerate. Any other value is kErrUnknownKeyMode, and
// it is reported before the PIN is read.
int32_t GetPublicKey(Context& ctx, const char* userPin, int32_t mode, char* msg);
int32_t CardPersonInit(Context& ctx, const char* userPin, const char* encKey, const char* encCert,
                       const char* signCert, const char* oldMasterKey, const char* newMasterKey,
                       const char* newUserPin, const char* newAdminPin, char* msg);
// The PIN comes from ctx.pins, not from an argument. appType is 1 or 2.
int32_t VerifyPin(Context& ctx, int32_t appType, char* msg);
int32_t ChangePin(Context& ctx, int32_t appType, char* msg);
// The admin PIN of appType's application resets that application's user PIN to the factory user
// PIN.
int32_t ReloadPin(Context& ctx, int32_t appType, const char* adminPin, char* msg);
// Must run before WriteStep2, which otherwise fails with kErrNoStepOne. msg receives the pending
// signing public key in hex.
int32_t WriteStep1(Context& ctx, const char* adminPin, const char* userPin, char* msg);
// oldMasterKey comes last here, unlike in CardPersonInit.
int32_t WriteStep2(Context& ctx, const char* signCert, const char* encCert, const char* encKey,
                   const char* newMasterKey, const char* newAdminPin, const char* oldMasterKey, char* msg);

}  // namespace vcard

#endif
