// A CallPort that runs the virtual card's operations in-process on a card image of its own
// (no host process), for the native tests of the engine and of a whole run.
#ifndef QUORVEX_CHECK_TESTS_INPROCESSPORT_H
#define QUORVEX_CHECK_TESTS_INPROCESSPORT_H

#include "Engine.h"
#include "EntryPoints.h"
#include "Guard.h"

#include "api/EntryOperations.h"
#include "dll/EnvPinSource.h"
#include "store/CardStore.h"
#include "store/FileSystem.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qvxcheck {

class InProcessPort : public CallPort {
public:
    // May change a returned call, or turn it into a crash or a timeout.
    std::function<void(const CallRequest&, CallOutcome*)> fault;
    // May answer in the card's place (true: the card is not called; the code and text are its).
    std::function<bool(const CallRequest&, int32_t* code, char* msg)> instead;
    std::vector<CallRequest> requests;
    std::vector<std::string> called;

    InProcessPort() : path_("/tmp/qvx-check-test-" + std::to_string(getpid()) + "-" + std::to_string(counter_++) + ".qvc") {
        std::remove(path_.c_str());
        store_ = std::make_unique<vcard::CardStore>(vcard::SystemFileSystem(), path_);
    }
    ~InProcessPort() override { std::remove(path_.c_str()); }

    CallOutcome Call(const CallRequest& req) override {
        const EntryPoint& e = Entry(req.entry);
        called.push_back(e.name);
        requests.push_back(req);
        CallOutcome o;
        o.status = CallOutcome::Status::kReturned;
        o.result.region.assign(e.msgCap + 2 * kGuardSize, 0);
        PrepareRegion(o.result.region.data(), e.msgCap);
        char* msg = reinterpret_cast<char*>(o.result.region.data() + kGuardSize);
        vcard::Context c{*store_, pins_, session_};
        // The call's environment, as the host sets it, restored after.
        std::vector<std::pair<std::string, std::string>> saved;
        for (const auto& kv : req.env) {
            const char* old = std::getenv(kv.first.c_str());
            saved.emplace_back(kv.first, old ? std::string(old) : std::string("\x01"));
            setenv(kv.first.c_str(), kv.second.c_str(), 1);
        }
        struct Source {
            const CallRequest& req;
            int32_t Code(size_t i) const { return req.args[i].value; }
            const char* Text(size_t i) const { return req.args[i].text.c_str(); }
        };
        int32_t rc = -1;
        if (!(instead && instead(req, &rc, msg))) rc = vcard::CallOperation(req.entry, c, Source{req}, msg);
        for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
            if (it->second == "\x01") unsetenv(it->first.c_str());
            else setenv(it->first.c_str(), it->second.c_str(), 1);
        }
        o.result.code = rc;
        if (fault) fault(req, &o);
        return o;
    }
    bool Stats(HostStats* s) override {
        s->workingSet = 1000000 + 10 * called.size();
        return true;
    }

private:
    static inline int counter_ = 0;
    std::string path_;
    std::unique_ptr<vcard::CardStore> store_;
    vcard::EnvPinSource pins_{nullptr};
    vcard::Session session_;
};

inline std::map<std::string, ExportInfo> AllPlain() {
    std::map<std::string, ExportInfo> m;
    for (int i = 0; i < kEntryCount; ++i) m[Entry(i).name] = ExportInfo{ExportForm::kPlain, ""};
    return m;
}

}  // namespace qvxcheck

#endif
