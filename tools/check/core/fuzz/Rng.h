// The fuzzer's random numbers: SplitMix64, the same sequence on every build and platform for a
// seed (std::uniform_int_distribution is not: its algorithm is the library's choice).
#ifndef QUORVEX_CHECK_FUZZ_RNG_H
#define QUORVEX_CHECK_FUZZ_RNG_H

#include <cstddef>
#include <cstdint>

namespace qvxcheck::fuzz {

class Rng {
public:
    explicit Rng(uint64_t seed) : state_(seed) {}
    // The generator of call `index` of a run with `seed`: each call's choices depend on the seed
    // and its index alone, so one call that differs does not shift every call after it.
    static Rng ForCall(uint64_t seed, uint64_t index) {
        Rng r(seed ^ (index * 0xD1B54A32D192ED03ull));
        r.Next();
        return r;
    }
    uint64_t Next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [0, n); 0 for n == 0.
    size_t Below(size_t n) { return n ? static_cast<size_t>(Next() % n) : 0; }
    // Uniform in [lo, hi].
    size_t Between(size_t lo, size_t hi) { return lo + Below(hi - lo + 1); }
    bool OneIn(size_t n) { return Below(n) == 0; }
    uint8_t Byte() { return static_cast<uint8_t>(Next()); }
    template <typename T, size_t N>
    const T& Pick(const T (&items)[N]) { return items[Below(N)]; }

private:
    uint64_t state_;
};

}  // namespace qvxcheck::fuzz

#endif
