// An application of our own in front of the spy, for the spy's tests under Wine (spy_runs.py):
// it loads an SSCardDriver.dll by path and calls it as a row needs.
//   spy_caller threads DLL OUT      4 threads x 250 PKI_HashData calls; OUT: "thread call code message" a line
//   spy_caller crash DLL            three hashes, then a sign (the real library crashes in it)
//   spy_caller overrun DLL          a hash into a buffer with sentinels behind it; exit 0 if they are intact
//   spy_caller calls DLL            a few calls of every kind that needs no card; prints "entry code message"
//   spy_caller bench DLL N          N PKI_HashData calls; prints the median and minimum microseconds of 9 rounds
#include <windows.h>

#include <SSCardEntryPoints.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

HMODULE g_dll = nullptr;

template <class Fn>
Fn Get(const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(g_dll, name)));
}

enum { kThreads = 4, kCallsPerThread = 250 };

struct ThreadWork {
    int thread = 0;
    std::vector<std::string> lines;
};

DWORD WINAPI HashThread(LPVOID p) {
    auto* w = static_cast<ThreadWork*>(p);
    auto hash = Get<SSCardFn_PKI_HashData>("PKI_HashData");
    for (int i = 0; i < kCallsPerThread; ++i) {
        char data[64];
        std::snprintf(data, sizeof data, "thread %d call %d", w->thread, i);
        char msg[kHashDataMsgCap] = {};
        const SSCardResult rc = hash(data, msg);
        w->lines.push_back(std::to_string(w->thread) + " " + std::to_string(i) + " " + std::to_string(rc) + " " + msg);
    }
    return 0;
}

int Threads(const char* out) {
    ThreadWork work[kThreads];
    HANDLE threads[kThreads];
    for (int t = 0; t < kThreads; ++t) {
        work[t].thread = t;
        threads[t] = CreateThread(nullptr, 0, HashThread, &work[t], 0, nullptr);
    }
    WaitForMultipleObjects(kThreads, threads, TRUE, INFINITE);
    FILE* f = std::fopen(out, "wb");
    if (!f) return 2;
    for (const ThreadWork& w : work)
        for (const std::string& l : w.lines) std::fprintf(f, "%s\n", l.c_str());
    std::fclose(f);
    return 0;
}

// The process ends at once with the exception's code, as a crashed application does, instead
// of waiting in Wine's debugger.
LONG WINAPI DieAtOnce(EXCEPTION_POINTERS* info) {
    TerminateProcess(GetCurrentProcess(), info->ExceptionRecord->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

int Crash() {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    SetUnhandledExceptionFilter(DieAtOnce);
    auto hash = Get<SSCardFn_PKI_HashData>("PKI_HashData");
    auto sign = Get<SSCardFn_PKI_SignData>("PKI_SignData");
    for (int i = 1; i <= 3; ++i) {
        char data[32];
        std::snprintf(data, sizeof data, "before %d", i);
        char msg[kHashDataMsgCap] = {};
        std::printf("hash %d: %d\n", i, hash(data, msg));
        std::fflush(stdout);
    }
    char msg[kSignDataMsgCap] = {};
    const SSCardResult rc = sign(kCertSsSign, "the call that crashes", msg);
    std::printf("sign returned %d\n", rc);  // not reached with a library that crashes
    return 3;
}

int Overrun() {
    auto hash = Get<SSCardFn_PKI_HashData>("PKI_HashData");
    enum { kSentinel = 256 };
    std::vector<unsigned char> buf(kHashDataMsgCap + kSentinel, 0);
    std::memset(buf.data() + kHashDataMsgCap, 0x5A, kSentinel);
    const SSCardResult rc = hash("abc", reinterpret_cast<char*>(buf.data()));
    size_t changed = 0;
    for (size_t i = 0; i < kSentinel; ++i) changed += buf[kHashDataMsgCap + i] != 0x5A;
    std::printf("code %d, message %.80s, %zu sentinel bytes changed\n", rc, reinterpret_cast<char*>(buf.data()), changed);
    return changed == 0 ? 0 : 1;
}

int Calls() {
    auto cert = Get<SSCardFn_PKI_GetCert>("PKI_GetCert");
    auto hash = Get<SSCardFn_PKI_HashData>("PKI_HashData");
    auto verify = Get<SSCardFn_PKI_VerifySign>("PKI_VerifySign");
    auto pubkey = Get<SSCardFn_PKI_GetPublicKey>("PKI_GetPublicKey");
    char msg[kDataEncryptionMsgCap] = {};
    std::printf("PKI_GetCert %d %s\n", cert(kCertSsSign, msg), msg);
    std::memset(msg, 0, sizeof msg);
    std::printf("PKI_HashData %d %s\n", hash("abc", msg), msg);
    std::memset(msg, 0, sizeof msg);
    std::printf("PKI_VerifySign %d %s\n", verify("not a certificate", "abc", "not a signature", msg), msg);
    std::memset(msg, 0, sizeof msg);
    std::printf("PKI_GetPublicKey %d %s\n", pubkey("999999", kPublicKeyCurrent, msg), msg);
    return 0;
}

int Bench(int n) {
    auto hash = Get<SSCardFn_PKI_HashData>("PKI_HashData");
    LARGE_INTEGER f, a, b;
    QueryPerformanceFrequency(&f);
    std::vector<double> rounds;
    char msg[kHashDataMsgCap];
    for (int r = 0; r < 9; ++r) {
        QueryPerformanceCounter(&a);
        for (int i = 0; i < n; ++i) {
            msg[0] = 0;
            hash("0123456789ABCDEF", msg);
        }
        QueryPerformanceCounter(&b);
        rounds.push_back(1e6 * static_cast<double>(b.QuadPart - a.QuadPart) / static_cast<double>(f.QuadPart) / n);
    }
    std::sort(rounds.begin(), rounds.end());
    std::printf("median %.2f us min %.2f us\n", rounds[rounds.size() / 2], rounds.front());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: spy_caller threads|crash|overrun|calls|bench DLL [...]\n");
        return 2;
    }
    g_dll = LoadLibraryA(argv[2]);
    if (!g_dll) {
        std::fprintf(stderr, "cannot load %s: error %lu\n", argv[2], GetLastError());
        return 2;
    }
    const std::string mode = argv[1];
    if (mode == "threads" && argc == 4) return Threads(argv[3]);
    if (mode == "crash") return Crash();
    if (mode == "overrun") return Overrun();
    if (mode == "calls") return Calls();
    if (mode == "bench" && argc == 4) return Bench(std::atoi(argv[3]));
    std::fprintf(stderr, "unknown mode %s\n", argv[1]);
    return 2;
}
