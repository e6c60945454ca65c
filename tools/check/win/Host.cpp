#include "Host.h"

#include "CallThunk.h"
#include "HostChannel.h"
#include "HostPort.h"
#include "EntryPoints.h"
#include "Guard.h"
#include "Protocol.h"

#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace qvxcheck {
namespace {

HANDLE g_pipe = INVALID_HANDLE_VALUE;
volatile LONG g_entry = -1;
volatile LONG g_crashing = 0;
uintptr_t g_dllBase = 0, g_dllEnd = 0;  // the library's image, for the offset of a crash

size_t PageSize() {
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    return si.dwPageSize;
}

// A text argument placed so that its NUL is the last byte before a no-access page: a library
// that reads past the end of its input faults there, and the fault names the argument.
struct GuardedText {
    uint8_t* base = nullptr;
    size_t pages = 0;  // readable pages; the no-access page follows them
    char* Place(const std::string& text) {
        size_t page = PageSize(), need = text.size() + 1, want = (need + page - 1) / page;
        if (!base || want > pages) {
            if (base) VirtualFree(base, 0, MEM_RELEASE);
            pages = want;
            base = static_cast<uint8_t*>(VirtualAlloc(nullptr, (pages + 1) * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
            if (!base) return nullptr;
            DWORD old;
            VirtualProtect(base + pages * page, page, PAGE_NOACCESS, &old);
        }
        char* at = reinterpret_cast<char*>(base + pages * page - need);
        std::memcpy(at, text.data(), text.size());
        at[text.size()] = '\0';
        return at;
    }
    bool InGuard(uintptr_t addr) const {
        uintptr_t guard = reinterpret_cast<uintptr_t>(base) + pages * PageSize();
        return base && addr >= guard && addr < guard + PageSize();
    }
};
// Per thread: the host may call from several threads at once; a fault is seen on its own thread.
thread_local GuardedText g_texts[kMaxArgs];

bool WriteAll(const std::vector<uint8_t>& frame) {
    size_t done = 0;
    while (done < frame.size()) {
        DWORD n = 0;
        if (!WriteFile(g_pipe, frame.data() + done, static_cast<DWORD>(frame.size() - done), &n, nullptr) || n == 0)
            return false;
        done += n;
    }
    return true;
}

// Reads through a buffer: a request usually arrives in one read.
bool ReadAll(void* out, size_t size) {
    static uint8_t buf[1 << 16];
    static size_t have = 0, at = 0;
    auto* p = static_cast<uint8_t*>(out);
    while (size > 0) {
        if (at == have) {
            DWORD n = 0;
            if (!ReadFile(g_pipe, buf, sizeof buf, &n, nullptr) || n == 0) return false;
            have = n;
            at = 0;
        }
        size_t take = std::min(size, have - at);
        std::memcpy(p, buf + at, take);
        p += take;
        at += take;
        size -= take;
    }
    return true;
}

// The fast channel, once the runner handed it over (HostChannel.h).
void* g_block = nullptr;
uint32_t g_slots = 0;
HANDLE g_request[kChannelMaxSlots] = {};
HANDLE g_reply[kChannelMaxSlots] = {};
thread_local int t_slot = -1;  // the slot this thread serves

// Ends an exchange on slot i with `frame` (a pipe frame: its length word is left out).
void Reply(uint32_t i, const std::vector<uint8_t>& frame) {
    ChannelSlot* s = ChannelSlotAt(g_block, i);
    std::memcpy(s->data, frame.data() + 4, frame.size() - 4);
    s->bytes = static_cast<uint32_t>(frame.size() - 4);
    s->state.store(kSlotResult);
    if (s->runnerSleeps.exchange(0)) SetEvent(g_reply[i]);
}

// Tells the runner what happened and ends the host at once: nothing of the driver's state can
// be trusted after this. The report goes where the runner waits: the slot of the running call
// (this thread's, or any call's when the crash is on another thread), else the pipe.
[[noreturn]] void ReportCrash(uint32_t code, uint64_t address, uintptr_t accessed = 0) {
    if (InterlockedExchange(&g_crashing, 1) == 0) {
        CrashReport c;
        c.entry = g_entry;
        c.exceptionCode = code;
        c.address = address;
        if (address >= g_dllBase && address < g_dllEnd) {
            c.inLibrary = true;
            c.libraryOffset = address - g_dllBase;
        }
        for (int i = 0; code == EXCEPTION_ACCESS_VIOLATION && accessed && i < kMaxArgs; ++i)
            if (g_texts[i].InGuard(accessed)) c.readPastArg = i;
        std::vector<uint8_t> frame = EncodeCrash(c);
        bool told = false;
        if (g_block) {
            if (t_slot >= 0 && ChannelSlotAt(g_block, t_slot)->state.load() == kSlotCalling) {
                Reply(t_slot, frame);
                told = true;
            }
            for (uint32_t i = 0; !told && i < g_slots; ++i) {
                if (ChannelSlotAt(g_block, i)->state.load() == kSlotCalling) {
                    Reply(i, frame);
                    told = true;
                }
            }
        }
        if (!told) WriteAll(frame);
    }
    TerminateProcess(GetCurrentProcess(), code);
    for (;;) Sleep(INFINITE);
}

LONG WINAPI CrashFilter(EXCEPTION_POINTERS* info) {
    const EXCEPTION_RECORD* e = info->ExceptionRecord;
    ReportCrash(e->ExceptionCode, reinterpret_cast<uint64_t>(e->ExceptionAddress),
                e->NumberParameters >= 2 ? static_cast<uintptr_t>(e->ExceptionInformation[1]) : 0);
}

// A stack overflow leaves the unhandled-exception filter too little stack; a vectored handler
// sees it first and reports it from what little is left.
LONG WINAPI FirstChance(EXCEPTION_POINTERS* info) {
    if (info->ExceptionRecord->ExceptionCode == EXCEPTION_STACK_OVERFLOW) ReportCrash(EXCEPTION_STACK_OVERFLOW, 0);
    return EXCEPTION_CONTINUE_SEARCH;
}

void OnAbort(int) { ReportCrash(0x40000015, 0); }

struct GuardedBuffer {
    uint8_t* base = nullptr;
    uint8_t* region = nullptr;  // guard, buffer, guard; the no-access page follows
    size_t total = 0;
    GuardedBuffer(size_t cap) {
        SYSTEM_INFO si;
        GetSystemInfo(&si);
        size_t page = si.dwPageSize;
        size_t used = cap + 2 * kGuardSize;
        size_t pages = (used + page - 1) / page;
        total = (pages + 1) * page;
        base = static_cast<uint8_t*>(VirtualAlloc(nullptr, total, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        if (!base) return;
        DWORD old;
        VirtualProtect(base + pages * page, page, PAGE_NOACCESS, &old);
        region = base + pages * page - used;
        PrepareRegion(region, cap);
    }
    ~GuardedBuffer() {
        if (base) VirtualFree(base, 0, MEM_RELEASE);
    }
};

struct EnvSave {
    std::string name;
    bool had = false;
    std::string value;
};

CallResult Call(void* fn, const CallRequest& req) {
    const EntryPoint& e = Entry(req.entry);
    CallResult r;
    // One guarded buffer per capacity and thread, kept for the thread's life and prepared anew
    // for each call.
    thread_local std::map<size_t, std::unique_ptr<GuardedBuffer>> buffers;
    std::unique_ptr<GuardedBuffer>& slot = buffers[e.msgCap];
    if (!slot) slot = std::make_unique<GuardedBuffer>(e.msgCap);
    GuardedBuffer& buf = *slot;
    if (!buf.region) {
        r.code = -1;
        return r;
    }
    PrepareRegion(buf.region, e.msgCap);
    std::vector<EnvSave> saved;
    for (const auto& kv : req.env) {
        EnvSave s;
        s.name = kv.first;
        char tmp[4096];
        DWORD n = GetEnvironmentVariableA(kv.first.c_str(), tmp, sizeof tmp);
        s.had = n > 0 && n < sizeof tmp;
        if (s.had) s.value.assign(tmp, n);
        saved.push_back(s);
        SetEnvironmentVariableA(kv.first.c_str(), kv.second.c_str());
    }
    // Each text in a guarded buffer of its own, ending with its NUL at a no-access page.
    uintptr_t args[kMaxArgs] = {};
    int n = 0;
    for (const CallArg& a : req.args) {
        if (a.isInt) {
            args[n++] = static_cast<uintptr_t>(static_cast<intptr_t>(a.value));
        } else {
            char* at = g_texts[n].Place(a.text);
            if (!at) {
                r.code = -1;
                return r;
            }
            args[n++] = reinterpret_cast<uintptr_t>(at);
        }
    }
    args[n++] = reinterpret_cast<uintptr_t>(buf.region + kGuardSize);
    InterlockedExchange(&g_entry, req.entry);
    r.startMs = ChannelNowMs();
    r.code = CallEntry(fn, args, n, &r.stackDelta);
    r.endMs = ChannelNowMs();
    InterlockedExchange(&g_entry, -1);
    r.callMs = r.endMs - r.startMs;
    for (const EnvSave& s : saved) SetEnvironmentVariableA(s.name.c_str(), s.had ? s.value.c_str() : nullptr);
    r.region.assign(buf.region, buf.region + e.msgCap + 2 * kGuardSize);
    return r;
}

HostStats Stats() {
    HostStats s;
    PROCESS_MEMORY_COUNTERS_EX pmc;
    std::memset(&pmc, 0, sizeof pmc);
    pmc.cb = sizeof pmc;
    if (GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&pmc), sizeof pmc)) {
        s.privateBytes = pmc.PrivateUsage;
        s.workingSet = pmc.WorkingSetSize;
    }
    DWORD handles = 0;
    if (GetProcessHandleCount(GetCurrentProcess(), &handles)) s.handles = handles;
    return s;
}

// --threads: a batch's calls at once, each from a thread of its own. The threads stay for the
// host's life (a driver sees the same threads call again), each with its own guarded buffers,
// and start their calls together. Never destroyed: the process ends them.
class CallThreads {
public:
    std::vector<CallResult> Run(void* const* fns, const std::vector<CallRequest>& calls) {
        std::unique_lock<std::mutex> hold(m_);
        while (started_ < calls.size()) {
            size_t i = started_++;
            std::thread([this, i] { Work(i); }).detach();
        }
        fns_ = fns;
        calls_ = &calls;
        results_.assign(calls.size(), CallResult{});
        pending_ = calls.size();
        arrived_ = 0;
        ++generation_;
        wake_.notify_all();
        done_.wait(hold, [&] { return pending_ == 0; });
        return results_;
    }

private:
    void Work(size_t i) {
        ULONG stackReserve = 64 * 1024;
        SetThreadStackGuarantee(&stackReserve);
        unsigned seen = 0;
        for (;;) {
            const CallRequest* req = nullptr;
            size_t n = 0;
            {
                std::unique_lock<std::mutex> hold(m_);
                wake_.wait(hold, [&] { return generation_ != seen; });
                seen = generation_;
                if (i >= calls_->size()) continue;
                req = &(*calls_)[i];
                n = calls_->size();
            }
            arrived_.fetch_add(1);
            while (arrived_.load() < n) SwitchToThread();
            CallResult r = Call(fns_[req->entry], *req);
            std::lock_guard<std::mutex> hold(m_);
            results_[i] = std::move(r);
            if (--pending_ == 0) done_.notify_one();
        }
    }

    std::mutex m_;
    std::condition_variable wake_, done_;
    size_t started_ = 0, pending_ = 0;
    unsigned generation_ = 0;
    std::atomic<size_t> arrived_{0};
    void* const* fns_ = nullptr;
    const std::vector<CallRequest>* calls_ = nullptr;
    std::vector<CallResult> results_;
};

void* g_fns[kEntryCount] = {};

// A call or a batch, from the pipe or a slot: the reply frame, or empty for a request that is
// not one (the host ends: the runner broke the protocol).
std::vector<uint8_t> Dispatch(const std::vector<uint8_t>& payload) {
    switch (static_cast<FrameType>(payload.empty() ? 0 : payload[0])) {
    case FrameType::kCall: {
        CallRequest req;
        if (!DecodeCall(payload, &req) || !g_fns[req.entry] ||
            static_cast<int>(req.args.size()) != Entry(req.entry).argCount - 1)
            return {};
        return EncodeResult(Call(g_fns[req.entry], req));
    }
    case FrameType::kBatch: {
        std::vector<CallRequest> calls;
        if (!DecodeBatch(payload, &calls)) return {};
        for (const CallRequest& c : calls)
            if (!g_fns[c.entry] || static_cast<int>(c.args.size()) != Entry(c.entry).argCount - 1 || !c.env.empty())
                return {};
        static CallThreads* threads = new CallThreads;
        return EncodeBatchResult(threads->Run(g_fns, calls));
    }
    default:
        return {};
    }
}

// Serves slot i for the host's life: spins a little after each reply, then sleeps.
[[noreturn]] void ServeSlot(uint32_t i) {
    t_slot = static_cast<int>(i);
    ChannelSlot* s = ChannelSlotAt(g_block, i);
    std::vector<uint8_t> payload;
    for (;;) {
        double until = ChannelNowMs() + kHostSpinMs;
        unsigned spins = 0;
        while (s->state.load() != kSlotRequest) {
            if ((++spins & 63) != 0) {
                YieldProcessor();
                continue;
            }
            if (spins > 1024) SwitchToThread();  // a busy machine: let the runner have the core
            if (ChannelNowMs() < until) continue;
            s->hostSleeps.store(1);
            if (s->state.load() == kSlotRequest) {
                s->hostSleeps.store(0);
                break;
            }
            WaitForSingleObject(g_request[i], INFINITE);
        }
        s->hostSleeps.store(0);
        s->state.store(kSlotCalling);
        uint32_t n = s->bytes;
        if (n == 0 || n > sizeof s->data) ExitProcess(14);
        payload.assign(s->data, s->data + n);
        std::vector<uint8_t> reply = Dispatch(payload);
        if (reply.empty() || reply.size() - 4 > sizeof s->data) ExitProcess(14);
        Reply(i, reply);
    }
}

// The pipe: calls (when no channel, or too large for a slot), the channel's setup, statistics,
// the end. Returns the host's exit code.
int PipeLoop() {
    for (;;) {
        uint8_t len[4];
        if (!ReadAll(len, 4)) return 0;
        uint32_t n = len[0] | len[1] << 8 | len[2] << 16 | static_cast<uint32_t>(len[3]) << 24;
        if (n == 0 || n > kMaxFrame) return 13;
        std::vector<uint8_t> payload(n);
        if (!ReadAll(payload.data(), n)) return 0;
        switch (static_cast<FrameType>(payload[0])) {
        case FrameType::kCall:
        case FrameType::kBatch: {
            std::vector<uint8_t> reply = Dispatch(payload);
            if (reply.empty()) return 14;
            if (!WriteAll(reply)) return 15;
            break;
        }
        case FrameType::kChannel: {
            ChannelSetup c;
            void* block = nullptr;
            if (!g_block && DecodeChannel(payload, &c) && c.slots <= kChannelMaxSlots)
                block = MapViewOfFile(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(c.mapping)), FILE_MAP_ALL_ACCESS, 0,
                                      0, ChannelBytes(c.slots));
            const auto* head = static_cast<const ChannelHeader*>(block);
            bool ok = head && head->magic == kChannelMagic && head->version == kChannelVersion && head->slots == c.slots;
            if (!ok) {
                if (block) UnmapViewOfFile(block);
                if (!WriteAll(EncodeChannelReady(false))) return 15;
                break;
            }
            for (uint32_t i = 0; i < c.slots; ++i) {
                g_request[i] = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(c.requestEvents[i]));
                g_reply[i] = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(c.replyEvents[i]));
            }
            g_slots = c.slots;
            g_block = block;
            if (!WriteAll(EncodeChannelReady(true))) return 15;
            // This thread (the one that loaded the library) serves slot 0 from now on, so a run
            // of one call at a time calls from it as before; the pipe gets a thread of its own,
            // and each further slot one too.
            for (uint32_t i = 1; i < g_slots; ++i) std::thread([i] { ServeSlot(i); }).detach();
            std::thread([] { ExitProcess(static_cast<UINT>(PipeLoop())); }).detach();
            ServeSlot(0);
        }
        case FrameType::kStats:
            if (!WriteAll(EncodeStats(Stats()))) return 15;
            break;
        case FrameType::kQuit:
            return 0;
        default:
            return 14;
        }
    }
}

}  // namespace

int HostMain(const std::string& pipeName, const std::string& dllPath) {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    // No identity of ours for the server to borrow; and the server must be the runner whose
    // process id the name carries.
    g_pipe = CreateFileA(pipeName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         SECURITY_SQOS_PRESENT | SECURITY_ANONYMOUS, nullptr);
    if (g_pipe == INVALID_HANDLE_VALUE) return 10;
    ULONG server = 0;
    DWORD runner = HostPipeServerId(pipeName);
    if (!runner || !GetNamedPipeServerProcessId(g_pipe, &server) || server != runner) return 16;
    SetUnhandledExceptionFilter(CrashFilter);
    AddVectoredExceptionHandler(1, FirstChance);
    std::signal(SIGABRT, OnAbort);
    ULONG stackReserve = 64 * 1024;
    SetThreadStackGuarantee(&stackReserve);

    Hello hello;
    HMODULE dll = LoadLibraryExA(dllPath.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    void** fns = g_fns;
    if (!dll) {
        hello.loadError = GetLastError();
        char text[512] = {};
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, hello.loadError, 0, text,
                       sizeof text, nullptr);
        hello.loadErrorText = text;
        while (!hello.loadErrorText.empty() && (hello.loadErrorText.back() == '\n' || hello.loadErrorText.back() == '\r'))
            hello.loadErrorText.pop_back();
        WriteAll(EncodeHello(hello));
        return 11;
    }
    hello.loaded = true;
    g_dllBase = reinterpret_cast<uintptr_t>(dll);
    MODULEINFO mi = {};
    if (GetModuleInformation(GetCurrentProcess(), dll, &mi, sizeof mi)) g_dllEnd = g_dllBase + mi.SizeOfImage;
    for (int i = 0; i < kEntryCount; ++i) {
        const EntryPoint& e = Entry(i);
        if (FARPROC p = GetProcAddress(dll, e.name)) {
            fns[i] = reinterpret_cast<void*>(p);
            hello.forms[i] = ExportForm::kPlain;
            continue;
        }
        // The stdcall decorations: MSVC's _Name@N and MinGW's Name@N, with our argument size
        // and, failing that, any size (so a wrong @N is reported, not missed).
        std::string tries[] = {std::string("_") + e.name + "@" + std::to_string(e.StdcallBytes()),
                               std::string(e.name) + "@" + std::to_string(e.StdcallBytes())};
        for (const std::string& t : tries) {
            if (FARPROC p = GetProcAddress(dll, t.c_str())) {
                fns[i] = reinterpret_cast<void*>(p);
                hello.forms[i] = ExportForm::kDecorated;
                hello.decoratedNames[i] = t;
                break;
            }
        }
        for (int bytes = 0; !fns[i] && bytes <= 64; bytes += 4) {
            for (const char* prefix : {"_", ""}) {
                std::string t = std::string(prefix) + e.name + "@" + std::to_string(bytes);
                if (FARPROC p = GetProcAddress(dll, t.c_str())) {
                    fns[i] = reinterpret_cast<void*>(p);
                    hello.forms[i] = ExportForm::kDecorated;
                    hello.decoratedNames[i] = t;
                    break;
                }
            }
        }
    }
    if (!WriteAll(EncodeHello(hello))) return 12;
    return PipeLoop();
}

}  // namespace qvxcheck
