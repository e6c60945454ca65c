// A check that stops the fuzzer with a finding: the message goes to stderr and the process
// aborts, so libFuzzer keeps the input as a crash.
#ifndef QUORVEX_FUZZ_FUZZCHECK_H
#define QUORVEX_FUZZ_FUZZCHECK_H

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(cond, ...)                                                        \
    do {                                                                             \
        if (!(cond)) {                                                               \
            std::fprintf(stderr, "%s:%d: check failed: %s: ", __FILE__, __LINE__, #cond); \
            std::fprintf(stderr, __VA_ARGS__);                                       \
            std::fprintf(stderr, "\n");                                              \
            std::abort();                                                            \
        }                                                                            \
    } while (0)

#endif
