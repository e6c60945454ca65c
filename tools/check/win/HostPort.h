// The runner's end of the host process: starts qvx-check.exe --host, talks to it over a named
// pipe with a timeout on every wait, and starts a new host after a crash or a hang.
//
// The driver under test runs inside the host and may be hostile, so the host gets nothing it
// does not need: the pipe has a name no other process can guess (the runner's process id and
// 128 random bits), a DACL for the runner's user alone and no remote clients, and a client
// other than the started host is refused; the host's environment lacks the variables that hold
// secrets (a secret travels only inside the call that needs it).
#ifndef QUORVEX_CHECK_HOSTPORT_H
#define QUORVEX_CHECK_HOSTPORT_H

#include "Engine.h"
#include "HostChannel.h"

#include <windows.h>

#include <string>
#include <vector>

namespace qvxcheck {

// \\.\pipe\qvx-check.PID.RANDOM (PID: this process, RANDOM: 32 hex digits); empty if no
// random bytes could be had.
std::string NewHostPipeName();
// The runner's process id from a name NewHostPipeName made; 0 if it is not one.
DWORD HostPipeServerId(const std::string& name);
// The pipe's server end: one instance, overlapped, local clients only, owner-only DACL.
HANDLE CreateHostPipe(const std::string& name, std::string* error);
// A copy of this process's environment (a CreateProcessW block) without the variables named
// in `hidden` (names compared as Windows does, without regard to case).
std::wstring EnvironmentWithout(const std::vector<std::string>& hidden);

// The driver's file, held open from the moment its bytes are read (for the report's hash)
// until the run ends, with sharing that lets the host load it and nobody write, rename or
// delete it: what was hashed is what every host of the run loads.
class HeldFile {
public:
    HeldFile() = default;
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;
    ~HeldFile();
    // False with `error` if the file cannot be opened so or read.
    bool Open(const std::string& path, std::string* bytes, std::string* error);
    void Close();
private:
    HANDLE file_ = INVALID_HANDLE_VALUE;
};

class HostPort : public CallPort {
public:
    HostPort(std::string exe, std::string dll, double timeoutSeconds);
    ~HostPort() override;
    // Environment variables the host is started without (those --pin NAME=env:VAR read).
    void HideEnvironment(std::vector<std::string> names) { hiddenEnv_ = std::move(names); }
    // Starts the first host and reads what it found; false with `error` if it could not start.
    bool Start(Hello* hello, std::string* error);
    CallOutcome Call(const CallRequest& request) override;
    // The same on slot `slot` of the fast channel (HostChannel.h): callers that keep a thread
    // per slot may call at once, each on its own slot (< slots()). A restart after a crash or
    // hang is made only from slot 0's calls.
    CallOutcome CallOn(uint32_t slot, const CallRequest& request);
    // Slots of the fast channel a host gets (before Start; default 1, at most kChannelMaxSlots;
    // 0: none, every call over the pipe).
    void UseSlots(uint32_t n) { wantSlots_ = n; }
    uint32_t slots() const { return block_ ? slots_ : 0; }
    // False: the calls go over the pipe (the fast channel could not be set up).
    bool fast() const { return block_ != nullptr; }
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
    // The fast channel of a new host: made and handed over after its hello; none if that fails.
    void OpenChannel();
    void CloseChannel();
    // One request and its reply (`frame` with its length word; `payload` without): on `slot`
    // when the channel is open and the request fits, over the pipe otherwise.
    Wait Exchange(uint32_t slot, const std::vector<uint8_t>& frame, std::vector<uint8_t>* payload);

    std::string exe_, dll_;
    std::vector<std::string> hiddenEnv_;
    DWORD timeoutMs_;
    HANDLE pipe_ = INVALID_HANDLE_VALUE;
    HANDLE process_ = nullptr;
    HANDLE event_ = nullptr;
    bool alive_ = false;
    int restarts_ = -1;
    std::vector<uint8_t> rx_;  // bytes read from the pipe, not yet taken as frames
    uint32_t wantSlots_ = 1, slots_ = 0;
    HANDLE mapping_ = nullptr;
    void* block_ = nullptr;
    HANDLE request_[kChannelMaxSlots] = {}, reply_[kChannelMaxSlots] = {};
};

}  // namespace qvxcheck

#endif
