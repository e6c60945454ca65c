// qvx-check: runs a test plan against a card driver library in a host process of its own and
// reports every case; `qvx-check diff` compares two runs. The run itself is RunPlan (core);
// this file gives it Windows: the program's folder, the console prompt, the environment, the
// clock, the version resource and the host process.
#include "Cli.h"
#include "FromTrace.h"
#include "Gbk.h"
#include "DllInfo.h"
#include "Host.h"
#include "HostPort.h"
#include "Report.h"
#include "RunPlan.h"
#include "fuzz/RunFuzz.h"

#include <windows.h>

#include <cstdio>
#include <ctime>
#include <iostream>
#include <memory>

using namespace qvxcheck;

namespace {

std::string ExeDir(std::string* exe) {
    char path[MAX_PATH * 2] = {};
    GetModuleFileNameA(nullptr, path, sizeof path);
    *exe = path;
    std::string dir = path;
    size_t slash = dir.find_last_of("\\/");
    return slash == std::string::npos ? "." : dir.substr(0, slash);
}

std::string FullPath(const std::string& p) {
    char out[MAX_PATH * 2] = {};
    DWORD n = GetFullPathNameA(p.c_str(), sizeof out, out, nullptr);
    return n > 0 && n < sizeof out ? std::string(out) : p;
}

// A PIN from a masked console prompt (no echo); false if there is no console.
bool PromptPin(const std::string& name, std::string* pin) {
    HANDLE in = CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
    if (in == INVALID_HANDLE_VALUE) return false;
    DWORD mode = 0;
    bool console = GetConsoleMode(in, &mode);
    if (console) SetConsoleMode(in, mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
    std::fprintf(stderr, "PIN %s: ", name.c_str());
    std::fflush(stderr);
    char buf[64] = {};
    DWORD n = 0;
    bool ok = ReadFile(in, buf, sizeof buf - 1, &n, nullptr) != 0;
    if (console) SetConsoleMode(in, mode);
    CloseHandle(in);
    std::fprintf(stderr, "\n");
    std::string s(buf, n);
    SecureZeroMemory(buf, sizeof buf);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    *pin = s;
    return ok && !s.empty();
}

std::string NowIso() {
    std::time_t t = std::time(nullptr);
    std::tm tm = *std::gmtime(&t);
    char b[32];
    std::strftime(b, sizeof b, "%Y%m%dT%H%M%S", &tm);
    return b;
}

std::string WineVersion() {
    HMODULE nt = GetModuleHandleA("ntdll.dll");
    auto fn = nt ? reinterpret_cast<const char* (*)()>(reinterpret_cast<void*>(GetProcAddress(nt, "wine_get_version"))) : nullptr;
    return fn ? fn() : "";
}

// GBK (the ANSI code page of the driver's texts) to UTF-8 and back, for the JSON report: the
// project's one converter; an empty text where it refuses one (the report then keeps the bytes).
std::string GbkToUtf8(const std::string& s) {
    std::string out;
    return gbk::ToUtf8(s, &out) ? out : std::string();
}
std::string Utf8ToGbk(const std::string& s) {
    std::string out;
    return gbk::FromUtf8(s, &out) ? out : std::string();
}

// The machine as a run needs it: files, the console, the clock, the host process.
class WinSystem : public RunSystem {
public:
    std::string ProgramDir() override { return ExeDir(&exe_); }
    std::string ProgramPath() override {
        ExeDir(&exe_);
        return exe_;
    }
    std::string FullPath(const std::string& p) override { return ::FullPath(p); }
    bool PromptPin(const std::string& name, std::string* pin) override { return ::PromptPin(name, pin); }
    // Asked only for --pin NAME=env:VAR: each such variable is kept out of the host's environment.
    bool EnvVar(const std::string& name, std::string* value) override {
        secretVars_.push_back(name);
        char buf[256];
        DWORD n = GetEnvironmentVariableA(name.c_str(), buf, sizeof buf);
        if (n == 0 || n >= sizeof buf) return false;
        value->assign(buf, n);
        SecureZeroMemory(buf, sizeof buf);
        return true;
    }
    bool ReadLibrary(const std::string& path, std::string* bytes) override {
        std::string error;
        if (held_.Open(path, bytes, &error)) return true;
        std::cerr << "qvx-check: " << path << ": " << error << "\n";
        return false;
    }
    void ReadVersion(const std::string& dll, std::string* fileVersion, std::string* productVersion) override {
        ReadVersionResource(dll, fileVersion, productVersion);
    }
    std::string Now() override { return NowIso(); }
    std::string WineVersion() override { return ::WineVersion(); }
    double Millis() override { return ChannelNowMs(); }
    bool OutputIsTerminal() override { return GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_CHAR; }
    bool Is64Bit() override {
#if defined(_WIN64)
        return true;
#else
        return false;
#endif
    }
    std::unique_ptr<CallPort> StartHost(const std::string& dll, double timeoutSeconds, Hello* hello,
                                        std::string* error) override {
        auto port = std::make_unique<HostPort>(ProgramPath(), dll, timeoutSeconds);
        port->HideEnvironment(secretVars_);
        if (!port->Start(hello, error)) return nullptr;
        return port;
    }

private:
    std::string exe_;
    std::vector<std::string> secretVars_;
    HeldFile held_;  // the driver library, from its hash to the end of the run
};

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    SetJsonTextCodec(GbkToUtf8, Utf8ToGbk);
    CliOptions o;
    WinSystem system;
    std::string error;
    if (!ParseCli(args, &o, &error)) {
        std::cerr << "qvx-check: " << error << "\n" << kUsage;
        return kExitUsage;
    }
    switch (o.mode) {
    case CliOptions::Mode::kHost: return HostMain(o.hostPipe, o.hostDll);
    case CliOptions::Mode::kHelp: std::cout << kUsage; return kExitPass;
    case CliOptions::Mode::kDiff: return RunDiff(o, system, std::cout, std::cerr);
    case CliOptions::Mode::kFuzz: break;
    case CliOptions::Mode::kFromTrace: return FromTraceMain(o.trace, o.traceOut, o.exactCodes);
    case CliOptions::Mode::kRun: break;
    }
    try {
        if (o.mode == CliOptions::Mode::kFuzz) return RunFuzz(o, system, std::cout, std::cerr);
        return RunPlan(o, system, std::cout, std::cerr);
    } catch (const std::exception& e) {
        std::cerr << "qvx-check: internal error: " << e.what() << "\n";
        return kExitUsage;
    }
}
