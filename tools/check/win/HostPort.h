// The runner's end of the host process: starts qvx-check.exe --host, talks to it over a named
// pipe with a timeout on every wait, and starts a new host after a crash or a hang.
#ifndef QUORVEX_CHECK_HOSTPORT_H
#define QUORVEX_CHECK_HOSTPORT_H

#include "Engine.h"

#include <windows.h>

#include <string>

namespace qvxcheck {

class HostPort : public CallPort {
public:
    HostPort(std::string exe, std::string dll, double timeoutSeconds);
    ~HostPort() override;
    // Starts the first host and reads what it found; false with `error` if it could not start.
    bool Start(Hello* hello, std::string* error);
    CallOutcome Call(const CallRequest& request) override;
    std::vector<CallOutcome> CallTogether(const std::vector<CallRequest>& requests) override;
    bool Stats(HostStats* stats) override;
    int restarts() const { return restarts_; }

private:
    enum class Wait { kOk, kTimeout, kDied, kBroken };
    bool Launch(std::string* error);
    bool Revive(CallOutcome* o);  // a new host after a crash or hang; false (o says why) if none
    void Stop(bool kill);
    Wait WriteFrame(const std::vector<uint8_t>& frame, DWORD timeoutMs);
    Wait Fill(DWORD timeoutMs);
    Wait ReadFrame(std::vector<uint8_t>* payload, DWORD timeoutMs);

    std::string exe_, dll_;
    DWORD timeoutMs_;
    HANDLE pipe_ = INVALID_HANDLE_VALUE;
    HANDLE process_ = nullptr;
    HANDLE event_ = nullptr;
    bool alive_ = false;
    int restarts_ = -1;
    std::vector<uint8_t> rx_;  // bytes read from the pipe, not yet taken as frames
};

}  // namespace qvxcheck

#endif
