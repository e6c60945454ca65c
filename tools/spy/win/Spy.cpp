// qvx-spy's SSCardDriver.dll: the 13 exports, made from the entry-point table. Each records its
// arguments, calls the real library's entry point with a guarded message buffer of the entry
// point's capacity, and hands the caller the real library's code and message.
#include <windows.h>

#include <SSCardEntryPoints.h>

#include <type_traits>

#include "Runtime.h"

namespace {

template <class T>
void Record(qvxspy::Call& call, int i, T value) {
    if constexpr (std::is_same_v<T, const char*>) {
        call.Text(i, value);
    } else {
        call.Code(i, static_cast<int32_t>(value));
    }
}

// One forwarded call of entry point `Entry`: arguments recorded, the real function called with
// the same arguments and the spy's buffer in place of `msg`.
template <int Entry, class... Args>
SSCardResult SpyCall(char* msg, Args... args) {
    qvxspy::Call call(Entry);
    int i = 0;
    (Record(call, i++, args), ...);
    FARPROC target = call.Target();
    if (!target) return call.Refuse(msg);
    using Fn = SSCardResult(SSCARD_CALL*)(Args..., char*);
    const SSCardResult code = reinterpret_cast<Fn>(reinterpret_cast<void*>(target))(args..., call.Buffer(msg));
    return call.Finish(code, msg);
}

}  // namespace

SSCARD_DEFINE_EXPORTS(SpyCall)

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    switch (reason) {
    case DLL_PROCESS_ATTACH: qvxspy::OnProcessAttach(instance); break;
    case DLL_THREAD_DETACH: qvxspy::OnThreadDetach(); break;
    case DLL_PROCESS_DETACH: qvxspy::OnProcessDetach(reserved != nullptr); break;
    default: break;
    }
    return TRUE;
}
