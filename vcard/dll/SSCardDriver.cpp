// SSCardDriver.dll of the virtual card: the 13 entry points, each one call into the card's
// operations under one process-wide lock, with no exception ever leaving the library.
// The PIN prompt runs a message loop inside a call, so a host's timer or second window may call
// in again on the same thread: that call is refused as busy instead of waiting on a lock its
// own thread holds.
#include "api/Operations.h"
#include "api/Reply.h"
#include "dll/EnvPinSource.h"
#include "dll/PinPrompt.h"
#include "store/DefaultPath.h"

#include <SSCardDriver.h>
#include <windows.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <new>

namespace vcard {
namespace {

// What lives from the library's load to its unload: the session's verified PINs above all.
struct Driver {
    std::mutex lock;
    std::atomic<DWORD> owner{0};  // the thread inside a call, 0 for none
    EnvPinSource pins{PromptForPin};
    Session session;
    std::unique_ptr<CardStore> store;
};

Driver& TheDriver() {
    static Driver d;
    return d;
}

int32_t Run(char* msg, size_t capacity, const std::function<int32_t(Context&)>& op) {
    Reply reply(msg, capacity);
    if (!reply.valid()) return kErrNullArgument;
    try {
        Driver& d = TheDriver();
        const DWORD me = GetCurrentThreadId();
        if (d.owner.load() == me)
            return reply.Fail(kErrBusy, "虚拟卡正忙：本线程的上一个调用尚未结束（PIN输入窗口仍打开），请稍后再试");
        std::lock_guard<std::mutex> hold(d.lock);
        struct Owner {
            std::atomic<DWORD>& id;
            ~Owner() { id.store(0); }
        } owner{d.owner};
        d.owner.store(me);
        // The location is looked up on every call, so a changed QUORVEX_CARD_IMAGE takes effect.
        std::string error;
        std::string path = DefaultImagePath(&error);
        if (path.empty())
            return reply.Fail(kErrImageLocation, "找不到存放卡片映像文件的位置（" + MessagePath(error) + "）");
        if (!d.store || d.store->path() != path) d.store = std::make_unique<CardStore>(SystemFileSystem(), path);
        Context ctx{*d.store, d.pins, d.session};
        return op(ctx);
    } catch (const std::bad_alloc&) {
        return reply.Fail(kErrInternal, "内存不足");
    } catch (...) {
        return reply.Fail(kErrInternal, "虚拟卡内部错误");
    }
}

}  // namespace
}  // namespace vcard

using namespace vcard;

extern "C" {

SSCardResult SSCARD_CALL PKI_GetCert(int32_t certType, char* msg) {
    return Run(msg, kGetCertMsgCap, [&](Context& c) { return GetCert(c, certType, msg); });
}

SSCardResult SSCARD_CALL PKI_HashData(const char* data, char* msg) {
    return Run(msg, kHashDataMsgCap, [&](Context& c) { return HashData(c, data, msg); });
}

SSCardResult SSCARD_CALL PKI_SignData(int32_t certType, const char* data, char* msg) {
    return Run(msg, kSignDataMsgCap, [&](Context& c) { return SignData(c, certType, data, msg); });
}

SSCardResult SSCARD_CALL PKI_VerifySign(const char* cert, const char* data, const char* signature, char* msg) {
    return Run(msg, kVerifySignMsgCap, [&](Context& c) { return VerifySign(c, cert, data, signature, msg); });
}

SSCardResult SSCARD_CALL PKI_DataEncryption(const char* cert, const char* data, char* msg) {
    return Run(msg, kDataEncryptionMsgCap, [&](Context& c) { return DataEncryption(c, cert, data, msg); });
}

SSCardResult SSCARD_CALL PKI_DataDecryption(int32_t certType, const char* ciphertext, char* msg) {
    return Run(msg, kDataDecryptionMsgCap, [&](Context& c) { return DataDecryption(c, certType, ciphertext, msg); });
}

SSCardResult SSCARD_CALL PKI_GetPublicKey(const char* userPin, int32_t mode, char* msg) {
    return Run(msg, kGetPublicKeyMsgCap, [&](Context& c) { return GetPublicKey(c, userPin, mode, msg); });
}

SSCardResult SSCARD_CALL PKI_CardPersonInit(const char* userPin, const char* encKey, const char* encCert,
                                            const char* signCert, const char* oldMasterKey,
                                            const char* newMasterKey, const char* newUserPin,
                                            const char* newAdminPin, char* msg) {
    return Run(msg, kCardPersonInitMsgCap, [&](Context& c) {
        return CardPersonInit(c, userPin, encKey, encCert, signCert, oldMasterKey, newMasterKey, newUserPin,
                              newAdminPin, msg);
    });
}

SSCardResult SSCARD_CALL PKI_VerifyPIN(int32_t appType, char* msg) {
    return Run(msg, kVerifyPinMsgCap, [&](Context& c) { return VerifyPin(c, appType, msg); });
}

SSCardResult SSCARD_CALL PKI_ChangePIN(int32_t appType, char* msg) {
    return Run(msg, kChangePinMsgCap, [&](Context& c) { return ChangePin(c, appType, msg); });
}

SSCardResult SSCARD_CALL PKI_ReloadPIN(int32_t appType, const char* adminPin, char* msg) {
    return Run(msg, kReloadPinMsgCap, [&](Context& c) { return ReloadPin(c, appType, adminPin, msg); });
}

SSCardResult SSCARD_CALL iWriteCA_HSM_Step1(const char* adminPin, const char* userPin, char* msg) {
    return Run(msg, kWriteStep1MsgCap, [&](Context& c) { return WriteStep1(c, adminPin, userPin, msg); });
}

SSCardResult SSCARD_CALL iWriteCA_HSM_Step2(const char* signCert, const char* encCert, const char* encKey,
                                            const char* newMasterKey, const char* newAdminPin,
                                            const char* oldMasterKey, char* msg) {
    return Run(msg, kWriteStep2MsgCap, [&](Context& c) {
        return WriteStep2(c, signCert, encCert, encKey, newMasterKey, newAdminPin, oldMasterKey, msg);
    });
}

}  // extern "C"
