// The second step of a call: what the driver answered, judged against the case. First the
// message buffer (guards, NUL, GBK) and the stack, then the code, then on code 0 the entry
// point's own result shape and the case's checks, each through its row of CheckKinds().
#ifndef QUORVEX_CHECK_JUDGE_H
#define QUORVEX_CHECK_JUDGE_H

#include "Plan.h"
#include "PlanLanguage.h"
#include "Protocol.h"
#include "Result.h"

#include <map>
#include <string>
#include <vector>

namespace qvxcheck {

struct Judgement {
    Verdict verdict = Verdict::kPass;
    std::string reason;
    std::vector<std::string> warnings;
};

class Judge {
public:
    Judge(const Plan& plan, const std::map<std::string, std::string>& pins, const std::string& now,
          const CaseOutputs& outputs, CertCache& certs)
        : plan_(plan), pins_(pins), now_(now), outputs_(outputs), certs_(certs) {}

    // One returned call (no crash, no timeout); `args` as they were sent. `firstRound`: the
    // checks that need to be made once per case are made.
    Judgement Call(const CaseSpec& c, const std::vector<CallArg>& args, const CallResult& r, bool firstRound) const;
    // The text with every PIN (and the wrong value made from it) replaced by "****".
    std::string Mask(std::string text) const;
    // The case's data argument as sent, "" if its entry point has none.
    static std::string DataArg(const CaseSpec& c, const std::vector<CallArg>& args);

private:
    std::string RunChecks(const CaseSpec& c, const std::vector<CallArg>& args, const std::string& text, bool firstRound,
                          std::vector<std::string>* warnings) const;

    const Plan& plan_;
    const std::map<std::string, std::string>& pins_;
    std::string now_;
    const CaseOutputs& outputs_;
    CertCache& certs_;
};

}  // namespace qvxcheck

#endif
