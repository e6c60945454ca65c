// Writing keys and certificates: step one and step two, personalization in one call, and the
// signature public key.
#include "api/CardAccess.h"
#include "api/Operations.h"
#include "api/Reply.h"
#include "card/AppKeys.h"
#include "codec/PublicKeyHex.h"
#include "crypto/Sm4.h"

#include <SSCardDriver.h>

#include <cstring>

namespace vcard {
namespace {

const int kSsApp = 0;  // personalization writes the social-security application

// A PIN or master key to be set: its record, to which the application's key is then wrapped.
struct NewSecret {
    // The record written to the card for the secret.
    SecretHash hash;
    // Derived together with the hash. It goes into the known-credential lists of FinishKeys and
    // UpgradeAndFinish, so the application key is wrapped to it.
    CredentialKey key;
    // False when MakeSecretHash fails; callers then report kErrCrypto.
    bool Make(const void* secret, size_t size, const KdfCost& cost) {
        return MakeSecretHash(secret, size, cost, &hash, &key);
    }
    bool Make(const std::string& secret, const KdfCost& cost) { return Make(secret.data(), secret.size(), cost); }
};

// What step two and personalization write, checked before the card is touched.
struct Delivery {
    Bytes signCert, encCert;
    CertificateInfo signInfo, encInfo;
    Envelope envelope;
    // The master keys in plain form. The destructor wipes them on every return path.
    Bytes oldMasterKey, newMasterKey;
    // Made from newMasterKey and the new admin PIN by ReadDelivery, before UpdateCard runs.
    NewSecret newMasterKeyHash, newAdminPin;
    ~Delivery() {
        Wipe(oldMasterKey);
        Wipe(newMasterKey);
    }
};

// Reads the arguments in a fixed order, and && stops at the first bad one, so that one's code and
// message are reported. The new master key and admin PIN are hashed at the store's KDF cost only
// once everything is well formed.
bool ReadDelivery(const char* signCert, const char* encCert, const char* encKey, const char* oldMk,
                  const char* newMk, const char* newAdminPin, const KdfCost& kdf, Delivery* d, Failure* f) {
    std::string admin;
    bool ok = ReadCertificate(signCert, "签名证书", &d->signCert, &d->signInfo, f) &&
              ReadCertificate(encCert, "加密证书", &d->encCert, &d->encInfo, f) &&
              ReadEnvelope(encKey, "加密密钥数字信封", &d->envelope, f) &&
              ReadMasterKey(oldMk, "原主密钥", &d->oldMasterKey, f) &&
              ReadMasterKey(newMk, "新主密钥", &d->newMasterKey, f) && ReadPin(newAdminPin, "新管理员PIN", &admin, f);
    if (ok && (!d->newMasterKeyHash.Make(d->newMasterKey.data(), d->newMasterKey.size(), kdf) ||
               !d->newAdminPin.Make(admin, kdf)))
        ok = f->Set(kErrCrypto, "无法计算主密钥或PIN的散列值");
    // The admin PIN text is wiped on both outcomes. Only its hash and credential key stay in d.
    Wipe(admin);
    return ok;
}

// The new user PIN of personalization: a new secret, or step one's record.
struct NewUserPin {
    // Set for personalization in one call, which brings a new PIN. Null for step two.
    const NewSecret* secret = nullptr;
    // Step two's copies of the card's step-one record and wrap, used when secret is null.
    const SecretHash* stepOneHash = nullptr;
    const Bytes* stepOneWrapped = nullptr;
};

// Checks the delivery against the card and, if everything matches, writes it into `card` with
// `userPin` as the new user PIN, under a new key of application 1. The old master key opens the
// old key. On any failure `card` is left as it was.
bool Personalize(Card& card, const Delivery& d, const NewUserPin& userPin, Failure* f) {
    // Besides checking, SecretMatches yields the master key's credential, which opens the
    // application key below.
    CredentialKey mkCredential;
    if (!SecretMatches(card.masterKey, d.oldMasterKey.data(), d.oldMasterKey.size(), &mkCredential))
        return f->Set(kErrMasterKeyWrong, "原主密钥错误");
    AppKey key;
    if (!OpenAppKeyOrFail(card, kSsApp, card.masterKey, card.masterWrappedKey, mkCredential, kMasterKeyLabel, &key, f))
        return false;
    // Zeroes the application key on every return from here, success or failure, including a key
    // that FinishKeys replaced.
    struct KeyWipe {
        AppKey& k;
        ~KeyWipe() { Wipe(k.data(), k.size()); }
    } keyWipe{key};
    // Checked only after the old master key has proved right.
    if (!card.hasPendingKey) return f->Set(kErrNoPendingKey, "卡内没有待写入证书的签名密钥，请先执行步骤一");
    Sm2PrivateKey pendingKey;
    Sm2PublicKey pending;
    // The pending private key, sealed under the application key by step one or GetPublicKey, must
    // open and give a public key equal to the signing certificate's.
    if (!OpenPendingKey(card, key, &pendingKey) || !Sm2PublicFromPrivate(pendingKey, &pending))
        return f->Set(kErrNoPendingKey, "卡内的签名密钥无效");
    if (d.signInfo.publicKey != pending)
        return f->Set(kErrSignCertKeyMismatch, "签名证书的公钥与卡内签名密钥不符");
    // The envelope's session key is SM2-encrypted to the pending signing key. 16 bytes is the SM4
    // key size, and the memcpy below relies on it.
    SecretBytes sessionKey;
    if (!Sm2Decrypt(pendingKey, d.envelope.sessionKey, &sessionKey.get()) || sessionKey.get().size() != 16)
        return f->Set(kErrEnvelopeOpenFailed, "无法打开数字信封：会话密钥不是用卡内签名密钥加密的");
    Sm4Key sm4;
    std::memcpy(sm4.data(), sessionKey.get().data(), 16);
    SecretBytes plainKey;
    // SM4-ECB gives the encryption private key. It must be exactly 32 bytes, the size of an SM2
    // scalar, before it is copied into encKey.
    bool envelopeOpened = Sm4EcbDecrypt(sm4, d.envelope.encryptedPrivateKey, &plainKey.get());
    Wipe(sm4.data(), sm4.size());
    Sm2PrivateKey encKey;
    Sm2PublicKey encPub;
    if (!envelopeOpened || plainKey.get().size() != 32)
        return f->Set(kErrEnvelopeOpenFailed, "无法解密数字信封中的加密私钥");
    std::memcpy(encKey.d.data(), plainKey.get().data(), 32);
    // The recovered key must match both the envelope's public key and the encryption
    // certificate's. A mismatched envelope or certificate is therefore refused before anything is
    // written.
    if (!Sm2PublicFromPrivate(encKey, &encPub) || encPub != d.envelope.publicKey)
        return f->Set(kErrEnvelopeKeyMismatch, "数字信封中的加密私钥与信封中的公钥不符");
    if (d.encInfo.publicKey != encPub) return f->Set(kErrEncCertKeyMismatch, "加密证书的公钥与数字信封中的密钥不符");

    // All changes go into a copy, and card is assigned only at the end. This is how a failure
    // leaves card as it was.
    Card next = card;
    Application& app = next.apps[kSsApp];
    // Sealed under the old key first; FinishKeys moves everything under a new one.
    if (!SealScalar(key, SlotLabel(kSsApp, true), pendingKey, &app.sign.sealedKey) ||
        !SealScalar(key, SlotLabel(kSsApp, false), encKey, &app.enc.sealedKey))
        return f->Set(kErrCrypto, "无法封装应用密钥");
    app.sign.present = true;
    app.sign.certificate = d.signCert;
    app.enc.present = true;
    app.enc.certificate = d.encCert;
    // The user PIN becomes the new secret of a one-call personalization, or else the hash that
    // step one stored.
    SetPin(&app.userPin, userPin.secret ? userPin.secret->hash : *userPin.stepOneHash);
    // Step one's record of an older format (an image migrated with step one waiting) keeps its
    // wrap: nothing can wrap to it without its PIN, so the key isn't renewed then.
    if (!userPin.secret && userPin.stepOneHash->form != kSecretArgon2) app.userPin.wrappedKey = *userPin.stepOneWrapped;
    SetPin(&app.adminPin, d.newAdminPin.hash);
    // The old master key's wrap is dropped. FinishKeys gets the new master key's credential
    // through known.
    next.masterKey = d.newMasterKeyHash.hash;
    next.masterWrappedKey.clear();
    // Step one's pending key and user PIN are used up, so a later step two without a new step one
    // fails with kErrNoStepOne.
    next.hasPendingKey = next.pendingIsFactoryKey = false;
    next.sealedPendingKey.clear();
    next.pendingPublicKey = Sm2PublicKey();
    next.hasStepOneUserPin = false;
    next.stepOneUserPin = SecretHash();
    next.stepOneWrappedKey.clear();
    // These are the credentials whose keys are at hand, so FinishKeys can wrap the application key
    // to each. Step one's user PIN record has no key here.
    std::vector<KnownCredential> known{{&app.adminPin.secret, &d.newAdminPin.key},
                                       {&next.masterKey, &d.newMasterKeyHash.key}};
    if (userPin.secret) known.push_back({&app.userPin.secret, &userPin.secret->key});
    if (!FinishKeys(next, kSsApp, &key, true, known)) return f->Set(kErrCrypto, "无法封装应用密钥");
    card = next;
    return true;
}

}  // namespace

// Checks the admin PIN, makes or hands out the pending signing key pair, records the user PIN's
// hash for step two, and returns the pending public key in hex.
int32_t WriteStep1(Context& ctx, const char* adminPin, const char* userPin, char* msg) {
    Reply reply(msg, kWriteStep1MsgCap);
    if (!reply.valid()) return kErrNullArgument;
    std::string admin, user;
    Failure f;
    NewSecret userHash;
    if (!ReadPin(adminPin, "管理员PIN", &admin, &f) || !ReadPin(userPin, "用户PIN", &user, &f))
        return reply.Fail(f.code, f.message);
    // Hashed before the card is updated. The plain user PIN is wiped right after, whatever the
    // outcome.
    bool hashed = userHash.Make(user, ctx.store.kdfCost());
    Wipe(user);
    if (!hashed) {
        Wipe(admin);
        return reply.Fail(kErrCrypto, "无法计算PIN的散列值");
    }
    std::string result;
    bool renewed = false, wasVerified = false;
    AppKey key{};
    PinState userAfter;
    bool ok = UpdateCard(ctx, [&](Card& c, Failure* inner) {
        PinState& state = c.apps[kSsApp].adminPin;
        CredentialKey credential;
        // Returning true only for kWrong keeps the tries that CheckPin counted, as the returns
        // marked "the tries" below do. Any other verdict returns false.
        PinVerdict v = CheckPin(&state, admin, &credential);
        if (v != PinVerdict::kOk) {
            PinCheckFailed(v, state, true, inner);
            return v == PinVerdict::kWrong;
        }
        if (!OpenAppKeyOrFail(c, kSsApp, state.secret, state.wrappedKey, credential, PinLabel(kSsApp, true), &key,
                              inner))
            return true;  // the tries, back to full
        // Read before the user PIN record in next can get a new epoch below.
        wasVerified = ctx.session.IsVerified(kSsApp, c.apps[kSsApp].userPin);
        Card next = c;
        Sm2PublicKey pub;
        // A factory card's pending key is handed out once, as it is. Otherwise a fresh pair is
        // generated and sealed under the application key.
        if (next.hasPendingKey && next.pendingIsFactoryKey) {
            next.pendingIsFactoryKey = false;  // handed out once; the next step one makes a new key
            pub = next.pendingPublicKey;
        } else {
            Sm2PrivateKey fresh;
            if (!Sm2GenerateKey(&fresh, &pub) || !SealScalar(key, kPendingKeyLabel, fresh, &next.sealedPendingKey)) {
                inner->Set(kErrCrypto, "无法产生签名密钥对");
                return true;
            }
            next.pendingPublicKey = pub;
            next.hasPendingKey = true;
        }
        next.hasStepOneUserPin = true;
        next.stepOneUserPin = userHash.hash;
        // A wrap left by an earlier step one belonged to that step's hash, so it is cleared.
        next.stepOneWrappedKey.clear();
        const uint64_t epoch = next.apps[kSsApp].userPin.epoch;
        if (!UpgradeAndFinish(next, kSsApp, &next.apps[kSsApp].adminPin.secret, credential, admin, ctx.store.kdfCost(),
                              true, &key, inner, {{&next.stepOneUserPin, &userHash.key}}))
            return true;
        // A changed epoch shows the application key was renewed. Example: epoch 7 before and 12
        // after gives renewed true, so a process that had verified the user PIN is set verified
        // again with the new key.
        renewed = next.apps[kSsApp].userPin.epoch != epoch;
        userAfter = next.apps[kSsApp].userPin;
        c = next;
        result = PublicKeyHex(pub);
        return true;
    }, &f);
    Wipe(admin);
    // This process's verification of the user PIN goes on with the new key; elsewhere it ends.
    if (ok && renewed && wasVerified) ctx.session.SetVerified(kSsApp, userAfter, key);
    Wipe(key.data(), key.size());
    return ok ? reply.Ok(result) : reply.Fail(f.code, f.message);
}

// Reads the whole delivery before touching the card, then personalizes with step one's user PIN
// record.
int32_t WriteStep2(Context& ctx, const char* signCert, const char* encCert, const char* encKey,
                   const char* newMasterKey, const char* newAdminPin, const char* oldMasterKey, char* msg) {
    Reply reply(msg, kWriteStep2MsgCap);
    if (!reply.valid()) return kErrNullArgument;
    Delivery d;
    Failure f;
    if (!ReadDelivery(signCert, encCert, encKey, oldMasterKey, newMasterKey, newAdminPin, ctx.store.kdfCost(),
                      &d, &f))
        return reply.Fail(f.code, f.message);
    bool ok = UpdateCard(ctx, [&](Card& c, Failure* inner) {
        // Without step one, the old master key is still checked first. A wrong master key is
        // therefore reported as kErrMasterKeyWrong rather than kErrNoStepOne.
        if (!c.hasStepOneUserPin) {
            if (!SecretMatches(c.masterKey, d.oldMasterKey.data(), d.oldMasterKey.size()))
                return inner->Set(kErrMasterKeyWrong, "原主密钥错误");
            return inner->Set(kErrNoStepOne, "尚未执行步骤一，请先执行证书写入步骤一");
        }
        NewUserPin user;
        // Copied out of c, so the pointers don't point into the card that Personalize overwrites.
        const SecretHash stepOne = c.stepOneUserPin;
        const Bytes stepOneWrapped = c.stepOneWrappedKey;
        user.stepOneHash = &stepOne;
        user.stepOneWrapped = &stepOneWrapped;
        return Personalize(c, d, user, inner);
    }, &f);
    // The user PIN got a new record, so this process's verification of it ends.
    if (ok) ctx.session.Clear(kSsApp);
    return ok ? reply.Ok("证书写入成功") : reply.Fail(f.code, f.message);
}

// Personalization in one call: the current user PIN authorizes it, and newUserPin becomes the user
// PIN.
int32_t CardPersonInit(Context& ctx, const char* userPin, const char* encKey, const char* encCert,
                       const char* signCert, const char* oldMasterKey, const char* newMasterKey,
                       const char* newUserPin, const char* newAdminPin, char* msg) {
    Reply reply(msg, kCardPersonInitMsgCap);
    if (!reply.valid()) return kErrNullArgument;
    std::string pin, newUser;
    Delivery d;
    Failure f;
    NewSecret newUserHash;
    // Format errors are reported in argument-reading order: the current PIN, then the delivery,
    // then the new user PIN.
    if (!ReadPin(userPin, "用户PIN", &pin, &f) ||
        !ReadDelivery(signCert, encCert, encKey, oldMasterKey, newMasterKey, newAdminPin, ctx.store.kdfCost(),
                      &d, &f) ||
        !ReadPin(newUserPin, "新用户PIN", &newUser, &f)) {
        Wipe(pin);
        return reply.Fail(f.code, f.message);
    }
    bool hashed = newUserHash.Make(newUser, ctx.store.kdfCost());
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
        NewUserPin user;
        user.secret = &newUserHash;
        // Personalize's result is not returned. On failure it leaves c unchanged and sets inner,
        // and the card is still written back for its tries.
        Personalize(c, d, user, inner);
        return true;  // on failure only the tries, back to full
    }, &f);
    Wipe(pin);
    // Runs whether or not the call succeeded.
    ctx.session.Clear(kSsApp);
    return ok ? reply.Ok("卡片个人化成功") : reply.Fail(f.code, f.message);
}

// Both modes need the user PIN. kPublicKeyCurrent returns the signing public key.
// kPublicKeyGenerate makes a new pending pair and returns its public key.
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
    uint64_t epoch = 0;
    bool ok = CheckUserPin(ctx, kSsApp, pin, [&](const Card& card, const AppKey& key, Failure* inner) {
        // Kept so the later update can tell whether the user PIN record changed in between.
        epoch = card.apps[kSsApp].userPin.epoch;
        // Generation needs nothing more from the verified card here.
        if (mode != kPublicKeyCurrent) return true;
        Sm2PrivateKey sign;
        Sm2PublicKey pub;
        if (!OpenSlotKey(card.apps[kSsApp].sign, key, kSsApp, true, &sign) || !Sm2PublicFromPrivate(sign, &pub))
            return inner->Set(kErrKeyMissing, "卡内没有签名密钥");
        result = PublicKeyHex(pub);
        return true;
    }, &f);
    if (ok && mode == kPublicKeyGenerate) {
        // A new key pair under a new key of application 1, wrapped to each of its credentials.
        AppKey key = ctx.session.appKey(kSsApp);
        PinState userAfter;
        bool committed = false;
        ok = UpdateCard(ctx, [&](Card& c, Failure* inner) {
            // Only on the card whose PIN was just verified (another process may have reset it since).
            if (c.apps[kSsApp].userPin.epoch != epoch) return inner->Set(kErrPinNotVerified, "用户PIN未校验，请先校验PIN");
            Sm2PrivateKey fresh;
            Sm2PublicKey pub;
            Card next = c;
            if (!Sm2GenerateKey(&fresh, &pub) || !SealScalar(key, kPendingKeyLabel, fresh, &next.sealedPendingKey))
                return inner->Set(kErrCrypto, "无法产生签名密钥对");
            next.pendingPublicKey = pub;
            next.hasPendingKey = true;
            next.pendingIsFactoryKey = false;
            if (!FinishKeys(next, kSsApp, &key, true)) return inner->Set(kErrCrypto, "无法封装应用密钥");
            c = next;
            userAfter = c.apps[kSsApp].userPin;
            result = PublicKeyHex(pub);
            return true;
        }, &f, &committed);
        // After a committed update, the session keeps the new record and the key FinishKeys left.
        // Otherwise its verification is cleared.
        if (ok && committed) ctx.session.SetVerified(kSsApp, userAfter, key);
        else ctx.session.Clear(kSsApp);
        Wipe(key.data(), key.size());
    }
    return ok ? reply.Ok(result) : reply.Fail(f.code, f.message);
}

}  // namespace vcard
