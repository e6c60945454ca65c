#include "EntryPoints.h"

#include <SSCardDriver.h>

namespace qvxcheck {
namespace {

constexpr ArgKind I = ArgKind::kInt;
constexpr ArgKind T = ArgKind::kText;

const EntryPoint kEntries[kEntryCount] = {
    {"PKI_GetCert", 2, {I}, {"certType"}, kGetCertMsgCap, "certificate", false, false},
    {"PKI_HashData", 2, {T}, {"data"}, kHashDataMsgCap, "hex:64", false, false},
    {"PKI_SignData", 3, {I, T}, {"certType", "data"}, kSignDataMsgCap, "signature", false, true},
    {"PKI_VerifySign", 4, {T, T, T}, {"cert", "data", "signature"}, kVerifySignMsgCap, "", false, false},
    {"PKI_DataEncryption", 3, {T, T}, {"cert", "data"}, kDataEncryptionMsgCap, "ciphertext", false, false},
    {"PKI_DataDecryption", 3, {I, T}, {"certType", "ciphertext"}, kDataDecryptionMsgCap, "", false, true},
    {"PKI_GetPublicKey", 3, {T, I}, {"userPin", "mode"}, kGetPublicKeyMsgCap, "hex:128", false, true},
    {"PKI_CardPersonInit", 9, {T, T, T, T, T, T, T, T},
     {"userPin", "encKey", "encCert", "signCert", "oldMasterKey", "newMasterKey", "newUserPin", "newAdminPin"},
     kCardPersonInitMsgCap, "", true, true},
    {"PKI_VerifyPIN", 2, {I}, {"appType"}, kVerifyPinMsgCap, "", false, true},
    {"PKI_ChangePIN", 2, {I}, {"appType"}, kChangePinMsgCap, "", true, true},
    {"PKI_ReloadPIN", 3, {I, T}, {"appType", "adminPin"}, kReloadPinMsgCap, "", true, true},
    {"iWriteCA_HSM_Step1", 3, {T, T}, {"adminPin", "userPin"}, kWriteStep1MsgCap, "hex:128", true, true},
    {"iWriteCA_HSM_Step2", 7, {T, T, T, T, T, T},
     {"signCert", "encCert", "encKey", "newMasterKey", "newAdminPin", "oldMasterKey"}, kWriteStep2MsgCap, "", true,
     true},
};

}  // namespace

int EntryPoint::TextArgs() const {
    int n = 0;
    for (int i = 0; i + 1 < argCount; ++i) n += args[i] == ArgKind::kText;
    return n;
}

const EntryPoint& Entry(int index) { return kEntries[index]; }

int FindEntry(const std::string& name) {
    for (int i = 0; i < kEntryCount; ++i)
        if (name == kEntries[i].name) return i;
    return -1;
}

}  // namespace qvxcheck
