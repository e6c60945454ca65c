#include "Host.h"

#include "CallThunk.h"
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

// Tells the runner what happened and ends the host at once: nothing of the driver's state can
// be trusted after this.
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
        WriteAll(EncodeCrash(c));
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
    LARGE_INTEGER f, t0, t1;
    QueryPerformanceFrequency(&f);
    InterlockedExchange(&g_entry, req.entry);
    QueryPerformanceCounter(&t0);
    r.code = CallEntry(fn, args, n, &r.stackDelta);
    QueryPerformanceCounter(&t1);
    InterlockedExchange(&g_entry, -1);
    r.callMs = 1000.0 * static_cast<double>(t1.QuadPart - t0.QuadPart) / static_cast<double>(f.QuadPart);
    r.startMs = 1000.0 * static_cast<double>(t0.QuadPart) / static_cast<double>(f.QuadPart);
    r.endMs = 1000.0 * static_cast<double>(t1.QuadPart) / static_cast<double>(f.QuadPart);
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
    void* fns[kEntryCount] = {};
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

    for (;;) {
        uint8_t len[4];
        if (!ReadAll(len, 4)) return 0;
        uint32_t n = len[0] | len[1] << 8 | len[2] << 16 | static_cast<uint32_t>(len[3]) << 24;
        if (n == 0 || n > kMaxFrame) return 13;
        std::vector<uint8_t> payload(n);
        if (!ReadAll(payload.data(), n)) return 0;
        switch (static_cast<FrameType>(payload[0])) {
        case FrameType::kCall: {
            CallRequest req;
            if (!DecodeCall(payload, &req) || !fns[req.entry] ||
                static_cast<int>(req.args.size()) != Entry(req.entry).argCount - 1)
                return 14;
            if (!WriteAll(EncodeResult(Call(fns[req.entry], req)))) return 15;
            break;
        }
        case FrameType::kBatch: {
            std::vector<CallRequest> calls;
            if (!DecodeBatch(payload, &calls)) return 14;
            for (const CallRequest& c : calls)
                if (!fns[c.entry] || static_cast<int>(c.args.size()) != Entry(c.entry).argCount - 1 || !c.env.empty())
                    return 14;
            static CallThreads* threads = new CallThreads;
            if (!WriteAll(EncodeBatchResult(threads->Run(fns, calls)))) return 15;
            break;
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

}  // namespace qvxcheck
