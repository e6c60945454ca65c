// Shrinks the arguments of a call that showed a fault to a small call that still shows it:
// arguments put back to the valid call they were made from where the fault stays, then delta
// debugging (removing chunks, halves first) over each text, then each byte made plain.
#ifndef QUORVEX_CHECK_FUZZ_SHRINK_H
#define QUORVEX_CHECK_FUZZ_SHRINK_H

#include "Protocol.h"

#include <functional>
#include <string>
#include <vector>

namespace qvxcheck::fuzz {

// True when the call with these arguments shows the same fault (verdict and place).
using Reproduces = std::function<bool(const std::vector<CallArg>&)>;

struct ShrinkResult {
    std::vector<CallArg> args;
    int tries = 0;  // calls made
};

// `mutable_[i]` false keeps argument i as it is (codes, PINs). `seed` is the valid call the
// arguments were mutated from (same size as `args`), or empty. A text with `base64[i]` is
// shrunk first as its decoded bytes (every candidate canonical base64, which a strict decoder
// takes), then as a text. At most `maxTries` calls.
ShrinkResult Shrink(const std::vector<CallArg>& args, const std::vector<CallArg>& seed, const std::vector<bool>& mutable_,
                    const std::vector<bool>& base64, const Reproduces& reproduces, int maxTries);

// Delta debugging of one text alone: the smallest text found (1-minimal when the budget allows)
// for which `keeps` holds. `tries` counts the calls of `keeps`.
std::string ShrinkText(const std::string& text, const std::function<bool(const std::string&)>& keeps, int maxTries,
                       int* tries);

}  // namespace qvxcheck::fuzz

#endif
