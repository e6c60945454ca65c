#include "api/CardAccess.h"

#include "card/CardKey.h"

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
    if (ctx.session.IsVerified(app, card.apps[app].userPin)) return use(card, ctx.session.cardKey(app), f);

    std::string candidate;
    switch (ctx.pins.AskPin(appType, &candidate)) {
    case PinSource::Answer::kGiven: break;
    case PinSource::Answer::kCancelled: return f->Set(kErrPinCancelled, "已取消输入PIN");
    case PinSource::Answer::kUnavailable: return f->Set(kErrPinNotVerified, "用户PIN未校验，请先校验PIN");
    }
    return CheckUserPin(ctx, app, candidate, use, f);
}

bool OpenCardKeyOrFail(const Card& card, const Bytes& wrapped, const Sm4Key& wrapKey, const std::string& label,
                       CardKey* key, Failure* f) {
    if (OpenCardKey(card, wrapped, wrapKey, label, key)) return true;
    return f->Set(kErrImageDamaged, "卡片映像文件已损坏：卡片密钥无法用该PIN打开");
}

bool CheckUserPin(Context& ctx, int app, std::string& candidate, const PinGatedUse& use, Failure* f) {
    std::string checked;
    bool formatOk = ReadPin(candidate.c_str(), "用户PIN", &checked, f);
    Wipe(candidate);
    if (!formatOk) return false;
    bool pinOk = false, committed = false;
    Card snapshot;
    Sm4Key wrapKey{};
    CardKey key{};
    bool haveKey = false;
    const std::string label = PinLabel(app, false);
    bool ok = UpdateCard(ctx, [&](Card& c, Failure* inner) {
        PinState& state = c.apps[app].userPin;
        PinVerdict v = CheckPin(&state, checked, &wrapKey);
        if (v != PinVerdict::kOk) {
            ctx.session.Clear(app);
            PinCheckFailed(v, state, false, inner);
            return v == PinVerdict::kWrong;
        }
        // An image migrated from format 1 has its card key open (a copy, no crypto): this PIN gets
        // a record that wraps it.
        if (!c.openCardKey.empty() && OpenCardKey(c, Bytes(), wrapKey, label, &key)) {
            haveKey = true;
            if (!UpgradeCredential(c, &state.secret, &state.wrappedCardKey, label, checked.data(), checked.size(),
                                   ctx.store.kdfIterations()))
                inner->Set(kErrCrypto, "无法计算PIN的散列值");
        }
        pinOk = true;
        snapshot = c;
        return true;  // the tries are full again
    }, f, &committed);
    Wipe(checked);
    bool opened = ok && pinOk && committed &&
                  (haveKey || OpenCardKeyOrFail(snapshot, snapshot.apps[app].userPin.wrappedCardKey, wrapKey, label,
                                                &key, f));
    Wipe(wrapKey.data(), wrapKey.size());
    bool used = false;
    if (opened) {
        ctx.session.SetVerified(app, snapshot.apps[app].userPin, key);
        used = !use || use(snapshot, key, f);
    }
    Wipe(key.data(), key.size());
    return used;
}

}  // namespace vcard
