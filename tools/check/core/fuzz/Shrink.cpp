/*
 * Shrinks a failing call's arguments while `reproduces` still holds, with one budget of tries
 * shared by every step. Shrink first puts each changed mutable argument back to its seed value
 * where the fault stays. It then hands each mutable text, longest first, to ShrinkText. A base64
 * text is shrunk first as its decoded bytes, re-encoded on every try, and then as plain text.
 * ShrinkText tries the empty text, then removes chunks at finer and finer sizes, then turns bytes
 * into 'A'.
 */
#include "Shrink.h"

#include "Mutate.h"

#include <algorithm>

namespace qvxcheck::fuzz {

std::string ShrinkText(const std::string& text, const std::function<bool(const std::string&)>& keeps, int maxTries,
                       int* tries) {
    std::string cur = text;
    // Every call of `keeps` goes through here, so the shared counter stops all work once
    // `maxTries` is reached, even in the middle of a pass.
    auto attempt = [&](const std::string& candidate) {
        if (*tries >= maxTries) return false;
        ++*tries;
        return keeps(candidate);
    };
    // The empty text is tried first; if it keeps the fault, nothing else is tried.
    if (!cur.empty() && attempt("")) return "";
    size_t n = 2;
    while (cur.size() >= 2 && *tries < maxTries) {
        // Chunk size rounds up, so the last chunk can be shorter: for size 5 and n 2 the chunk is
        // 3, and the candidates drop [0,3) and then [3,5).
        size_t chunk = (cur.size() + n - 1) / n;
        bool reduced = false;
        for (size_t start = 0; start < cur.size() && *tries < maxTries; start += chunk) {
            std::string candidate = cur.substr(0, start) + cur.substr(std::min(cur.size(), start + chunk));
            if (attempt(candidate)) {
                cur = candidate;
                // After a removal the text is cut again at one step coarser, but never coarser
                // than halves.
                n = std::max<size_t>(n - 1, 2);
                reduced = true;
                break;
            }
        }
        if (reduced) continue;
        // No single character could be removed, so the text is 1-minimal for removals.
        if (chunk == 1) break;
        // Granularity doubles, capped at one character per chunk.
        n = std::min(cur.size(), n * 2);
    }
    // Plain bytes where they do not matter: a reader sees which ones do.
    for (size_t i = 0; i < cur.size() && *tries < maxTries; ++i) {
        if (cur[i] == 'A') continue;
        std::string candidate = cur;
        candidate[i] = 'A';
        if (attempt(candidate)) cur = candidate;
    }
    return cur;
}

ShrinkResult Shrink(const std::vector<CallArg>& args, const std::vector<CallArg>& seed, const std::vector<bool>& mutable_,
                    const std::vector<bool>& base64, const Reproduces& reproduces, int maxTries) {
    ShrinkResult r;
    r.args = args;
    // Back to the valid arguments where the fault does not need the change.
    if (seed.size() == args.size()) {
        for (size_t i = 0; i < args.size() && r.tries < maxTries; ++i) {
            if (!mutable_[i]) continue;
            const CallArg& s = seed[i];
            // An argument already equal to its seed value is skipped and costs no try.
            if (s.isInt == r.args[i].isInt && s.value == r.args[i].value && s.text == r.args[i].text) continue;
            std::vector<CallArg> candidate = r.args;
            candidate[i] = s;
            // `reproduces` is called directly here, so the try is counted by hand.
            ++r.tries;
            if (reproduces(candidate)) r.args = candidate;
        }
    }
    // The texts, the longest first: it has the most to lose.
    std::vector<size_t> order;
    for (size_t i = 0; i < r.args.size(); ++i)
        if (mutable_[i] && !r.args[i].isInt) order.push_back(i);
    // Stable sort, so texts of equal length keep their argument order.
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return r.args[a].text.size() > r.args[b].text.size(); });
    for (size_t i : order) {
        // A `base64` vector shorter than `args` leaves the rest treated as plain text.
        if (i < base64.size() && base64[i]) {
            std::vector<uint8_t> d = LenientBase64Decode(r.args[i].text);
            // Only a text that is the canonical encoding of its own decode is shrunk as bytes;
            // otherwise re-encoding the decoded bytes would change it.
            if (Base64EncodeBytes(d) == r.args[i].text) {
                std::string decoded(d.begin(), d.end());
                std::string kept = ShrinkText(decoded,
                                              [&](const std::string& t) {
                                                  std::vector<CallArg> candidate = r.args;
                                                  candidate[i].text = Base64EncodeBytes(std::vector<uint8_t>(t.begin(), t.end()));
                                                  return reproduces(candidate);
                                              },
                                              maxTries, &r.tries);
                // The shrunk bytes are stored re-encoded, so the plain-text pass below starts from
                // canonical base64.
                r.args[i].text = Base64EncodeBytes(std::vector<uint8_t>(kept.begin(), kept.end()));
            }
        }
        // Every text, the re-encoded base64 ones included, also gets a plain-text pass; the
        // candidate copies `r.args` as earlier arguments have already been shrunk.
        r.args[i].text = ShrinkText(r.args[i].text,
                                    [&](const std::string& t) {
                                        std::vector<CallArg> candidate = r.args;
                                        candidate[i].text = t;
                                        return reproduces(candidate);
                                    },
                                    maxTries, &r.tries);
    }
    return r;
}

}  // namespace qvxcheck::fuzz
