// The recording driver: one record per call, answers from a queue of scripted replies.
#include "RecordingDriver.h"

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "SSCardDriver.h"

#define RD_EXPORT extern "C" __declspec(dllexport)

namespace {

struct Record {
    RD_Call call{};
    std::string texts[RD_MAX_ARGS];
};

struct Reply {
    int32_t code;
    std::string bytes;
    bool fill;
    unsigned char fillByte;
};

std::deque<Record> records;  // a deque keeps the records (and their texts) in place as it grows
std::deque<Reply> replies;
uint32_t scanLimit = RD_DEFAULT_SCAN_LIMIT;

class Call {
public:
    Call(const char* entry, uint32_t capacity, char* msg) : msg_(msg), capacity_(capacity) {
        records.emplace_back();
        record_ = &records.back();
        record_->call.entry = entry;
        record_->call.msgCapacity = capacity;
        uint32_t i = 0;
        if (msg != nullptr) {
            while (i < capacity && msg[i] == 0) ++i;
        }
        record_->call.msgFirstNonZero = i;
        record_->call.msgZeroOnEntry = msg != nullptr && i == capacity;
    }

    Call& Code(int32_t value) {
        RD_Arg& arg = record_->call.args[Next()];
        arg.kind = RD_ARG_CODE;
        arg.code = value;
        return *this;
    }

    Call& Text(const char* text) {
        int index = Next();
        RD_Arg& arg = record_->call.args[index];
        arg.kind = RD_ARG_TEXT;
        uint32_t n = 0;
        if (text != nullptr) {
            while (n < scanLimit && text[n] != 0) ++n;
            record_->texts[index].assign(text, n);
        }
        arg.length = n;
        arg.nulFound = text != nullptr && n < scanLimit;
        arg.text = record_->texts[index].c_str();
        return *this;
    }

    SSCardResult Answer() {
        if (msg_ == nullptr) return -1;
        if (replies.empty()) {
            std::string text = std::string(record_->call.entry) + RD_DEFAULT_SUFFIX;
            std::memcpy(msg_, text.c_str(), text.size() + 1);
            return 0;
        }
        Reply reply = replies.front();
        replies.pop_front();
        if (reply.fill) {
            std::memset(msg_, reply.fillByte, capacity_);
        } else {
            std::size_t n = reply.bytes.size() < capacity_ ? reply.bytes.size() : capacity_;
            std::memcpy(msg_, reply.bytes.data(), n);
        }
        return reply.code;
    }

private:
    // Index of the next argument's slot; no entry point has more than RD_MAX_ARGS.
    int Next() {
        int index = record_->call.argCount < RD_MAX_ARGS ? record_->call.argCount : RD_MAX_ARGS - 1;
        if (record_->call.argCount < RD_MAX_ARGS) ++record_->call.argCount;
        return index;
    }

    Record* record_;
    char* msg_;
    uint32_t capacity_;
};

}  // namespace

RD_EXPORT void RD_Reset(void) {
    records.clear();
    replies.clear();
    scanLimit = RD_DEFAULT_SCAN_LIMIT;
}

RD_EXPORT void RD_ScriptNext(int32_t code, const char* bytes, uint32_t length) {
    replies.push_back({code, std::string(bytes != nullptr ? bytes : "", bytes != nullptr ? length : 0), false, 0});
}

RD_EXPORT void RD_ScriptNextFill(int32_t code, unsigned char byte) { replies.push_back({code, {}, true, byte}); }

RD_EXPORT void RD_SetTextScanLimit(uint32_t limit) { scanLimit = limit; }

RD_EXPORT int RD_CallCount(void) { return static_cast<int>(records.size()); }

RD_EXPORT const RD_Call* RD_GetCall(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= records.size()) return nullptr;
    return &records[static_cast<std::size_t>(index)].call;
}

extern "C" {

SSCardResult SSCARD_CALL PKI_GetCert(int32_t certType, char* msg) {
    return Call("PKI_GetCert", kGetCertMsgCap, msg).Code(certType).Answer();
}

SSCardResult SSCARD_CALL PKI_HashData(const char* data, char* msg) {
    return Call("PKI_HashData", kHashDataMsgCap, msg).Text(data).Answer();
}

SSCardResult SSCARD_CALL PKI_SignData(int32_t certType, const char* data, char* msg) {
    return Call("PKI_SignData", kSignDataMsgCap, msg).Code(certType).Text(data).Answer();
}

SSCardResult SSCARD_CALL PKI_VerifySign(const char* cert, const char* data, const char* signature, char* msg) {
    return Call("PKI_VerifySign", kVerifySignMsgCap, msg).Text(cert).Text(data).Text(signature).Answer();
}

SSCardResult SSCARD_CALL PKI_DataEncryption(const char* cert, const char* data, char* msg) {
    return Call("PKI_DataEncryption", kDataEncryptionMsgCap, msg).Text(cert).Text(data).Answer();
}

SSCardResult SSCARD_CALL PKI_DataDecryption(int32_t certType, const char* ciphertext, char* msg) {
    return Call("PKI_DataDecryption", kDataDecryptionMsgCap, msg).Code(certType).Text(ciphertext).Answer();
}

SSCardResult SSCARD_CALL PKI_GetPublicKey(const char* userPin, int32_t mode, char* msg) {
    return Call("PKI_GetPublicKey", kGetPublicKeyMsgCap, msg).Text(userPin).Code(mode).Answer();
}

SSCardResult SSCARD_CALL PKI_CardPersonInit(const char* userPin, const char* encKey, const char* encCert,
                                            const char* signCert, const char* oldMasterKey,
                                            const char* newMasterKey, const char* newUserPin,
                                            const char* newAdminPin, char* msg) {
    return Call("PKI_CardPersonInit", kCardPersonInitMsgCap, msg)
        .Text(userPin).Text(encKey).Text(encCert).Text(signCert)
        .Text(oldMasterKey).Text(newMasterKey).Text(newUserPin).Text(newAdminPin)
        .Answer();
}

SSCardResult SSCARD_CALL PKI_VerifyPIN(int32_t appType, char* msg) {
    return Call("PKI_VerifyPIN", kVerifyPinMsgCap, msg).Code(appType).Answer();
}

SSCardResult SSCARD_CALL PKI_ChangePIN(int32_t appType, char* msg) {
    return Call("PKI_ChangePIN", kChangePinMsgCap, msg).Code(appType).Answer();
}

SSCardResult SSCARD_CALL PKI_ReloadPIN(int32_t appType, const char* adminPin, char* msg) {
    return Call("PKI_ReloadPIN", kReloadPinMsgCap, msg).Code(appType).Text(adminPin).Answer();
}

SSCardResult SSCARD_CALL iWriteCA_HSM_Step1(const char* adminPin, const char* userPin, char* msg) {
    return Call("iWriteCA_HSM_Step1", kWriteStep1MsgCap, msg).Text(adminPin).Text(userPin).Answer();
}

SSCardResult SSCARD_CALL iWriteCA_HSM_Step2(const char* signCert, const char* encCert, const char* encKey,
                                            const char* newMasterKey, const char* newAdminPin,
                                            const char* oldMasterKey, char* msg) {
    return Call("iWriteCA_HSM_Step2", kWriteStep2MsgCap, msg)
        .Text(signCert).Text(encCert).Text(encKey).Text(newMasterKey).Text(newAdminPin).Text(oldMasterKey)
        .Answer();
}

}  // extern "C"
