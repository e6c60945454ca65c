// What the host process costs per call: the same entry point called directly in this process
// and through qvx-check's host over the pipe, in interleaved blocks; medians in milliseconds.
// Usage: qvx-check-bench QVX-CHECK.EXE DRIVER.DLL [CALLS]
#include "HostPort.h"
#include "EntryPoints.h"
#include "Guard.h"
#include "Result.h"

#include <SSCardDriver.h>

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace qvxcheck;

namespace {

double Ms(LARGE_INTEGER a, LARGE_INTEGER b) {
    static LARGE_INTEGER f = [] {
        LARGE_INTEGER x;
        QueryPerformanceFrequency(&x);
        return x;
    }();
    return 1000.0 * static_cast<double>(b.QuadPart - a.QuadPart) / static_cast<double>(f.QuadPart);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: qvx-check-bench QVX-CHECK.EXE DRIVER.DLL [CALLS]\n");
        return 2;
    }
    int calls = argc > 3 ? std::atoi(argv[3]) : 2000;
    HMODULE dll = LoadLibraryA(argv[2]);
    auto hash = dll ? reinterpret_cast<int32_t(__stdcall*)(const char*, char*)>(
                          reinterpret_cast<void*>(GetProcAddress(dll, "PKI_HashData")))
                    : nullptr;
    if (!hash) {
        std::fprintf(stderr, "cannot load %s or find PKI_HashData\n", argv[2]);
        return 3;
    }
    HostPort port(argv[1], argv[2], 30);
    Hello hello;
    std::string error;
    if (!port.Start(&hello, &error) || !hello.loaded) {
        std::fprintf(stderr, "host: %s\n", error.c_str());
        return 3;
    }
    CallRequest req;
    req.entry = FindEntry("PKI_HashData");
    req.args.push_back(CallArg{false, 0, "qvx-check"});
    std::vector<double> direct, roundTrip, inHost;
    const int blocks = 10;
    std::vector<char> msg(kHashDataMsgCap);
    for (int b = 0; b < blocks; ++b) {
        for (int i = 0; i < calls / blocks; ++i) {
            LARGE_INTEGER t0, t1;
            std::fill(msg.begin(), msg.end(), 0);
            QueryPerformanceCounter(&t0);
            int32_t rc = hash("qvx-check", msg.data());
            QueryPerformanceCounter(&t1);
            if (rc != 0) return 1;
            direct.push_back(Ms(t0, t1));
        }
        for (int i = 0; i < calls / blocks; ++i) {
            CallOutcome o = port.Call(req);
            if (o.status != CallOutcome::Status::kReturned || o.result.code != 0) return 1;
            roundTrip.push_back(o.roundTripMs);
            inHost.push_back(o.result.callMs);
        }
    }
    TimingStats d = ComputeStats(direct), r = ComputeStats(roundTrip), h = ComputeStats(inHost);
    std::printf("PKI_HashData, %d calls each, medians (p95) in ms\n", calls);
    std::printf("  direct call in process       %.4f (%.4f)\n", d.median, d.p95);
    std::printf("  through the host, round trip %.4f (%.4f)\n", r.median, r.p95);
    std::printf("  the same call inside the host %.4f (%.4f)\n", h.median, h.p95);
    std::printf("  added by the host            %.4f (goal <= 0.2)\n", r.median - d.median);
    return 0;
}
