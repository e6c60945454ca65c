// Writing keys and certificates: step one and step two, personalization in one call, and the
// signature public key.
#include "api/CardAccess.h"
#include "api/Operations.h"
#include "api/Reply.h"
#include "codec/Hex.h"
#include "crypto/Sm4.h"

#include <SSCardDriver.h>

#include <cstring>

namespace vcard {
namespace {

const int kSsApp = 0;  // personalization writes the social-security application

std::string PublicKeyHex(const Sm2PublicKey& pub) { return HexEncode(pub.x.data(), 32) + HexEncode(pub.y.data(), 32); }

// What step two and personalization write, checked before the card is touched.
struct Delivery {
    Bytes signCert, encCert;
    CertificateInfo signInfo, encInfo;
    Envelope envelope;
    Bytes oldMasterKey, newMasterKey;
    SecretHash newMasterKeyHash, newAdminPin, newUserPin;
    ~Delivery() {
        Wipe(oldMasterKey);
        Wipe(newMasterKey);
    }
};

bool ReadDelivery(const char* signCert, const char* encCert, const char* encKey, const char* oldMk,
                  const char* newMk, const char* newAdminPin, uint32_t kdf, Delivery* d, Failure* f) {
    std::string admin;
    bool ok = ReadCertificate(signCert, "签名证书", &d->signCert, &d->signInfo, f) &&
              ReadCertificate(encCert, "加密证书", &d->encCert, &d->encInfo, f) &&
              ReadEnvelope(encKey, "加密密钥数字信封", &d->envelope, f) &&
              ReadMasterKey(oldMk, "原主密钥", &d->oldMasterKey, f) &&
              ReadMasterKey(newMk, "新主密钥", &d->newMasterKey, f) && ReadPin(newAdminPin, "新管理员PIN", &admin, f);
    if (ok && (!MakeSecretHash(d->newMasterKey.data(), d->newMasterKey.size(), kdf, &d->newMasterKeyHash) ||
               !MakeSecretHash(admin, kdf, &d->newAdminPin)))
        ok = f->Set(kErrCrypto, "无法计算主密钥或PIN的散列值");
    Wipe(admin);
    return ok;
}

// Checks the delivery against the card and, if everything matches, writes it into `card` with
// `userPin` as the new user PIN. On any failure `card` is left as it was.
bool Personalize(Card& card, const Delivery& d, const SecretHash& userPin, Failure* f) {
    if (!SecretMatches(card.masterKey, d.oldMasterKey.data(), d.oldMasterKey.size()))
        return f->Set(kErrMasterKeyWrong, "原主密钥错误");
    if (!card.hasPendingKey) return f->Set(kErrNoPendingKey, "卡内没有待写入证书的签名密钥，请先执行步骤一");
    Sm2PublicKey pending;
    if (!Sm2PublicFromPrivate(card.pendingKey, &pending)) return f->Set(kErrNoPendingKey, "卡内的签名密钥无效");
    if (d.signInfo.publicKey != pending)
        return f->Set(kErrSignCertKeyMismatch, "签名证书的公钥与卡内签名密钥不符");
    SecretBytes sessionKey;
    if (!Sm2Decrypt(card.pendingKey, d.envelope.sessionKey, &sessionKey.get()) || sessionKey.get().size() != 16)
        return f->Set(kErrEnvelopeOpenFailed, "无法打开数字信封：会话密钥不是用卡内签名密钥加密的");
    Sm4Key sm4;
    std::memcpy(sm4.data(), sessionKey.get().data(), 16);
    SecretBytes plainKey;
    bool opened = Sm4EcbDecrypt(sm4, d.envelope.encryptedPrivateKey, &plainKey.get());
    Wipe(sm4.data(), sm4.size());
    Sm2PrivateKey encKey;
    Sm2PublicKey encPub;
    if (!opened || plainKey.get().size() != 32) return f->Set(kErrEnvelopeOpenFailed, "无法解密数字信封中的加密私钥");
    std::memcpy(encKey.d.data(), plainKey.get().data(), 32);
    if (!Sm2PublicFromPrivate(encKey, &encPub) || encPub != d.envelope.publicKey)
        return f->Set(kErrEnvelopeKeyMismatch, "数字信封中的加密私钥与信封中的公钥不符");
    if (d.encInfo.publicKey != encPub) return f->Set(kErrEncCertKeyMismatch, "加密证书的公钥与数字信封中的密钥不符");

    Application& app = card.apps[kSsApp];
    app.sign.present = true;
    app.sign.key = card.pendingKey;
    app.sign.certificate = d.signCert;
    app.enc.present = true;
    app.enc.key = encKey;
    app.enc.certificate = d.encCert;
    SetPin(&app.userPin, userPin);
    SetPin(&app.adminPin, d.newAdminPin);
    card.masterKey = d.newMasterKeyHash;
    card.hasPendingKey = card.pendingIsFactoryKey = false;
    card.pendingKey = Sm2PrivateKey();
    card.hasStepOneUserPin = false;
    card.stepOneUserPin = SecretHash();
    return true;
}

}  // namespace

int32_t WriteStep1(Context& ctx, const char* adminPin, const char* userPin, char* msg) {
    Reply reply(msg, kWriteStep1MsgCap);
    if (!reply.valid()) return kErrNullArgument;
    std::string admin, user;
    Failure f;
    SecretHash userHash;
    if (!ReadPin(adminPin, "管理员PIN", &admin, &f) || !ReadPin(userPin, "用户PIN", &user, &f))
        return reply.Fail(f.code, f.message);
    bool hashed = MakeSecretHash(user, ctx.store.kdfIterations(), &userHash);
    Wipe(user);
    if (!hashed) return reply.Fail(kErrCrypto, "无法计算PIN的散列值");
    std::string result;
    bool ok = UpdateCard(ctx, [&](Card& c, Failure* inner) {
        PinState& state = c.apps[kSsApp].adminPin;
        PinVerdict v = CheckPin(&state, admin);
        if (v != PinVerdict::kOk) {
            PinCheckFailed(v, state, true, inner);
            return v == PinVerdict::kWrong;
        }
        Sm2PublicKey pub;
        if (c.hasPendingKey && c.pendingIsFactoryKey) {
            c.pendingIsFactoryKey = false;  // handed out once; the next step one makes a new key
            if (!Sm2PublicFromPrivate(c.pendingKey, &pub)) return inner->Set(kErrCrypto, "卡内的签名密钥无效");
        } else {
            Sm2PrivateKey fresh;
            if (!Sm2GenerateKey(&fresh, &pub)) return inner->Set(kErrCrypto, "无法产生签名密钥对");
            c.pendingKey = fresh;
            c.hasPendingKey = true;
        }
        c.hasStepOneUserPin = true;
        c.stepOneUserPin = userHash;
        result = PublicKeyHex(pub);
        return true;
    }, &f);
    Wipe(admin);
    return ok ? reply.Ok(result) : reply.Fail(f.code, f.message);
}

int32_t WriteStep2(Context& ctx, const char* signCert, const char* encCert, const char* encKey,
                   const char* newMasterKey, const char* newAdminPin, const char* oldMasterKey, char* msg) {
    Reply reply(msg, kWriteStep2MsgCap);
    if (!reply.valid()) return kErrNullArgument;
    Delivery d;
    Failure f;
    if (!ReadDelivery(signCert, encCert, encKey, oldMasterKey, newMasterKey, newAdminPin, ctx.store.kdfIterations(),
                      &d, &f))
        return reply.Fail(f.code, f.message);
    bool ok = UpdateCard(ctx, [&](Card& c, Failure* inner) {
        if (!c.hasStepOneUserPin) {
            if (!SecretMatches(c.masterKey, d.oldMasterKey.data(), d.oldMasterKey.size()))
                return inner->Set(kErrMasterKeyWrong, "原主密钥错误");
            return inner->Set(kErrNoStepOne, "尚未执行步骤一，请先执行证书写入步骤一");
        }
        Card next = c;
        if (!Personalize(next, d, c.stepOneUserPin, inner)) return false;
        c = next;
        return true;
    }, &f);
    if (ok) ctx.session.Clear(kSsApp);
    return ok ? reply.Ok("证书写入成功") : reply.Fail(f.code, f.message);
}

int32_t CardPersonInit(Context& ctx, const char* userPin, const char* encKey, const char* encCert,
                       const char* signCert, const char* oldMasterKey, const char* newMasterKey,
                       const char* newUserPin, const char* newAdminPin, char* msg) {
    Reply reply(msg, kCardPersonInitMsgCap);
    if (!reply.valid()) return kErrNullArgument;
    std::string pin, newUser;
    Delivery d;
    Failure f;
    SecretHash newUserHash;
    if (!ReadPin(userPin, "用户PIN", &pin, &f) ||
        !ReadDelivery(signCert, encCert, encKey, oldMasterKey, newMasterKey, newAdminPin, ctx.store.kdfIterations(),
                      &d, &f) ||
        !ReadPin(newUserPin, "新用户PIN", &newUser, &f)) {
        Wipe(pin);
        return reply.Fail(f.code, f.message);
    }
    bool hashed = MakeSecretHash(newUser, ctx.store.kdfIterations(), &newUserHash);
    Wipe(newUser);
    if (!hashed) {
        Wipe(pin);
        return reply.Fail(kErrCrypto, "无法计算PIN的散列值");
    }
    bool ok = UpdateCard(ctx, [&](Card& c, Failure* inner) {
        PinState& state = c.apps[kSsApp].userPin;
        PinVerdict v = CheckPin(&state, pin);
        if (v != PinVerdict::kOk) {
            PinCheckFailed(v, state, false, inner);
            return v == PinVerdict::kWrong;
        }
        Card next = c;
        if (!Personalize(next, d, newUserHash, inner)) return true;  // only the tries, back to full
        c = next;
        return true;
    }, &f);
    Wipe(pin);
    ctx.session.Clear(kSsApp);
    return ok ? reply.Ok("卡片个人化成功") : reply.Fail(f.code, f.message);
}

int32_t GetPublicKey(Context& ctx, const char* userPin, int32_t mode, char* msg) {
    Reply reply(msg, kGetPublicKeyMsgCap);
    if (!reply.valid()) return kErrNullArgument;
    if (mode != kPublicKeyCurrent && mode != kPublicKeyGenerate) {
        return reply.Fail(kErrUnknownKeyMode, "公钥模式" + std::to_string(mode) + "不正确，应为0或1");
    }
    std::string pin;
    Failure f;
    if (!ReadPin(userPin, "用户PIN", &pin, &f)) return reply.Fail(f.code, f.message);
    std::string result;
    bool pinOk = false, committed = false;
    PinState verified;
    bool ok = UpdateCard(ctx, [&](Card& c, Failure* inner) {
        PinState& state = c.apps[kSsApp].userPin;
        PinVerdict v = CheckPin(&state, pin);
        if (v != PinVerdict::kOk) {
            ctx.session.Clear(kSsApp);
            PinCheckFailed(v, state, false, inner);
            return v == PinVerdict::kWrong;
        }
        pinOk = true;
        verified = state;
        Sm2PublicKey pub;
        if (mode == kPublicKeyCurrent) {
            if (!c.apps[kSsApp].sign.present || !Sm2PublicFromPrivate(c.apps[kSsApp].sign.key, &pub)) {
                inner->Set(kErrKeyMissing, "卡内没有签名密钥");
                return true;
            }
        } else {
            Sm2PrivateKey fresh;
            if (!Sm2GenerateKey(&fresh, &pub)) {
                inner->Set(kErrCrypto, "无法产生签名密钥对");
                return true;
            }
            c.pendingKey = fresh;
            c.hasPendingKey = true;
            c.pendingIsFactoryKey = false;
        }
        result = PublicKeyHex(pub);
        return true;
    }, &f, &committed);
    if (pinOk && committed) ctx.session.SetVerified(kSsApp, verified);
    Wipe(pin);
    return ok ? reply.Ok(result) : reply.Fail(f.code, f.message);
}

}  // namespace vcard
