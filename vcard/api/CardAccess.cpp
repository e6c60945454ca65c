#include "api/CardAccess.h"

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

bool WithVerifiedUserPin(Context& ctx, int appType, const std::function<bool(const Card&, Failure*)>& use,
                         Failure* f) {
    const int app = AppIndex(appType);
    Card card;
    if (!ReadCardWithUsableUserPin(ctx, app, &card, f)) return false;
    if (ctx.session.IsVerified(app, card.apps[app].userPin)) return use(card, f);

    std::string candidate;
    switch (ctx.pins.AskPin(appType, &candidate)) {
    case PinSource::Answer::kGiven: break;
    case PinSource::Answer::kCancelled: return f->Set(kErrPinCancelled, "已取消输入PIN");
    case PinSource::Answer::kUnavailable: return f->Set(kErrPinNotVerified, "用户PIN未校验，请先校验PIN");
    }
    return CheckUserPin(ctx, app, candidate, use, f);
}

bool CheckUserPin(Context& ctx, int app, std::string& candidate,
                  const std::function<bool(const Card&, Failure*)>& use, Failure* f) {
    std::string checked;
    bool formatOk = ReadPin(candidate.c_str(), "用户PIN", &checked, f);
    Wipe(candidate);
    if (!formatOk) return false;
    bool pinOk = false, committed = false;
    PinState verified;
    bool ok = UpdateCard(ctx, [&](Card& c, Failure* inner) {
        PinState& state = c.apps[app].userPin;
        PinVerdict v = CheckPin(&state, checked);
        if (v != PinVerdict::kOk) {
            ctx.session.Clear(app);
            PinCheckFailed(v, state, false, inner);
            return v == PinVerdict::kWrong;
        }
        pinOk = true;
        verified = state;
        if (use) use(c, inner);
        return true;  // the tries are full again
    }, f, &committed);
    if (pinOk && committed) ctx.session.SetVerified(app, verified);
    Wipe(checked);
    return ok;
}

}  // namespace vcard
