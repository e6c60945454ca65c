// The runner's end of the host channel under Wine: who may open the pipe, what the host's
// environment lacks, and the driver file held against writes. The program is also its own
// impostor: started as "--host PIPE DLL" (as a host would be), it has a child connect instead.
#include "HostPort.h"

#include "EntryPoints.h"
#include "Protocol.h"

#include <gtest/gtest.h>

#include <thread>

#include <aclapi.h>
#include <windows.h>

#include <string>
#include <vector>

namespace qvxcheck {
namespace {

// The buffer is zero-filled, so the result ends at the first NUL even when the path fills it.
std::string SelfPath() {
    char path[MAX_PATH * 2] = {};
    GetModuleFileNameA(nullptr, path, sizeof path);
    return path;
}

std::string TempDir() {
    char dir[MAX_PATH] = {};
    // The temp path ends in a backslash, which lets callers append a file name directly.
    GetTempPathA(sizeof dir, dir);
    return dir;
}

TEST(HostPipe, NamesCannotBeGuessed) {
    // A name is the prefix, this process's id and a dot, then 32 characters; two calls must
    // differ, and HostPipeServerId reads the id back out of the name.
    std::string a = NewHostPipeName(), b = NewHostPipeName();
    const std::string prefix = "\\\\.\\pipe\\qvx-check." + std::to_string(GetCurrentProcessId()) + ".";
    ASSERT_EQ(prefix, a.substr(0, prefix.size()));
    EXPECT_EQ(32u, a.size() - prefix.size()) << a;
    EXPECT_NE(a, b);
    EXPECT_EQ(GetCurrentProcessId(), HostPipeServerId(a));
    // Each of these gives 0: a suffix too short, a wrong prefix, an empty process id, and a
    // process id that is not all digits.
    for (const char* bad : {"\\\\.\\pipe\\qvx-check.12.0", "\\\\.\\pipe\\other.12.0123456789abcdef0123456789abcdef",
                            "\\\\.\\pipe\\qvx-check..0123456789abcdef0123456789abcdef",
                            "\\\\.\\pipe\\qvx-check.1x.0123456789abcdef0123456789abcdef"})
        EXPECT_EQ(0u, HostPipeServerId(bad)) << bad;
}

// Reads the pipe's DACL and expects a single allow entry whose SID equals the user SID from this
// process's token.
TEST(HostPipe, OnlyTheUserMayOpenIt) {
    std::string error;
    HANDLE pipe = CreateHostPipe(NewHostPipeName(), &error);
    ASSERT_NE(INVALID_HANDLE_VALUE, pipe) << error;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              GetSecurityInfo(pipe, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr, &sd));
    ASSERT_NE(nullptr, dacl);
    ASSERT_EQ(1, dacl->AceCount) << "one entry: the user's";
    void* ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, 0, &ace));
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    EXPECT_EQ(ACCESS_ALLOWED_ACE_TYPE, allowed->Header.AceType);
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    std::vector<uint8_t> user(512);
    DWORD n = 0;
    ASSERT_TRUE(GetTokenInformation(token, TokenUser, user.data(), static_cast<DWORD>(user.size()), &n));
    CloseHandle(token);
    EXPECT_TRUE(EqualSid(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &allowed->SidStart));
    // dacl points into the descriptor, so it is not used after the descriptor is freed.
    LocalFree(sd);
    CloseHandle(pipe);
}

// The "host" this program plays: a child of it connects to the pipe and says hello, so the
// client's process id is not the one the runner started.
int Impostor(const std::string& pipe) {
    // Run as "--host PIPE DLL", this program starts a copy of itself as the client, so the process
    // that connects to the pipe is not the one the runner launched. It returns 20 if the child
    // cannot start, and waits up to 30 s for it.
    std::string cmd = "\"" + SelfPath() + "\" --impostor-client \"" + pipe + "\"";
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessA(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return 20;
    WaitForSingleObject(pi.hProcess, 30000);
    return 0;
}

int ImpostorClient(const std::string& pipe) {
    // Returns 21 if the pipe cannot be opened; otherwise it sends a hello claiming the library
    // loaded, then reads until the runner closes the pipe.
    HANDLE h = CreateFileA(pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 21;
    Hello hello;
    hello.loaded = true;
    std::vector<uint8_t> frame = EncodeHello(hello);
    DWORD n = 0;
    WriteFile(h, frame.data(), static_cast<DWORD>(frame.size()), &n, nullptr);
    uint8_t buf[64];
    while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) {
    }
    return 0;
}

TEST(HostPipe, AClientOtherThanTheHostIsRefused) {
    // The host executable is this test program, so Start launches the impostor; the DLL path is
    // never loaded. Start must fail and its error must say a client other than the host answered.
    HostPort port(SelfPath(), "C:\\nowhere\\driver.dll", 5);
    Hello hello;
    std::string error;
    EXPECT_FALSE(port.Start(&hello, &error)) << "the impostor's hello was taken";
    EXPECT_NE(std::string::npos, error.find("instead of the host")) << error;
}

TEST(HostEnvironment, SecretVariablesAreLeftOut) {
    SetEnvironmentVariableA("QVX_TEST_SECRET", "s3cret");
    SetEnvironmentVariableA("QVX_TEST_KEPT", "kept");
    // The names are given in lower case but remove an upper-case variable, so matching ignores
    // case; a name that is not set is simply skipped.
    std::wstring env = EnvironmentWithout({"qvx_test_secret", "QVX_TEST_NOT_SET"});
    std::vector<std::wstring> entries;
    // The block is a run of NUL-terminated entries ending in an empty one; the loop stops at that
    // final empty entry.
    for (const wchar_t* p = env.c_str(); *p; p += wcslen(p) + 1) entries.emplace_back(p);
    ASSERT_GE(env.size(), 2u);
    EXPECT_EQ(L'\0', env[env.size() - 1]);
    EXPECT_EQ(L'\0', env[env.size() - 2]);
    bool kept = false, secret = false, path = false;
    for (const std::wstring& e : entries) {
        kept = kept || e == L"QVX_TEST_KEPT=kept";
        secret = secret || e.find(L"s3cret") != std::wstring::npos;
        // PATH must survive, showing that variables not named are kept; the prefix check ignores
        // case.
        path = path || _wcsnicmp(e.c_str(), L"PATH=", 5) == 0;
    }
    EXPECT_TRUE(kept);
    EXPECT_TRUE(path);
    EXPECT_FALSE(secret);
    // A null value deletes each variable, so later tests see the environment unchanged.
    SetEnvironmentVariableA("QVX_TEST_SECRET", nullptr);
    SetEnvironmentVariableA("QVX_TEST_KEPT", nullptr);
}

// A real DLL is copied to a temp name carrying the process id. While HeldFile holds it, writing,
// renaming and deleting must all fail, yet the loader can still map it; after the scope ends, a
// write must succeed.
TEST(HeldFile, LoadableButNotWritableWhileHeld) {
    char system[MAX_PATH] = {};
    GetSystemDirectoryA(system, sizeof system);
    std::string path = TempDir() + "qvx-held-" + std::to_string(GetCurrentProcessId()) + ".dll";
    std::string moved = path + ".moved";
    ASSERT_TRUE(CopyFileA((std::string(system) + "\\version.dll").c_str(), path.c_str(), FALSE));
    std::string bytes, error;
    {
        HeldFile held;
        ASSERT_TRUE(held.Open(path, &bytes, &error)) << error;
        EXPECT_EQ("MZ", bytes.substr(0, 2));
        // Every share mode is requested, so only the holder's own sharing can refuse this writer.
        HANDLE w = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_EQ(INVALID_HANDLE_VALUE, w) << "a writer got in";
        if (w != INVALID_HANDLE_VALUE) CloseHandle(w);
        EXPECT_FALSE(MoveFileExA(path.c_str(), moved.c_str(), MOVEFILE_REPLACE_EXISTING)) << "renamed while held";
        EXPECT_FALSE(DeleteFileA(path.c_str())) << "deleted while held";
        HMODULE m = LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        EXPECT_NE(nullptr, m) << "the loader can still map it (error " << GetLastError() << ")";
        if (m) FreeLibrary(m);
    }
    // Share mode 0 fails while any other handle is still open, so success proves HeldFile released
    // the file.
    HANDLE w = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(INVALID_HANDLE_VALUE, w) << "released at the end";
    if (w != INVALID_HANDLE_VALUE) CloseHandle(w);
    // Both names are removed, since a rename that wrongly succeeded would have left the file under
    // the new one.
    DeleteFileA(path.c_str());
    DeleteFileA(moved.c_str());
}

std::string FromEnv(const char* name) {
    char path[MAX_PATH * 2] = {};
    DWORD n = GetEnvironmentVariableA(name, path, sizeof path);
    // Returns empty both when the variable is unset and when its value does not fit, because then
    // n is the size the value would need.
    return n > 0 && n < sizeof path ? std::string(path) : std::string();
}
// The driver the channel tests call (the virtual card) and the real host (qvx-check.exe), set by CTest.
std::string TestDriver() { return FromEnv("QVX_TEST_DRIVER"); }
std::string CheckExe() { return FromEnv("QVX_TEST_CHECK_EXE"); }

// Only the input text is passed; the host adds its guarded output buffer as the last argument
// itself.
CallRequest HashOf(const std::string& data) {
    CallRequest r;
    r.entry = FindEntry("PKI_HashData");
    r.args.push_back(CallArg{false, 0, data});
    return r;
}

// The shared-memory channel and the pipe give the same answers.
TEST(HostChannel, SharedMemoryAndPipeAnswerAlike) {
    std::string dll = TestDriver();
    ASSERT_FALSE(dll.empty()) << "QVX_TEST_DRIVER is not set";
    // Two hosts for the same driver; UseSlots(0) gives the second no shared-memory slots, so every
    // call it makes goes over the pipe.
    HostPort fast(CheckExe(), dll, 20);
    HostPort pipe(CheckExe(), dll, 20);
    pipe.UseSlots(0);
    Hello hello;
    std::string error;
    ASSERT_TRUE(fast.Start(&hello, &error) && hello.loaded) << error;
    ASSERT_TRUE(pipe.Start(&hello, &error) && hello.loaded) << error;
    EXPECT_TRUE(fast.fast());
    EXPECT_FALSE(pipe.fast());
    // Three inputs: a short text, an empty one, and 3000 bytes.
    for (const std::string& data : {std::string("qvx-check"), std::string(), std::string(3000, 'x')}) {
        CallOutcome a = fast.Call(HashOf(data)), b = pipe.Call(HashOf(data));
        ASSERT_EQ(CallOutcome::Status::kReturned, a.status) << a.hostError;
        ASSERT_EQ(CallOutcome::Status::kReturned, b.status) << b.hostError;
        // Non-empty input must return code 0; the empty input's code is not fixed, only required
        // to match between the two channels.
        EXPECT_EQ(data.empty() ? a.result.code : 0, a.result.code) << data.size() << " bytes";
        EXPECT_EQ(a.result.code, b.result.code);
        // The whole returned region, guards included, must be byte for byte the same on both
        // channels.
        EXPECT_EQ(a.result.region, b.result.region) << data.size() << " bytes";
    }
    // A request larger than a slot goes over the pipe of the same host.
    CallOutcome big = fast.Call(HashOf(std::string(kSlotBytes, 'y')));
    EXPECT_EQ(CallOutcome::Status::kReturned, big.status) << big.hostError;
    EXPECT_EQ(fast.restarts(), 0);
}

// Two slots, each used by a thread of its own at the same time, each answered with its own data.
TEST(HostChannel, OneSlotPerThread) {
    std::string dll = TestDriver();
    ASSERT_FALSE(dll.empty()) << "QVX_TEST_DRIVER is not set";
    HostPort port(CheckExe(), dll, 20);
    port.UseSlots(2);
    Hello hello;
    std::string error;
    ASSERT_TRUE(port.Start(&hello, &error) && hello.loaded) << error;
    ASSERT_EQ(2u, port.slots());
    // Reference answers for "a" and "b", taken one call at a time; they must differ, or crossed
    // answers could not be told apart.
    std::vector<uint8_t> wantA = port.Call(HashOf("a")).result.region, wantB = port.Call(HashOf("b")).result.region;
    ASSERT_NE(wantA, wantB);
    bool otherOk = true;
    // 200 calls on slot 1 run here while the main thread makes 200 on slot 0. otherOk is only read
    // after join, which orders the two threads' accesses.
    std::thread other([&] {
        for (int i = 0; i < 200; ++i) {
            CallOutcome o = port.CallOn(1, HashOf("b"));
            if (o.status != CallOutcome::Status::kReturned || o.result.region != wantB) otherOk = false;
        }
    });
    for (int i = 0; i < 200; ++i) {
        CallOutcome o = port.CallOn(0, HashOf("a"));
        EXPECT_EQ(CallOutcome::Status::kReturned, o.status);
        if (wantA != o.result.region) {
            ADD_FAILURE() << "call " << i << " on slot 0 answered with another input";
            break;
        }
    }
    other.join();
    EXPECT_TRUE(otherOk) << "slot 1's answers were its own";
}

}  // namespace
}  // namespace qvxcheck

int main(int argc, char** argv) {
    // The first argument pattern is how a runner starts a host; the second is the impostor's
    // child. Anything else runs the tests.
    if (argc == 4 && std::string(argv[1]) == "--host") return qvxcheck::Impostor(argv[2]);
    if (argc == 3 && std::string(argv[1]) == "--impostor-client") return qvxcheck::ImpostorClient(argv[2]);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
