// What the host process costs per call: the same entry point called directly in this process
// and through qvx-check's host (its shared-memory channel; the pipe where that cannot be set
// up), in interleaved blocks; both medians and their difference in milliseconds.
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
    // Two hosts: one on the shared-memory channel, one with every call over the pipe.
    HostPort fast(argv[1], argv[2], 30), pipe(argv[1], argv[2], 30);
    pipe.UseSlots(0);
    for (HostPort* port : {&fast, &pipe}) {
        Hello hello;
        std::string error;
        if (!port->Start(&hello, &error) || !hello.loaded) {
            std::fprintf(stderr, "host: %s\n", error.c_str());
            return 3;
        }
    }
    CallRequest req;
    req.entry = FindEntry("PKI_HashData");
    req.args.push_back(CallArg{false, 0, "qvx-check"});
    std::vector<double> direct, viaFast, viaPipe, inHost, inPipeHost;
    // Blocks of ten calls each way, in turn: a drift of the machine's speed (another program,
    // the clock) falls on all three sides alike.
    const int perBlock = argc > 4 && std::atoi(argv[4]) > 0 ? std::atoi(argv[4]) : 100;
    const int blocks = calls / perBlock > 0 ? calls / perBlock : 1;
    std::vector<char> msg(kHashDataMsgCap);
    auto through = [&](HostPort& port, std::vector<double>* times, std::vector<double>* inside) {
        for (int i = 0; i < perBlock; ++i) {
            CallOutcome o = port.Call(req);
            if (o.status != CallOutcome::Status::kReturned || o.result.code != 0) return false;
            times->push_back(o.roundTripMs);
            if (inside) inside->push_back(o.result.callMs);
        }
        return true;
    };
    for (int b = 0; b < blocks; ++b) {
        for (int i = 0; i < perBlock; ++i) {
            LARGE_INTEGER t0, t1;
            std::fill(msg.begin(), msg.end(), 0);
            QueryPerformanceCounter(&t0);
            int32_t rc = hash("qvx-check", msg.data());
            QueryPerformanceCounter(&t1);
            if (rc != 0) return 1;
            direct.push_back(Ms(t0, t1));
        }
        if (!through(fast, &viaFast, &inHost) || !through(pipe, &viaPipe, &inPipeHost)) return 1;
    }
    TimingStats d = ComputeStats(direct), f = ComputeStats(viaFast), p = ComputeStats(viaPipe), h = ComputeStats(inHost), hp = ComputeStats(inPipeHost);
    std::printf("PKI_HashData, %d calls each way, in interleaved blocks of %d; the host's channel: %s\n", blocks * perBlock, perBlock,
                fast.fast() ? "shared memory" : "PIPE (the shared block could not be set up)");
    std::printf("               direct   via shared memory   added     via pipe    added   (goal: added <= 0.030 ms)\n");
    std::printf("  median (ms) %7.4f   %17.4f %7.4f   %10.4f %8.4f\n", d.median, f.median, f.median - d.median, p.median,
                p.median - d.median);
    std::printf("  p95 (ms)    %7.4f   %17.4f %7.4f   %10.4f %8.4f\n", d.p95, f.p95, f.p95 - d.p95, p.p95, p.p95 - d.p95);
    std::printf("  min (ms)    %7.4f   %17.4f %7.4f   %10.4f %8.4f\n", d.min, f.min, f.min - d.min, p.min, p.min - d.min);
    std::printf("  the same call timed inside the host: median %.4f ms (round trip less this: %.4f ms)\n", h.median,
                f.median - h.median);
    std::printf("  and inside the pipe's host:          median %.4f ms (round trip less this: %.4f ms)\n", hp.median,
                p.median - hp.median);
    return 0;
}
