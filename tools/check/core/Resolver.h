// The first step of a call: the arguments of a case made from its plan (literals, files and
// samples read with the plan, PINs, what earlier cases returned or were sent), and the
// environment the call is made in.
#ifndef QUORVEX_CHECK_RESOLVER_H
#define QUORVEX_CHECK_RESOLVER_H

#include "Plan.h"
#include "PlanLanguage.h"
#include "Protocol.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace qvxcheck {

class Resolver {
public:
    Resolver(const Plan& plan, const std::map<std::string, std::string>& pins, const CaseOutputs& outputs,
             CertCache& certs)
        : plan_(plan), pins_(pins), outputs_(outputs), certs_(certs) {}

    struct Resolved {
        std::vector<CallArg> args;
        std::string skip;  // a reason not to call, if not empty
    };
    // The arguments as they are sent, made anew for every round.
    Resolved Args(const CaseSpec& c) const;
    // The case's environment with every {pin:NAME} replaced by the PIN.
    std::vector<std::pair<std::string, std::string>> Env(const CaseSpec& c) const;
    // The first PIN the environment names that --pin did not give, "" if none.
    std::string MissingEnvPin(const CaseSpec& c) const;

private:
    const Plan& plan_;
    const std::map<std::string, std::string>& pins_;
    const CaseOutputs& outputs_;
    CertCache& certs_;
};

}  // namespace qvxcheck

#endif
