#include "HostPort.h"

#include <atomic>
#include <cstdio>

namespace qvxcheck {

HostPort::HostPort(std::string exe, std::string dll, double timeoutSeconds)
    : exe_(std::move(exe)), dll_(std::move(dll)), timeoutMs_(static_cast<DWORD>(timeoutSeconds * 1000)) {
    event_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
}

HostPort::~HostPort() {
    if (alive_) {
        WriteFrame(EncodeSimple(FrameType::kQuit), 2000);
        if (WaitForSingleObject(process_, 2000) != WAIT_OBJECT_0) TerminateProcess(process_, 1);
    }
    Stop(true);
    if (event_) CloseHandle(event_);
}

void HostPort::Stop(bool kill) {
    if (process_) {
        if (kill && WaitForSingleObject(process_, 0) != WAIT_OBJECT_0) {
            TerminateProcess(process_, 1);
            WaitForSingleObject(process_, 5000);
        }
        CloseHandle(process_);
        process_ = nullptr;
    }
    rx_.clear();
    if (pipe_ != INVALID_HANDLE_VALUE) {
        CancelIo(pipe_);
        CloseHandle(pipe_);
        pipe_ = INVALID_HANDLE_VALUE;
    }
    alive_ = false;
}

bool HostPort::Launch(std::string* error) {
    char name[128];
    // One counter for every port of the process: --processes keeps several hosts at once.
    static std::atomic<unsigned> serial{0};
    std::snprintf(name, sizeof name, "\\\\.\\pipe\\qvx-check.%lu.%u", GetCurrentProcessId(), serial++);
    pipe_ = CreateNamedPipeA(name, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                             PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 1 << 16, 1 << 16, 0, nullptr);
    if (pipe_ == INVALID_HANDLE_VALUE) {
        *error = "cannot create the pipe to the host process (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    std::string cmd = "\"" + exe_ + "\" --host \"" + name + "\" \"" + dll_ + "\"";
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessA(exe_.c_str(), &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        *error = "cannot start the host process (error " + std::to_string(GetLastError()) + ")";
        Stop(false);
        return false;
    }
    CloseHandle(pi.hThread);
    process_ = pi.hProcess;
    OVERLAPPED ov = {};
    ov.hEvent = event_;
    ResetEvent(event_);
    if (!ConnectNamedPipe(pipe_, &ov)) {
        DWORD e = GetLastError();
        if (e == ERROR_IO_PENDING) {
            HANDLE both[2] = {event_, process_};
            DWORD w = WaitForMultipleObjects(2, both, FALSE, timeoutMs_ + 10000);
            if (w != WAIT_OBJECT_0) {
                *error = w == WAIT_OBJECT_0 + 1 ? "the host process ended before it connected"
                                                : "the host process did not connect in time";
                Stop(true);
                return false;
            }
        } else if (e != ERROR_PIPE_CONNECTED) {
            *error = "the host process could not connect (error " + std::to_string(e) + ")";
            Stop(true);
            return false;
        }
    }
    alive_ = true;
    ++restarts_;
    return true;
}

HostPort::Wait HostPort::WriteFrame(const std::vector<uint8_t>& frame, DWORD timeoutMs) {
    size_t done = 0;
    while (done < frame.size()) {
        OVERLAPPED ov = {};
        ov.hEvent = event_;
        ResetEvent(event_);
        DWORD n = 0;
        if (!WriteFile(pipe_, frame.data() + done, static_cast<DWORD>(frame.size() - done), &n, &ov)) {
            if (GetLastError() != ERROR_IO_PENDING) return Wait::kBroken;
            HANDLE both[2] = {event_, process_};
            DWORD w = WaitForMultipleObjects(2, both, FALSE, timeoutMs);
            if (w != WAIT_OBJECT_0) {
                CancelIo(pipe_);
                return w == WAIT_TIMEOUT ? Wait::kTimeout : Wait::kDied;
            }
            if (!GetOverlappedResult(pipe_, &ov, &n, FALSE)) return Wait::kBroken;
        }
        done += n;
    }
    return Wait::kOk;
}

// Reads whatever the pipe holds (up to 64 KB) into rx_, so a frame usually takes one read.
HostPort::Wait HostPort::Fill(DWORD timeoutMs) {
    uint8_t buf[1 << 16];
    OVERLAPPED ov = {};
    ov.hEvent = event_;
    ResetEvent(event_);
    DWORD n = 0;
    if (!ReadFile(pipe_, buf, sizeof buf, &n, &ov)) {
        DWORD e = GetLastError();
        if (e == ERROR_BROKEN_PIPE) return Wait::kDied;
        if (e != ERROR_IO_PENDING) return Wait::kBroken;
        HANDLE both[2] = {event_, process_};
        DWORD w = WaitForMultipleObjects(2, both, FALSE, timeoutMs);
        if (w == WAIT_OBJECT_0 + 1) {
            // The host ended; what it wrote just before (a crash report) may still be in the pipe.
            if (WaitForSingleObject(event_, 200) != WAIT_OBJECT_0) {
                CancelIo(pipe_);
                GetOverlappedResult(pipe_, &ov, &n, TRUE);
                return Wait::kDied;
            }
        } else if (w != WAIT_OBJECT_0) {
            CancelIo(pipe_);
            GetOverlappedResult(pipe_, &ov, &n, TRUE);
            return Wait::kTimeout;
        }
        if (!GetOverlappedResult(pipe_, &ov, &n, FALSE)) return Wait::kDied;
    }
    if (n == 0) return Wait::kDied;
    rx_.insert(rx_.end(), buf, buf + n);
    return Wait::kOk;
}

HostPort::Wait HostPort::ReadFrame(std::vector<uint8_t>* payload, DWORD timeoutMs) {
    DWORD start = GetTickCount();
    for (;;) {
        if (rx_.size() >= 4) {
            uint32_t n = rx_[0] | rx_[1] << 8 | rx_[2] << 16 | static_cast<uint32_t>(rx_[3]) << 24;
            if (n == 0 || n > kMaxFrame) return Wait::kBroken;
            if (rx_.size() >= 4 + static_cast<size_t>(n)) {
                payload->assign(rx_.begin() + 4, rx_.begin() + 4 + n);
                rx_.erase(rx_.begin(), rx_.begin() + 4 + n);
                return Wait::kOk;
            }
        }
        DWORD spent = GetTickCount() - start;
        Wait w = Fill(spent >= timeoutMs ? 0 : timeoutMs - spent);
        if (w != Wait::kOk) return w;
    }
}

bool HostPort::Start(Hello* hello, std::string* error) {
    if (!Launch(error)) return false;
    std::vector<uint8_t> payload;
    Wait w = ReadFrame(&payload, timeoutMs_ + 10000);
    if (w != Wait::kOk || !DecodeHello(payload, hello)) {
        DWORD code = 0;
        GetExitCodeProcess(process_, &code);
        char buf[160];
        std::snprintf(buf, sizeof buf, "the host process ended while loading the library (exit code 0x%08lX)", code);
        *error = w == Wait::kTimeout ? "loading the library did not finish in time (DllMain hangs?)" : buf;
        Stop(true);
        return false;
    }
    if (!hello->loaded) Stop(true);
    return true;
}

bool HostPort::Revive(CallOutcome* o) {
    if (alive_) return true;
    std::string error;
    Hello hello;
    if (!Launch(&error)) {
        o->status = CallOutcome::Status::kHostFailed;
        o->hostError = "the host process could not be restarted: " + error;
        return false;
    }
    std::vector<uint8_t> payload;
    if (ReadFrame(&payload, timeoutMs_ + 10000) != Wait::kOk || !DecodeHello(payload, &hello) || !hello.loaded) {
        Stop(true);
        o->status = CallOutcome::Status::kHostFailed;
        o->hostError = "the restarted host process could not load the library again";
        return false;
    }
    return true;
}

CallOutcome HostPort::Call(const CallRequest& request) {
    CallOutcome o;
    if (!Revive(&o)) return o;
    LARGE_INTEGER f, t0, t1;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&t0);
    Wait w = WriteFrame(EncodeCall(request), timeoutMs_);
    std::vector<uint8_t> payload;
    if (w == Wait::kOk) w = ReadFrame(&payload, timeoutMs_);
    QueryPerformanceCounter(&t1);
    o.roundTripMs = 1000.0 * static_cast<double>(t1.QuadPart - t0.QuadPart) / static_cast<double>(f.QuadPart);
    if (w == Wait::kOk && !payload.empty() && payload[0] == static_cast<uint8_t>(FrameType::kCrash) &&
        DecodeCrash(payload, &o.crash)) {
        o.status = CallOutcome::Status::kCrashed;
        WaitForSingleObject(process_, 5000);
        Stop(true);
        return o;
    }
    if (w == Wait::kOk && DecodeResult(payload, &o.result)) {
        o.status = CallOutcome::Status::kReturned;
        return o;
    }
    if (w == Wait::kTimeout) {
        o.status = CallOutcome::Status::kTimedOut;
        Stop(true);
        return o;
    }
    // Ended without a word: the exit code is the exception code of an unhandled exception.
    DWORD code = 0;
    if (process_) {
        WaitForSingleObject(process_, 5000);
        GetExitCodeProcess(process_, &code);
    }
    o.status = CallOutcome::Status::kCrashed;
    o.crash.entry = request.entry;
    o.crash.exceptionCode = code;
    Stop(true);
    return o;
}

std::vector<CallOutcome> HostPort::CallTogether(const std::vector<CallRequest>& requests) {
    CallOutcome o;
    if (requests.empty() || !Revive(&o)) return std::vector<CallOutcome>(requests.size(), o);
    LARGE_INTEGER f, t0, t1;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&t0);
    Wait w = WriteFrame(EncodeBatch(requests), timeoutMs_);
    std::vector<uint8_t> payload;
    if (w == Wait::kOk) w = ReadFrame(&payload, timeoutMs_);
    QueryPerformanceCounter(&t1);
    o.roundTripMs = 1000.0 * static_cast<double>(t1.QuadPart - t0.QuadPart) / static_cast<double>(f.QuadPart);
    std::vector<CallResult> results;
    if (w == Wait::kOk && DecodeBatchResult(payload, &results) && results.size() == requests.size()) {
        std::vector<CallOutcome> out(requests.size(), o);
        for (size_t i = 0; i < out.size(); ++i) {
            out[i].status = CallOutcome::Status::kReturned;
            out[i].result = std::move(results[i]);
        }
        return out;
    }
    // A crash or a hang of one call takes the whole host, and so the batch, with it.
    if (w == Wait::kOk && !payload.empty() && payload[0] == static_cast<uint8_t>(FrameType::kCrash) &&
        DecodeCrash(payload, &o.crash)) {
        o.status = CallOutcome::Status::kCrashed;
        WaitForSingleObject(process_, 5000);
    } else if (w == Wait::kTimeout) {
        o.status = CallOutcome::Status::kTimedOut;
    } else {
        DWORD code = 0;
        if (process_) {
            WaitForSingleObject(process_, 5000);
            GetExitCodeProcess(process_, &code);
        }
        o.status = CallOutcome::Status::kCrashed;
        o.crash.entry = requests[0].entry;
        o.crash.exceptionCode = code;
    }
    Stop(true);
    return std::vector<CallOutcome>(requests.size(), o);
}

bool HostPort::Stats(HostStats* stats) {
    if (!alive_) return false;
    std::vector<uint8_t> payload;
    if (WriteFrame(EncodeSimple(FrameType::kStats), timeoutMs_) != Wait::kOk) return false;
    if (ReadFrame(&payload, timeoutMs_) != Wait::kOk) return false;
    return DecodeStats(payload, stats);
}

}  // namespace qvxcheck
