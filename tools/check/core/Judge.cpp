/*
 * Judges one returned call against its case. Faults in the message buffer's guards and NUL, and in
 * the stack delta, are collected first; any of them fails the call at once, with all of them
 * joined. A region of the wrong size is an error instead. The return code is then matched against
 * the case's expectation. Only a code-0 answer goes on to RunChecks, which runs the entry point's
 * result shape before the case's own checks and stops at the first reason. Message text quoted in
 * a reason passes through Mask first.
 */
#include "Judge.h"

#include "EntryPoints.h"
#include "Guard.h"

namespace qvxcheck {
namespace {

// Picks the word by count: Plural(1, "byte", "bytes") gives "1 byte", and Plural(3, ...) gives "3
// bytes".
std::string Plural(size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The stack pointer after the call (i686 only): a callee that does not remove its arguments
// was built with the C calling convention.
std::string StackFault(const EntryPoint& e, int32_t delta) {
    // A positive delta means the callee left arguments on the stack. A negative delta means it
    // popped too many. Zero gives "", which Call reads as no stack fault.
    if (delta > 0)
        return "the stack pointer is " + std::to_string(delta) + " bytes off after the call: " + e.name +
               " does not remove its " + std::to_string(e.StdcallBytes()) +
               " argument bytes (built with the C calling convention instead of stdcall?)";
    if (delta < 0)
        return "the stack pointer is " + std::to_string(-delta) + " bytes off after the call: " + e.name +
               " removes more than its " + std::to_string(e.StdcallBytes()) + " argument bytes";
    return "";
}

}  // namespace

std::string Judge::Mask(std::string text) const {
    // A wrong value made from a PIN would give the PIN away too.
    for (const auto& p : pins_) {
        // Each PIN is blanked together with the wrong value made from it.
        for (const std::string& secret : {p.second, WrongValue(p.second)}) {
            // Secrets shorter than two characters are skipped, since blanking a single character
            // would hide every matching character in the message.
            if (secret.size() < 2) continue;
            size_t at;
            while ((at = text.find(secret)) != std::string::npos) text.replace(at, secret.size(), "****");
        }
    }
    return text;
}

std::string Judge::DataArg(const CaseSpec& c, const std::vector<CallArg>& args) {
    int i = DataArgIndex(Entry(c.entry));
    // A negative data-argument index, or one past the sent arguments, yields "".
    return i >= 0 && i < static_cast<int>(args.size()) ? args[static_cast<size_t>(i)].text : "";
}

std::string Judge::RunChecks(const CaseSpec& c, const std::vector<CallArg>& args, const std::string& text,
                             bool firstRound, std::vector<std::string>* warnings) const {
    std::vector<CheckSpec> checks;
    const std::string shape = Entry(c.entry).resultShape;
    // The shape is split at its first colon into a kind and a parameter: "a:b" gives kind "a" and
    // parameter "b". With no colon, the whole text is the kind and the parameter is "".
    if (c.shape && !shape.empty()) {
        size_t colon = shape.find(':');
        checks.push_back(CheckSpec{FindCheckKind(shape.substr(0, colon)),
                                   colon == std::string::npos ? "" : shape.substr(colon + 1), 0});
    }
    // The entry point's shape runs before the case's own checks.
    checks.insert(checks.end(), c.checks.begin(), c.checks.end());
    const std::string data = DataArg(c, args);
    for (const CheckSpec& k : checks) {
        CheckInput in{k, text, data, plan_, outputs_, certs_, now_, firstRound, warnings};
        std::string why = k.kind->judge(in);
        // The first check that gives a reason ends the run; later checks are not made.
        if (!why.empty()) return why;
    }
    return "";
}

Judgement Judge::Call(const CaseSpec& c, const std::vector<CallArg>& args, const CallResult& r, bool firstRound) const {
    Judgement j;
    const EntryPoint& e = Entry(c.entry);
    std::vector<std::string> faults;
    std::string stack = StackFault(e, r.stackDelta);
    if (!stack.empty()) faults.push_back(stack);
    BufferReport b = CheckRegion(r.region, e.msgCap);
    // The region must be the message capacity plus one guard on each side. Otherwise the guard
    // findings above mean nothing, so the call is an error and not a fail.
    if (r.region.size() != e.msgCap + 2 * kGuardSize) {
        j.verdict = Verdict::kError;
        j.reason = "the host returned a message buffer of the wrong size";
        return j;
    }
    if (b.underrun) faults.push_back("wrote " + Plural(b.underrun, "byte", "bytes") + " before the message buffer");
    if (b.overrun) faults.push_back("overrun by " + Plural(b.overrun, "byte", "bytes"));
    if (!b.terminated) faults.push_back("unterminated: no NUL in the " + std::to_string(e.msgCap) + "-byte message buffer");
    // All buffer and stack faults are reported together, joined by "; ".
    if (!faults.empty()) {
        j.verdict = Verdict::kFail;
        for (size_t i = 0; i < faults.size(); ++i) j.reason += (i ? "; " : "") + faults[i];
        return j;
    }
    // Invalid GBK only warns, naming the position FirstBadGbk finds.
    if (!b.validGbk) j.warnings.push_back("the message is not valid GBK (byte " + std::to_string(FirstBadGbk(b.text)) + ")");
    auto fail = [&](const std::string& why) {
        j.verdict = Verdict::kFail;
        j.reason = why;
        return j;
    };
    // Masked before it is cut, so that a PIN across the cut leaves none of its digits behind.
    std::string shown = Mask(b.text).substr(0, 120);
    switch (c.expect) {
    case Expect::kZero:
        if (r.code != 0) return fail("code " + std::to_string(r.code) + ", expected 0: " + shown);
        break;
    case Expect::kNonzero:
        if (r.code == 0) return fail("code 0 (success) where a failure was expected");
        break;
    case Expect::kCode:
        if (r.code != c.code)
            return fail("code " + std::to_string(r.code) + ", expected " + std::to_string(c.code) + ": " + shown);
        break;
    case Expect::kAny:
        break;
    }
    // A nonzero code that met the expectation passes without any content checks; an empty message
    // only adds a warning.
    if (r.code != 0) {
        if (b.text.empty()) j.warnings.push_back("a failure without a message");
        return j;
    }
    std::string why = RunChecks(c, args, b.text, firstRound, &j.warnings);
    // The suffix is added for kAny and kZero, where code 0 was accepted, so the failed check means
    // the driver reported success for a bad result.
    if (!why.empty())
        return fail(why + (c.expect == Expect::kAny || c.expect == Expect::kZero
                               ? " (with code 0: a failure reported as success)"
                               : ""));
    return j;
}

}  // namespace qvxcheck
