/*
 * Runs the runner's side of the host process. It creates an owner-only, local-only pipe under a
 * random name, starts the host executable with --host, the pipe name and the library path in a
 * filtered environment, and checks that the pipe's client is that very process. Start reads the
 * hello and then offers the shared-memory channel. From then on each call goes through Exchange,
 * which uses a slot when one was set up and the payload fits, and the pipe otherwise. Each outcome
 * is sorted as returned, crashed, timed out or host failed; a crash or timeout stops the host, and
 * Revive relaunches it on the next slot-0 call or batch.
 */
#include "HostPort.h"

#include "crypto/Random.h"

#include <aclapi.h>

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <cwctype>

namespace qvxcheck {

// Builds "\\.\pipe\qvx-check.<pid>." followed by 32 hex digits from 16 random bytes, the form
// HostPipeServerId parses back. For pid 1234 the name is 24 characters plus the 32 digits, well
// inside the 128-byte buffer. When no random bytes can be had it returns an empty string, and
// Launch reports that as an error.
std::string NewHostPipeName() {
    unsigned char r[16];
    if (!vcard::RandomBytes(r, sizeof r)) return "";
    char name[128];
    int n = std::snprintf(name, sizeof name, "\\\\.\\pipe\\qvx-check.%lu.", GetCurrentProcessId());
    // Each byte adds two lowercase hex digits, so the tail is exactly the 32 characters
    // HostPipeServerId insists on after the last dot.
    for (unsigned char b : r) n += std::snprintf(name + n, sizeof name - n, "%02x", b);
    SecureZeroMemory(r, sizeof r);
    return name;
}

// Returns the process id written into a name from NewHostPipeName. It returns 0 for a wrong
// prefix, no digits before the dot, a tail that is not exactly 32 characters, a non-digit in the
// id, or an id that grows too large.
DWORD HostPipeServerId(const std::string& name) {
    const std::string prefix = "\\\\.\\pipe\\qvx-check.";
    if (name.compare(0, prefix.size(), prefix) != 0) return 0;
    size_t dot = name.find('.', prefix.size());
    if (dot == std::string::npos || dot == prefix.size() || name.size() - dot - 1 != 32) return 0;
    DWORD pid = 0;
    for (size_t i = prefix.size(); i < dot; ++i) {
        // The bound is tested before multiplying, so pid * 10 + 9 never passes 2^32 (400000000 *
        // 10 + 9 still fits a DWORD); longer numbers give 0.
        if (name[i] < '0' || name[i] > '9' || pid > 400000000u) return 0;
        pid = pid * 10 + static_cast<DWORD>(name[i] - '0');
    }
    return pid;
}

namespace {

// A DACL with one entry: full access for the user this process runs as.
struct OwnerOnlyDacl {
    // sa points at sd and sd points into acl's buffer, so sa is usable only while this object
    // lives where it was built.
    std::vector<uint8_t> user, acl;
    SECURITY_DESCRIPTOR sd;
    SECURITY_ATTRIBUTES sa;
    bool ok = false;
    OwnerOnlyDacl() {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return;
        DWORD n = 0;
        // This first call only asks for the size, in n; the second call fills user with the
        // TOKEN_USER.
        GetTokenInformation(token, TokenUser, nullptr, 0, &n);
        user.resize(n ? n : 1);
        bool got = GetTokenInformation(token, TokenUser, user.data(), n, &n) != 0;
        CloseHandle(token);
        if (!got) return;
        PSID sid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
        // Room for the ACL header and one allowed-access entry carrying the SID.
        acl.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid));
        PACL a = reinterpret_cast<PACL>(acl.data());
        if (!InitializeAcl(a, static_cast<DWORD>(acl.size()), ACL_REVISION) ||
            !AddAccessAllowedAce(a, ACL_REVISION, FILE_ALL_ACCESS, sid) ||
            !InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION) || !SetSecurityDescriptorDacl(&sd, TRUE, a, FALSE))
            return;
        sa.nLength = sizeof sa;
        sa.lpSecurityDescriptor = &sd;
        sa.bInheritHandle = FALSE;
        // ok becomes true only when every step above succeeded, and CreateHostPipe checks it
        // before handing out sa.
        ok = true;
    }
};

// Compares environment variable names without regard to case, one towupper'd character at a time;
// names of different lengths never match.
bool SameName(const std::wstring& a, const std::wstring& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::towupper(a[i]) != std::towupper(b[i])) return false;
    return true;
}

}  // namespace

// FILE_FLAG_FIRST_PIPE_INSTANCE fails if a pipe of this name already exists, so no other process
// can have created it first. One instance allows no second server, remote clients are refused, and
// the buffers are 64 KB each way. The handle is overlapped so every wait can also watch the host
// process and a timeout. On failure, error carries the system error number.
HANDLE CreateHostPipe(const std::string& name, std::string* error) {
    OwnerOnlyDacl dacl;
    if (!dacl.ok) {
        *error = "cannot make the pipe's access list (error " + std::to_string(GetLastError()) + ")";
        return INVALID_HANDLE_VALUE;
    }
    HANDLE pipe = CreateNamedPipeA(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                   PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                   1 << 16, 1 << 16, 0, &dacl.sa);
    if (pipe == INVALID_HANDLE_VALUE)
        *error = "cannot create the pipe to the host process (error " + std::to_string(GetLastError()) + ")";
    return pipe;
}

// Builds a block for CREATE_UNICODE_ENVIRONMENT: this process's variables minus any whose name
// matches an entry of hidden, regardless of case. Each entry ends in a NUL, and the block ends in
// one more. Each byte of a hidden name becomes one wide character.
std::wstring EnvironmentWithout(const std::vector<std::string>& hidden) {
    std::vector<std::wstring> names;
    for (const std::string& h : hidden) names.emplace_back(h.begin(), h.end());
    std::wstring out;
    wchar_t* block = GetEnvironmentStringsW();
    // Without this process's block the child gets an empty environment: two NULs, the least a
    // valid block holds.
    if (!block) return std::wstring(2, L'\0');
    for (const wchar_t* p = block; *p; p += wcslen(p) + 1) {
        std::wstring entry = p;
        // Entries such as "=C:=C:\\dir" start with '='; the name ends at the next one.
        size_t eq = entry.find(L'=', 1);
        std::wstring name = entry.substr(0, eq);
        bool drop = false;
        for (const std::wstring& n : names) drop = drop || SameName(name, n);
        if (!drop) {
            out += entry;
            out += L'\0';
        }
    }
    FreeEnvironmentStringsW(block);
    // If every entry was dropped the block still needs two NULs, one for the empty list and one to
    // end it.
    if (out.empty()) out += L'\0';
    out += L'\0';
    return out;
}

HeldFile::~HeldFile() { Close(); }

void HeldFile::Close() {
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
    file_ = INVALID_HANDLE_VALUE;
}

// Reads the whole file into bytes and keeps the handle open afterwards, for as long as this object
// lives or until Close. On any failure the handle is closed, error gets a reason and false
// returns.
bool HeldFile::Open(const std::string& path, std::string* bytes, std::string* error) {
    Close();
    // Readers only: the loader maps the file for reading and executing, which FILE_SHARE_READ
    // allows; a writer, a rename or a delete fails while this handle is open.
    file_ = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file_ == INVALID_HANDLE_VALUE) {
        DWORD e = GetLastError();
        *error = e == ERROR_SHARING_VIOLATION ? "it is open for writing elsewhere" : "error " + std::to_string(e);
        return false;
    }
    LARGE_INTEGER size;
    // The 1 GB cap also keeps the size within size_t on any build before assign.
    if (!GetFileSizeEx(file_, &size) || size.QuadPart > (1LL << 30)) {
        *error = "its size cannot be read or is over 1 GB";
        Close();
        return false;
    }
    bytes->assign(static_cast<size_t>(size.QuadPart), '\0');
    size_t done = 0;
    while (done < bytes->size()) {
        DWORD n = 0;
        // Reads in pieces of at most 16 MB so each count fits a DWORD; a 40 MB file takes reads of
        // 16, 16 and 8 MB.
        DWORD want = static_cast<DWORD>(std::min<size_t>(bytes->size() - done, 1u << 24));
        // Reading zero bytes before the end counts as a failure, so a file that shrank cannot make
        // this loop run forever.
        if (!ReadFile(file_, &(*bytes)[done], want, &n, nullptr) || n == 0) {
            *error = "reading it failed (error " + std::to_string(GetLastError()) + ")";
            Close();
            return false;
        }
        done += n;
    }
    return true;
}

// The timeout is truncated to whole milliseconds (2.5 s gives 2500). event_ is a manual-reset
// event shared by connect, write and read, each of which resets it first, so only one of these
// operations may be in flight at a time.
HostPort::HostPort(std::string exe, std::string dll, double timeoutSeconds)
    : exe_(std::move(exe)), dll_(std::move(dll)), timeoutMs_(static_cast<DWORD>(timeoutSeconds * 1000)) {
    event_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
}

// A live host is asked to quit, with 2 s for the write and 2 s for it to exit before it is
// terminated; Stop(true) then releases everything.
HostPort::~HostPort() {
    if (alive_) {
        WriteFrame(EncodeSimple(FrameType::kQuit), 2000);
        if (WaitForSingleObject(process_, 2000) != WAIT_OBJECT_0) TerminateProcess(process_, 1);
    }
    Stop(true);
    if (event_) CloseHandle(event_);
}

// With kill, a host still running is terminated and waited for up to 5 s; without kill its handle
// is only closed. Buffered pipe bytes are dropped, the channel is closed, and CancelIo ends any
// overlapped I/O before the pipe is closed. alive_ false makes the next Revive launch a new host.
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
    CloseChannel();
    if (pipe_ != INVALID_HANDLE_VALUE) {
        CancelIo(pipe_);
        CloseHandle(pipe_);
        pipe_ = INVALID_HANDLE_VALUE;
    }
    alive_ = false;
}

bool HostPort::Launch(std::string* error) {
    // Each launch uses a new name and a new pipe, so a restarted host never shares a pipe with the
    // old one.
    std::string name = NewHostPipeName();
    if (name.empty()) {
        *error = "no random bytes for the pipe's name";
        return false;
    }
    pipe_ = CreateHostPipe(name, error);
    if (pipe_ == INVALID_HANDLE_VALUE) return false;
    // The host gets "<exe>" --host "<pipe>" "<dll>", each part quoted, matching HostMain's two
    // arguments.
    std::string cmd = "\"" + exe_ + "\" --host \"" + name + "\" \"" + dll_ + "\"";
    std::wstring env = EnvironmentWithout(hiddenEnv_);
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    // No handles are inherited (FALSE), so the host reaches the pipe by its name. &cmd[0] is
    // passed because CreateProcessA may write into the command-line buffer.
    if (!CreateProcessA(exe_.c_str(), &cmd[0], nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT, &env[0], nullptr,
                        &si, &pi)) {
        *error = "cannot start the host process (error " + std::to_string(GetLastError()) + ")";
        // No process exists yet, so this only closes the pipe.
        Stop(false);
        return false;
    }
    CloseHandle(pi.hThread);
    process_ = pi.hProcess;
    OVERLAPPED ov = {};
    ov.hEvent = event_;
    ResetEvent(event_);
    // On an overlapped pipe this usually fails with ERROR_IO_PENDING and signals event_ once the
    // client connects. ERROR_PIPE_CONNECTED means the client came between creation and this call,
    // and that counts as connected.
    if (!ConnectNamedPipe(pipe_, &ov)) {
        DWORD e = GetLastError();
        if (e == ERROR_IO_PENDING) {
            HANDLE both[2] = {event_, process_};
            // Waiting on the process too reports a host that dies at start at once, not after the
            // timeout; the extra 10 s allows for process start-up.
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
    // Only the process started here may be on the other end.
    ULONG client = 0;
    if (!GetNamedPipeClientProcessId(pipe_, &client) || client != GetProcessId(process_)) {
        char buf[160];
        std::snprintf(buf, sizeof buf, "process %lu connected to the host's pipe instead of the host (process %lu)",
                      client, GetProcessId(process_));
        *error = buf;
        Stop(true);
        return false;
    }
    // restarts_ counts every successful launch, the first one included.
    alive_ = true;
    ++restarts_;
    return true;
}

// Loops until every byte is written, because a completed write may report fewer bytes than asked.
// Each pending write is waited for together with the process; a wait that ends any other way
// cancels the write and returns kTimeout or kDied. Any other failure is kBroken.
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
        // ERROR_BROKEN_PIPE means the host has closed its end.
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
    // A read of zero bytes is taken as the host being gone.
    if (n == 0) return Wait::kDied;
    rx_.insert(rx_.end(), buf, buf + n);
    return Wait::kOk;
}

// Frames are a 4-byte little-endian length followed by that many payload bytes; 05 00 00 00 then
// five bytes yields a 5-byte payload. Bytes past the frame stay in rx_ for the next call. A length
// of 0 or over kMaxFrame is kBroken. The timeout covers the whole frame, and each Fill gets only
// what is left; DWORD subtraction keeps spent right when the tick count wraps.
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

// Launches the host and expects a hello first, allowing the timeout plus 10 s because loading the
// library runs its start-up code. A hello with loaded false still returns true, for the caller to
// read, but stops the host; only a loaded host is offered the channel.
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
    else OpenChannel();
    return true;
}

// Releases only the runner's own mapping view and handles. slots_ 0 sends every later Exchange
// over the pipe.
void HostPort::CloseChannel() {
    if (block_) UnmapViewOfFile(block_);
    block_ = nullptr;
    if (mapping_) CloseHandle(mapping_);
    mapping_ = nullptr;
    for (uint32_t i = 0; i < kChannelMaxSlots; ++i) {
        if (request_[i]) CloseHandle(request_[i]);
        if (reply_[i]) CloseHandle(reply_[i]);
        request_[i] = reply_[i] = nullptr;
    }
    slots_ = 0;
}

// A wantSlots_ of 0 means no channel, and larger counts are clamped to 16. The mapping is backed
// by the page file. The mapping and each event are duplicated into the host and sent in a kChannel
// frame as handle values valid there; the host's answer must decode as ready. Any failure closes
// everything, and calls stay on the pipe.
void HostPort::OpenChannel() {
    if (wantSlots_ == 0) return;
    uint32_t n = wantSlots_ > kChannelMaxSlots ? kChannelMaxSlots : wantSlots_;
    // Unnamed objects, handed to the host by handle: nothing another process could open by name.
    size_t bytes = ChannelBytes(n);
    // The size is split into high and low DWORDs. For one slot it is 64 + 1048576 = 1048640 bytes,
    // with a high part of 0.
    mapping_ = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, static_cast<DWORD>(uint64_t(bytes) >> 32),
                                  static_cast<DWORD>(bytes), nullptr);
    if (mapping_) block_ = MapViewOfFile(mapping_, FILE_MAP_ALL_ACCESS, 0, 0, bytes);
    ChannelSetup setup;
    setup.slots = n;
    HANDLE self = GetCurrentProcess();
    // Yields 0 for a null handle or a failed duplicate, which the ok checks test for; otherwise it
    // yields the handle's value inside the host.
    auto give = [&](HANDLE h) {
        HANDLE theirs = nullptr;
        if (!h || !DuplicateHandle(self, h, process_, &theirs, 0, FALSE, DUPLICATE_SAME_ACCESS)) return uint64_t(0);
        return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(theirs));
    };
    bool ok = block_ != nullptr;
    if (ok) {
        auto* head = static_cast<ChannelHeader*>(block_);
        head->magic = kChannelMagic;
        head->version = kChannelVersion;
        head->slots = n;
        setup.mapping = give(mapping_);
        ok = setup.mapping != 0;
        for (uint32_t i = 0; ok && i < n; ++i) {
            // These are auto-reset events, so each SetEvent releases one wait and clears itself. A
            // stray wake-up only sends the runner's loop back to test state again.
            request_[i] = CreateEventA(nullptr, FALSE, FALSE, nullptr);
            reply_[i] = CreateEventA(nullptr, FALSE, FALSE, nullptr);
            setup.requestEvents.push_back(give(request_[i]));
            setup.replyEvents.push_back(give(reply_[i]));
            ok = setup.requestEvents.back() && setup.replyEvents.back();
        }
    }
    // A host that cannot take the block (or a failure here) leaves the calls on the pipe.
    bool ready = false;
    std::vector<uint8_t> payload;
    if (ok && WriteFrame(EncodeChannel(setup), timeoutMs_) == Wait::kOk &&
        ReadFrame(&payload, timeoutMs_ + 10000) == Wait::kOk)
        DecodeChannelReady(payload, &ready);
    if (!ready) {
        CloseChannel();
        return;
    }
    // slots_ is set only after the host confirmed, so Exchange never uses a slot the host has not
    // taken.
    slots_ = n;
}

// Falls back to the pipe when there is no block, the slot is beyond slots_, or the payload exceeds
// the slot's data. Otherwise the slot carries the payload without its 4-byte length word, and
// bytes records its size.
HostPort::Wait HostPort::Exchange(uint32_t slot, const std::vector<uint8_t>& frame, std::vector<uint8_t>* payload) {
    ChannelSlot* s = block_ && slot < slots_ ? ChannelSlotAt(block_, slot) : nullptr;
    if (!s || frame.size() - 4 > sizeof s->data) {
        Wait w = WriteFrame(frame, timeoutMs_);
        if (w == Wait::kOk) w = ReadFrame(payload, timeoutMs_);
        return w;
    }
    std::memcpy(s->data, frame.data() + 4, frame.size() - 4);
    s->bytes = static_cast<uint32_t>(frame.size() - 4);
    // State is published before hostSleeps is taken, which pairs with the host raising hostSleeps
    // before its last look at state; a sleeping host is either woken here or sees kRequest itself.
    s->state.store(kSlotRequest);
    if (s->hostSleeps.exchange(0)) SetEvent(request_[slot]);

    double start = ChannelNowMs(), spinUntil = start + kRunnerSpinMs;
    unsigned spins = 0;
    Wait w = Wait::kOk;
    // Of every 64 rounds, 63 are a CPU pause and the 64th reads the clock. From round 1088 on,
    // that 64th round also yields the thread. Once the spin time has passed, each 64th round
    // sleeps on the reply event or the process for the time left plus 1 ms.
    while (s->state.load() != kSlotResult) {
        // A busy machine may have no core free for the host: after a short spin, each round
        // offers this one's time slice.
        if ((++spins & 63) != 0) {
            YieldProcessor();
            continue;
        }
        if (spins > 1024) SwitchToThread();
        double t = ChannelNowMs();
        if (t < spinUntil) continue;
        double left = static_cast<double>(timeoutMs_) - (t - start);
        if (left <= 0) {
            w = Wait::kTimeout;
            break;
        }
        s->runnerSleeps.store(1);
        if (s->state.load() == kSlotResult) break;
        HANDLE both[2] = {reply_[slot], process_};
        DWORD r = WaitForMultipleObjects(2, both, FALSE, static_cast<DWORD>(left) + 1);
        // A host that ended after writing kResult (its crash reply) still has that reply read.
        if (r == WAIT_OBJECT_0 + 1 && s->state.load() != kSlotResult) {
            w = Wait::kDied;
            break;
        }
    }
    s->runnerSleeps.store(0);
    // A timeout or death that raced a finished reply still returns the reply.
    if (w != Wait::kOk && s->state.load() != kSlotResult) return w;
    uint32_t n = s->bytes;
    if (n == 0 || n > sizeof s->data) return Wait::kBroken;
    payload->assign(s->data, s->data + n);
    // kIdle is set only after the payload has been copied out of the slot.
    s->state.store(kSlotIdle);
    return Wait::kOk;
}

// Does nothing while the host lives. Otherwise it launches a new host on a new pipe, requires a
// hello that says loaded, and offers the channel again; any failure marks o as kHostFailed with a
// reason.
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
    OpenChannel();
    return true;
}

CallOutcome HostPort::Call(const CallRequest& request) { return CallOn(0, request); }

// Only slot 0 relaunches a dead host; other slots need it already alive. roundTripMs is taken with
// the channel clock and covers the pipe fallback too. The outcome is checked in this order: a
// crash reply, then a result, then a timeout, and otherwise a crash read from the exit code.
CallOutcome HostPort::CallOn(uint32_t slot, const CallRequest& request) {
    CallOutcome o;
    if (slot == 0 && !Revive(&o)) return o;
    if (!alive_) {
        o.status = CallOutcome::Status::kHostFailed;
        o.hostError = "the host process is gone";
        return o;
    }
    double t0 = ChannelNowMs();
    std::vector<uint8_t> payload;
    Wait w = Exchange(slot, EncodeCall(request), &payload);
    o.roundTripMs = ChannelNowMs() - t0;
    if (w == Wait::kOk && !payload.empty() && payload[0] == static_cast<uint8_t>(FrameType::kCrash) &&
        DecodeCrash(payload, &o.crash)) {
        o.status = CallOutcome::Status::kCrashed;
        // Gives the host up to 5 s to end on its own after its crash report before Stop kills it.
        WaitForSingleObject(process_, 5000);
        Stop(true);
        return o;
    }
    if (w == Wait::kOk && DecodeResult(payload, &o.result)) {
        o.status = CallOutcome::Status::kReturned;
        return o;
    }
    // A timed-out call may still be running, so the host is killed; the next slot-0 call
    // relaunches it.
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

// Sends every request as one kBatch over slot 0, or over the pipe when it does not fit. An empty
// list returns an empty result, and a failed revive gives each request the same kHostFailed
// outcome. The batch's single roundTripMs is copied into every outcome, and a reply counts only if
// it holds one result per request.
std::vector<CallOutcome> HostPort::CallTogether(const std::vector<CallRequest>& requests) {
    CallOutcome o;
    if (requests.empty() || !Revive(&o)) return std::vector<CallOutcome>(requests.size(), o);
    double t0 = ChannelNowMs();
    std::vector<uint8_t> payload;
    Wait w = Exchange(0, EncodeBatch(requests), &payload);
    o.roundTripMs = ChannelNowMs() - t0;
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
        // The reply does not say which call ended the host, so the crash is charged to the first
        // request's entry.
        o.crash.entry = requests[0].entry;
        o.crash.exceptionCode = code;
    }
    Stop(true);
    return std::vector<CallOutcome>(requests.size(), o);
}

// Stats always goes over the pipe. It returns false when the host is not alive, or when the write,
// the read or the decode fails.
bool HostPort::Stats(HostStats* stats) {
    if (!alive_) return false;
    std::vector<uint8_t> payload;
    if (WriteFrame(EncodeSimple(FrameType::kStats), timeoutMs_) != Wait::kOk) return false;
    if (ReadFrame(&payload, timeoutMs_) != Wait::kOk) return false;
    return DecodeStats(payload, stats);
}

}  // namespace qvxcheck
