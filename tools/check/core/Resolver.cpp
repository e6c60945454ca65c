/*
 * Builds, for one case, the arguments of a call and the environment it runs in. Args copies
 * literal arguments as they stand and has each argument's form resolve the others from the plan,
 * earlier cases' outputs, the PINs and the certificate cache. Env puts the PIN in place of each
 * {pin:NAME} marker, or an empty string for a PIN not given. MissingEnvPin finds such a marker
 * first, so a case can be refused rather than run with an empty value.
 */
#include "Resolver.h"

namespace qvxcheck {

Resolver::Resolved Resolver::Args(const CaseSpec& c) const {
    Resolved r;
    ResolveInput in{plan_, outputs_, pins_, certs_};
    for (const ArgSpec& a : c.args) {
        CallArg out;
        if (!a.form) {
            out.isInt = a.isInt;
            out.value = a.value;
            out.text = a.text;
        } else if (!a.form->resolve(a, in, &out.text, &r.skip)) {
            return r;
        }
        r.args.push_back(out);
    }
    return r;
}

std::vector<std::pair<std::string, std::string>> Resolver::Env(const CaseSpec& c) const {
    std::vector<std::pair<std::string, std::string>> env;
    for (auto [k, v] : c.env) {
        size_t at;
        while ((at = v.find("{pin:")) != std::string::npos) {
            size_t end = v.find('}', at);
            if (end == std::string::npos) break;
            std::string name = v.substr(at + 5, end - at - 5);
            auto it = pins_.find(name);
            v.replace(at, end - at + 1, it == pins_.end() ? "" : it->second);
        }
        env.emplace_back(k, v);
    }
    return env;
}

std::string Resolver::MissingEnvPin(const CaseSpec& c) const {
    for (const auto& kv : c.env) {
        size_t at = 0;
        while ((at = kv.second.find("{pin:", at)) != std::string::npos) {
            size_t end = kv.second.find('}', at);
            std::string name = kv.second.substr(at + 5, end == std::string::npos ? std::string::npos : end - at - 5);
            if (!pins_.count(name)) return name;
            at += 5;
        }
    }
    return "";
}

}  // namespace qvxcheck
