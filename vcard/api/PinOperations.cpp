// Verify, change and reset the user PIN of an application.
#include "api/CardAccess.h"
#include "api/Operations.h"
#include "api/Reply.h"
#include "card/AppKeys.h"
#include "card/Factory.h"

#include <SSCardDriver.h>

namespace vcard {
namespace {

// The shared reply for an appType that AppIndex rejects.
int32_t UnknownApp(Reply& reply, int32_t appType) {
    return reply.Fail(kErrUnknownAppType, "应用类型" + std::to_string(appType) + "不正确，应为1或2");
}

}  // namespace

int32_t VerifyPin(Context& ctx, int32_t appType, char* msg) {
    Reply reply(msg, kVerifyPinMsgCap);
    if (!reply.valid()) return kErrNullArgument;
    // AppIndex gives a negative index for an appType it doesn't know; per the message, only 1 and
    // 2 are accepted.
    const int app = AppIndex(appType);
    if (app < 0) return UnknownApp(reply, appType);
    Card card;
    Failure f;
    // The card is read before the prompt, so an unusable user PIN is reported without asking the
    // user.
    if (!ReadCardWithUsableUserPin(ctx, app, &card, &f)) return reply.Fail(f.code, f.message);
    std::string candidate;
    switch (ctx.pins.AskPin(appType, &candidate)) {
    case PinSource::Answer::kGiven: break;
    case PinSource::Answer::kCancelled: return reply.Fail(kErrPinCancelled, "已取消输入PIN");
    case PinSource::Answer::kUnavailable: return reply.Fail(kErrPinNotVerified, "无法输入PIN（已设置为不提示）");
    }
    // No callback: nothing runs beyond the check itself.
    const bool ok = CheckUserPin(ctx, app, candidate, nullptr, &f);
    return ok ? reply.Ok("PIN校验成功") : reply.Fail(f.code, f.message);
}

int32_t ChangePin(Context& ctx, int32_t appType, char* msg) {
    Reply reply(msg, kChangePinMsgCap);
    if (!reply.valid()) return kErrNullArgument;
    const int app = AppIndex(appType);
    if (app < 0) return UnknownApp(reply, appType);
    Card card;
    Failure f;
    if (!ReadCardWithUsableUserPin(ctx, app, &card, &f)) return reply.Fail(f.code, f.message);
    std::string oldText, newText, oldPin, newPin;
    switch (ctx.pins.AskPinChange(appType, &oldText, &newText)) {
    case PinSource::Answer::kGiven: break;
    case PinSource::Answer::kCancelled: return reply.Fail(kErrPinCancelled, "已取消修改PIN");
    case PinSource::Answer::kUnavailable: return reply.Fail(kErrPinNotVerified, "无法输入PIN（已设置为不提示）");
    }
    // Both prompted texts go through the same format check as PIN arguments. The raw texts are
    // wiped whether or not they pass.
    bool formatOk = ReadPin(oldText.c_str(), "原用户PIN", &oldPin, &f) && ReadPin(newText.c_str(), "新用户PIN", &newPin, &f);
    Wipe(oldText);
    Wipe(newText);
    SecretHash newHash;
    CredentialKey newCredential;
    // The new PIN is hashed at the store's KDF cost before the card update starts.
    if (formatOk && !MakeSecretHash(newPin, ctx.store.kdfCost(), &newHash, &newCredential))
        formatOk = f.Set(kErrCrypto, "无法计算PIN的散列值");
    Wipe(newPin);
    if (!formatOk) {
        Wipe(oldPin);
        return reply.Fail(f.code, f.message);
    }
    bool pinOk = false, committed = false;
    PinState verified;
    AppKey key{};
    const std::string label = PinLabel(app, false);
    bool ok = UpdateCard(ctx, [&](Card& c, Failure* inner) {
        PinState& state = c.apps[app].userPin;
        CredentialKey credential;
        PinVerdict v = CheckPin(&state, oldPin, &credential);
        if (v != PinVerdict::kOk) {
            // A failed old PIN also ends this process's verification of the application.
            ctx.session.Clear(app);
            PinCheckFailed(v, state, false, inner);
            return v == PinVerdict::kWrong;
        }
        if (!OpenAppKeyOrFail(c, app, state.secret, state.wrappedKey, credential, label, &key, inner)) return true;
        Card next = c;
        SetPin(&next.apps[app].userPin, newHash);
        // The new PIN's credential is passed so the application key is wrapped to it.
        if (!FinishKeys(next, app, &key, false, {{&next.apps[app].userPin.secret, &newCredential}})) {
            inner->Set(kErrCrypto, "无法封装应用密钥");
            return true;  // the tries, back to full
        }
        c = next;
        pinOk = true;
        verified = c.apps[app].userPin;
        return true;
    }, &f, &committed);
    // The session is updated only if the new PIN was set and the card was really written.
    if (pinOk && committed && ok) ctx.session.SetVerified(app, verified, key);
    Wipe(key.data(), key.size());
    Wipe(oldPin);
    return ok ? reply.Ok("PIN修改成功") : reply.Fail(f.code, f.message);
}

int32_t ReloadPin(Context& ctx, int32_t appType, const char* adminPin, char* msg) {
    Reply reply(msg, kReloadPinMsgCap);
    if (!reply.valid()) return kErrNullArgument;
    const int app = AppIndex(appType);
    if (app < 0) return UnknownApp(reply, appType);
    std::string pin;
    Failure f;
    if (!ReadPin(adminPin, "管理员PIN", &pin, &f)) return reply.Fail(f.code, f.message);
    // The user PIN goes back to the factory user PIN, with a salt and a wrap of its own; being
    // published, it is hashed at the factory's cost.
    SecretHash userHash;
    CredentialKey userCredential;
    if (!MakeSecretHash(kFactoryUserPin, kFactoryKdfCost, &userHash, &userCredential)) {
        Wipe(pin);
        return reply.Fail(kErrCrypto, "无法计算PIN的散列值");
    }
    bool ok = UpdateCard(ctx, [&](Card& c, Failure* inner) {
        PinState& admin = c.apps[app].adminPin;
        CredentialKey credential;
        PinVerdict v = CheckPin(&admin, pin, &credential);
        if (v != PinVerdict::kOk) {
            PinCheckFailed(v, admin, true, inner);
            return v == PinVerdict::kWrong;
        }
        AppKey key;
        struct KeyWipe {
            AppKey& k;
            ~KeyWipe() { Wipe(k.data(), k.size()); }
        } keyWipe{key};
        if (!OpenAppKeyOrFail(c, app, admin.secret, admin.wrappedKey, credential, PinLabel(app, true), &key, inner))
            return true;  // the tries, back to full
        Card next = c;
        SetPin(&next.apps[app].userPin, userHash);
        if (!UpgradeAndFinish(next, app, &next.apps[app].adminPin.secret, credential, pin, ctx.store.kdfCost(), false,
                              &key, inner, {{&next.apps[app].userPin.secret, &userCredential}}))
            return true;
        c = next;
        // The user PIN record changed, so this process's verification ends, inside the update.
        ctx.session.Clear(app);
        return true;
    }, &f);
    Wipe(pin);
    return ok ? reply.Ok("PIN重置成功，用户PIN已恢复为卡片的默认PIN") : reply.Fail(f.code, f.message);
}

}  // namespace vcard
