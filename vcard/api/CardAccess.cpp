#include "api/CardAccess.h"

#include "card/AppKeys.h"

namespace vcard {

bool UpdateCard(Context& ctx, const std::function<bool(Card&, Failure*)>& change, Failure* f,
                bool* committed) {
    Failure inner;
    std::string detail;
    StoreStatus s = ctx.store.Update([&](Card& card) { return change(card, &inner); }, &detail);
    if (committed) *committed = s == StoreStatus::kOk;
    if (s != StoreStatus::kOk) {
        // A PIN check whose result could not be written costs no try, so it must not leave a PIN
        // verified either: an unwritable image would otherwise allow guessing without limit.
        if (s == StoreStatus::kWriteFailed)
            for (int app = 0; app < kAppCount; ++app) ctx.session.Clear(app);
        *f = StoreFailure(s, detail, ctx.store.path());
        return false;
    }
    if (inner.code != kOk) {
        *f = inner;
        return false;
    }
    return true;
}

bool ReadCard(Context& ctx, Card* card, Failure* f) {
    return UpdateCard(ctx, [card](Card& c, Failure*) {
        *card = c;
        return false;
    }, f);
}

bool PinCheckFailed(PinVerdict verdict, const PinState& after, bool admin, Failure* f) {
    const std::string who = admin ? "管理员PIN" : "用户PIN";
    const int32_t wrong = admin ? kErrAdminPinWrong : kErrPinWrong;
    const int32_t locked = admin ? kErrAdminPinLocked : kErrPinLocked;
    if (verdict == PinVerdict::kLocked) {
        return f->Set(locked, who + (admin ? "已锁定" : "已锁定，请用管理员PIN重置"));
    }
    if (after.triesLeft == 0) return f->Set(locked, who + "错误，已锁定");
    return f->Set(wrong, who + "错误，还可尝试" + std::to_string(after.triesLeft) + "次");
}

bool ReadCardWithUsableUserPin(Context& ctx, int app, Card* card, Failure* f) {
    if (!ReadCard(ctx, card, f)) return false;
    const PinState& pin = card->apps[app].userPin;
    if (pin.triesLeft == 0) return PinCheckFailed(PinVerdict::kLocked, pin, false, f);
    return true;
}

bool WithVerifiedUserPin(Context& ctx, int appType, const PinGatedUse& use, Failure* f) {
    const int app = AppIndex(appType);
    Card card;
    if (!ReadCardWithUsableUserPin(ctx, app, &card, f)) return false;
    if (ctx.session.IsVerified(app, card.apps[app].userPin)) return use(card, ctx.session.appKey(app), f);

    std::string candidate;
    switch (ctx.pins.AskPin(appType, &candidate)) {
    case PinSource::Answer::kGiven: break;
    case PinSource::Answer::kCancelled: return f->Set(kErrPinCancelled, "已取消输入PIN");
    case PinSource::Answer::kUnavailable: return f->Set(kErrPinNotVerified, "用户PIN未校验，请先校验PIN");
    }
    return CheckUserPin(ctx, app, candidate, use, f);
}

bool OpenAppKeyOrFail(const Card& card, int app, const SecretHash& secret, const Bytes& wrapped,
                      const CredentialKey& key, const std::string& label, AppKey* out, Failure* f) {
    if (OpenAppKey(card, app, secret, wrapped, key, label, out)) return true;
    return f->Set(kErrImageDamaged, "卡片映像文件已损坏：应用密钥无法用该PIN打开");
}

bool UpgradeAndFinish(Card& card, int app, SecretHash* record, const CredentialKey& matched, const std::string& secret,
                      const KdfCost& cost, bool renew, AppKey* key, Failure* f, std::vector<KnownCredential> known) {
    CredentialKey fresh;
    if (record->form != kSecretArgon2) {
        SecretHash upgraded;
        if (!MakeSecretHash(secret, cost, &upgraded, &fresh)) return f->Set(kErrCrypto, "无法计算PIN的散列值");
        *record = upgraded;
        for (const Wrapper& w : Wrappers(card, app))
            if (w.secret == record) w.wrapped->clear();
        known.push_back({record, &fresh});
    } else {
        known.push_back({record, &matched});
    }
    if (!FinishKeys(card, app, key, renew, known)) return f->Set(kErrCrypto, "无法封装应用密钥");
    return true;
}

bool CheckUserPin(Context& ctx, int app, std::string& candidate, const PinGatedUse& use, Failure* f) {
    std::string checked;
    bool formatOk = ReadPin(candidate.c_str(), "用户PIN", &checked, f);
    Wipe(candidate);
    if (!formatOk) return false;
    bool pinOk = false, committed = false;
    Card snapshot;
    CredentialKey credential;
    AppKey key{};
    bool haveKey = false;
    const std::string label = PinLabel(app, false);
    bool ok = UpdateCard(ctx, [&](Card& c, Failure* inner) {
        PinState& state = c.apps[app].userPin;
        PinVerdict v = CheckPin(&state, checked, &credential);
        if (v != PinVerdict::kOk) {
            ctx.session.Clear(app);
            PinCheckFailed(v, state, false, inner);
            return v == PinVerdict::kWrong;
        }
        // A record of an older format (a migrated image) is replaced by one of format 3 that wraps
        // the application's key; that needs the key now.
        if (state.secret.form != kSecretArgon2) {
            if (!OpenAppKeyOrFail(c, app, state.secret, state.wrappedKey, credential, label, &key, inner)) return true;
            haveKey = true;
            Card next = c;
            if (!UpgradeAndFinish(next, app, &next.apps[app].userPin.secret, credential, checked, ctx.store.kdfCost(),
                                  false, &key, inner))
                return true;  // the tries, back to full
            c = next;
        }
        pinOk = true;
        snapshot = c;
        return true;  // the tries are full again
    }, f, &committed);
    Wipe(checked);
    const PinState& pin = snapshot.apps[app].userPin;
    bool opened = ok && pinOk && committed &&
                  (haveKey || OpenAppKeyOrFail(snapshot, app, pin.secret, pin.wrappedKey, credential, label, &key, f));
    bool used = false;
    if (opened) {
        ctx.session.SetVerified(app, pin, key);
        used = !use || use(snapshot, key, f);
    }
    Wipe(key.data(), key.size());
    return used;
}

}  // namespace vcard
