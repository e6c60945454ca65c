// The call wrapper of every SSCardDriver.dll built on the virtual card (the card's own and the
// test drivers with one fault each): each entry point is one call into the card's operation
// of the same row of driver/SSCardEntryPoints.h, under one process-wide lock, with no
// exception ever leaving it. A PIN prompt runs a message loop inside a call, so a host's timer
// or second window may call in again on the same thread: that call is refused as busy instead
// of waiting on a lock its own thread holds.
//
// A driver DLL on the card defines its 13 exports with one line,
//     template <int Entry, class... Args> SSCardResult Call(char* msg, Args... args) noexcept {
//         return vcard::CallCard<Entry>(TheDriver(), msg, args...);
//     }
//     SSCARD_DEFINE_EXPORTS(Call)
// and adds whatever it does around CallCard for one entry point or for all.
#ifndef QUORVEX_VCARD_DLL_CARDCALL_H
#define QUORVEX_VCARD_DLL_CARDCALL_H

#include "api/Codes.h"
#include "api/EntryOperations.h"
#include "dll/EnvPinSource.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

namespace vcard {

// What lives from the library's load to its unload: the session's verified PINs above all.
class CardDriver {
public:
    // `window` is how the holder is asked for a PIN when QUORVEX_CARD_PROMPT says window;
    // empty for none.
    explicit CardDriver(EnvPinSource::WindowPrompt window);
    ~CardDriver();

    using Operation = int32_t (*)(Context& ctx, void* call);
    // Runs op on the card: the message buffer checked, the card image found, the lock taken.
    // Any exception becomes kErrInternal with a message; none leaves.
    int32_t Run(char* msg, size_t capacity, Operation op, void* call) noexcept;

    template <class Op>
    int32_t Run(char* msg, size_t capacity, Op& op) noexcept {
        return Run(msg, capacity, [](Context& ctx, void* call) { return (*static_cast<Op*>(call))(ctx); }, &op);
    }

private:
    std::mutex lock_;
    std::atomic<uintptr_t> owner_{0};  // the thread inside a call, 0 for none
    EnvPinSource pins_;
    Session session_;
    std::unique_ptr<CardStore> store_;
};

// One entry point on the card: its operation with the caller's arguments and message buffer.
template <int Entry, class... Args>
SSCardResult CallCard(CardDriver& driver, char* msg, Args... args) noexcept {
    auto op = [&](Context& ctx) { return CardOperation<Entry>::fn(ctx, args..., msg); };
    return driver.Run(msg, kSSCardEntries[Entry].msgCap, op);
}

}  // namespace vcard

#endif
