/*
 * Runs each card operation through CardDriver::Run. A call from the thread already inside is
 * refused at once; other calls wait on one mutex. While an operation runs, the thread holding the
 * mutex is recorded. On each call the card image path is found again, and the CardStore is reused
 * or rebuilt for it. Exceptions end as fixed messages.
 */
#include "dll/CardCall.h"

#include "Gbk.h"
#include "api/Reply.h"
#include "store/DefaultPath.h"

#include <cstring>
#include <new>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace vcard {
namespace {

uintptr_t CurrentThread() {
#if defined(_WIN32)
    return GetCurrentThreadId();
#else
    // The address of a thread_local byte tells threads apart and is never 0, the value that means
    // no owner.
    static thread_local char marker;
    return reinterpret_cast<uintptr_t>(&marker);
#endif
}

// A fixed message, written without allocating: what a catch handler may still do when
// memory is exhausted.
int32_t FailFixed(char* msg, size_t capacity, int32_t code, const char* text) noexcept {
    // capacity - 1 leaves room for the terminator; Run has already refused a capacity of 0.
    const size_t n = gbk::PrefixWithin(text, std::strlen(text), capacity - 1);
    std::memcpy(msg, text, n);
    msg[n] = '\0';
    return code;
}

}  // namespace

CardDriver::CardDriver(EnvPinSource::WindowPrompt window) : pins_(std::move(window)) {}

CardDriver::~CardDriver() = default;

int32_t CardDriver::Run(char* msg, size_t capacity, Operation op, void* call) noexcept {
    if (msg == nullptr || capacity == 0) return kErrNullArgument;
    try {
        Reply reply(msg, capacity);
        const uintptr_t me = CurrentThread();
        // Checked before locking: the same thread would otherwise block forever on a mutex it
        // holds itself.
        if (owner_.load() == me)
            return reply.Fail(kErrBusy, "虚拟卡正忙：本线程的上一个调用尚未结束（PIN输入窗口仍打开），请稍后再试");
        std::lock_guard<std::mutex> hold(lock_);
        // Declared after hold, so its destructor clears the owner on every exit, thrown ones
        // included, before the mutex is released.
        struct Owner {
            std::atomic<uintptr_t>& id;
            ~Owner() { id.store(0); }
        } owner{owner_};
        owner_.store(me);
        // The location is looked up on every call, so a changed QUORVEX_CARD_IMAGE takes effect.
        std::string error;
        std::string path = DefaultImagePath(&error);
        if (path.empty())
            return reply.Fail(kErrImageLocation, "找不到存放卡片映像文件的位置（" + MessagePath(error) + "）");
        // The store is rebuilt only when the path differs from the one it was built for.
        if (!store_ || store_->path() != path) store_ = std::make_unique<CardStore>(SystemFileSystem(), path);
        Context ctx{*store_, pins_, session_};
        return op(ctx, call);
    } catch (const std::bad_alloc&) {
        return FailFixed(msg, capacity, kErrInternal, "内存不足");
    } catch (...) {
        return FailFixed(msg, capacity, kErrInternal, "虚拟卡内部错误");
    }
}

}  // namespace vcard
