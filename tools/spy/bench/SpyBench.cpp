// Benchmark (not a test): what the spy adds to a call. PKI_HashData of 16 bytes on the virtual
// card called straight and through the spy (which forwards to a copy of the same card and
// writes a trace line per call), in alternating rounds in one process.
//   qvx-spy-bench DIRECT.dll SPY.dll [rounds] [calls per round]
// prints a row: calls of each, median us straight, through the spy, the difference of the
// medians, the median of the pairs' differences, the goal.
#include <windows.h>

#include <SSCardEntryPoints.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// One call's microseconds.
double Once(SSCardFn_PKI_HashData hash, const LARGE_INTEGER& f) {
    char msg[kHashDataMsgCap];
    msg[0] = 0;
    LARGE_INTEGER a, b;
    QueryPerformanceCounter(&a);
    hash("0123456789ABCDEF", msg);
    QueryPerformanceCounter(&b);
    return 1e6 * static_cast<double>(b.QuadPart - a.QuadPart) / static_cast<double>(f.QuadPart);
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: qvx-spy-bench DIRECT.dll SPY.dll [rounds] [calls per round]\n");
        return 2;
    }
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 15;
    const int calls = argc > 4 ? std::atoi(argv[4]) : 2000;
    HMODULE direct = LoadLibraryA(argv[1]);
    HMODULE spy = LoadLibraryA(argv[2]);
    if (!direct || !spy) {
        std::fprintf(stderr, "cannot load %s\n", direct ? argv[2] : argv[1]);
        return 2;
    }
    auto directHash = reinterpret_cast<SSCardFn_PKI_HashData>(reinterpret_cast<void*>(GetProcAddress(direct, "PKI_HashData")));
    auto spyHash = reinterpret_cast<SSCardFn_PKI_HashData>(reinterpret_cast<void*>(GetProcAddress(spy, "PKI_HashData")));
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    // The first calls load the real library, open the trace and warm both up.
    for (int i = 0; i < 50; ++i) {
        Once(directHash, f);
        Once(spyHash, f);
    }
    // Call by call, alternating, so that the machine's load falls on both alike; medians of
    // every call and of each pair's difference.
    std::vector<double> d, s, added;
    for (int i = 0; i < rounds * calls; ++i) {
        const double a = Once(directHash, f);
        const double b = Once(spyHash, f);
        d.push_back(a);
        s.push_back(b);
        added.push_back(b - a);
    }
    const double addedMedian = Median(added);
    std::printf("| PKI_HashData, 16 bytes | %zu | %.1f | %.1f | %.1f | %.1f | %s |\n", d.size(), Median(d), Median(s),
                Median(s) - Median(d), addedMedian, addedMedian <= 20.0 ? "<= 20 us met" : "<= 20 us missed");
    return 0;
}
