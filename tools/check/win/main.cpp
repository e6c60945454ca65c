// qvx-check: runs a test plan against a card driver library in a host process of its own and
// reports every case; `qvx-check diff` compares two runs.
#include "Cli.h"
#include "Crypto.h"
#include "Diff.h"
#include "FromTrace.h"
#include "DllFile.h"
#include "DllInfo.h"
#include "Engine.h"
#include "EntryPoints.h"
#include "Host.h"
#include "HostPort.h"
#include "Plan.h"
#include "Report.h"

#include <windows.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>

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

bool WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    out.close();
    return static_cast<bool>(out);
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

// GBK (the ANSI code page of the driver's texts) to UTF-8 and back, for the JSON report.
std::string Convert(const std::string& s, UINT from, UINT to) {
    if (s.empty()) return s;
    int n = MultiByteToWideChar(from, MB_ERR_INVALID_CHARS, s.data(), static_cast<int>(s.size()), nullptr, 0);
    if (n <= 0) return "";
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(from, 0, s.data(), static_cast<int>(s.size()), &w[0], n);
    int m = WideCharToMultiByte(to, 0, w.data(), n, nullptr, 0, nullptr, nullptr);
    if (m <= 0) return "";
    std::string out(static_cast<size_t>(m), '\0');
    WideCharToMultiByte(to, 0, w.data(), n, &out[0], m, nullptr, nullptr);
    return out;
}
std::string GbkToUtf8(const std::string& s) { return Convert(s, 936, CP_UTF8); }
std::string Utf8ToGbk(const std::string& s) { return Convert(s, CP_UTF8, 936); }

int RunDiff(const CliOptions& o) {
    RunReport a, b;
    std::string text, error;
    for (int i = 0; i < 2; ++i) {
        const std::string& path = i ? o.diffNew : o.diffOld;
        if (!ReadFileBytes(path, &text)) {
            std::cerr << "qvx-check: cannot read " << path << "\n";
            return kExitUsage;
        }
        if (!FromJson(text, i ? &b : &a, &error)) {
            std::cerr << "qvx-check: " << path << ": " << error << "\n";
            return kExitUsage;
        }
    }
    DiffResult d = DiffReports(a, b);
    std::cout << FormatDiff(d, o.diffOld, o.diffNew);
    return d.Worse() ? kExitFail : kExitPass;
}

int RunPlan(const CliOptions& o) {
    LARGE_INTEGER f, t0, t1;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&t0);
    std::string exe;
    std::string dir = ExeDir(&exe);
    std::string dll = FullPath(o.driver.empty() ? dir + "\\SSCardDriver.dll" : o.driver);
    std::string planPath = o.plan.empty() ? dir + "\\plans\\builtin.toml" : o.plan;

    // The plan first: a plan error is reported before the library is touched.
    Plan plan;
    std::vector<PlanError> errors;
    if (!LoadPlan(planPath, &plan, &errors)) {
        for (const PlanError& e : errors) std::cerr << "qvx-check: plan error: " << e.Format() << "\n";
        return kExitUsage;
    }
    std::vector<std::string> unknown;
    SelectCases(plan, o.only, &unknown);
    if (!unknown.empty()) {
        std::cerr << "qvx-check: --only " << unknown[0] << ": no case or tag of that name in " << planPath << "\n";
        return kExitUsage;
    }

    RunOptions ro;
    ro.only = o.only;
    ro.allowWrites = o.allowWrites;
    ro.cardSerial = o.cardSerial;
    ro.signRounds = o.signRounds;
    ro.repeat = o.repeat;
    ro.failOnSkip = o.failOnSkip;
    ro.timeoutSeconds = o.timeoutSeconds;
    ro.now = NowIso();
    for (const auto& p : o.pins) {
        std::string pin;
        if (p.second == "prompt") {
            if (!PromptPin(p.first, &pin)) {
                std::cerr << "qvx-check: no PIN " << p.first << " could be read from the console\n";
                return kExitUsage;
            }
        } else {
            std::string var = p.second.substr(4);
            char buf[256];
            DWORD n = GetEnvironmentVariableA(var.c_str(), buf, sizeof buf);
            if (n == 0 || n >= sizeof buf) {
                std::cerr << "qvx-check: --pin " << p.first << ": the environment variable " << var << " is not set\n";
                return kExitUsage;
            }
            pin.assign(buf, n);
            SecureZeroMemory(buf, sizeof buf);
        }
        ro.pins[p.first] = pin;
    }

    RunReport report;
    report.toolVersion = "1.0";
    report.planFile = planPath;
    report.planName = plan.name;
    report.dll.path = dll;
    std::string bytes;
    if (!ReadFileBytes(dll, &bytes)) {
        std::cerr << "qvx-check: cannot read the driver library " << dll << "\n";
        return kExitLoad;
    }
    uint16_t machine = 0;
    std::string peError;
    if (!ReadPeMachine(bytes, &machine, &peError)) {
        std::cerr << "qvx-check: " << dll << ": " << peError << "\n";
        return kExitLoad;
    }
#if defined(_WIN64)
    const uint16_t ours = kMachineAmd64;
    const char* other = "the i686 (32-bit) qvx-check.exe";
    const char* build = "x86_64";
#else
    const uint16_t ours = kMachineI386;
    const char* other = "the x86_64 (64-bit) qvx-check.exe";
    const char* build = "i686";
#endif
    if (machine != ours) {
        std::cerr << "qvx-check: " << dll << " is a " << MachineName(machine) << " library and this qvx-check.exe is the "
                  << build << " build, which loads only " << MachineName(ours) << " libraries: use " << other << "\n";
        return kExitLoad;
    }
    report.dll.size = bytes.size();
    report.dll.sha256 = Sha256Hex(bytes);
    report.dll.machine = MachineName(machine);
    ReadVersionResource(dll, &report.dll.fileVersion, &report.dll.productVersion);
    report.environment["build"] = build;
    report.environment["time"] = ro.now;
    std::string wine = WineVersion();
    if (!wine.empty()) report.environment["wine"] = wine;
    report.options["allow_writes"] = o.allowWrites ? "yes" : "no";
    report.options["repeat"] = std::to_string(o.repeat);
    report.options["sign_rounds"] = std::to_string(o.signRounds);
    report.options["timeout_s"] = std::to_string(o.timeoutSeconds);

    HostPort port(exe, dll, o.timeoutSeconds);
    Hello hello;
    std::string error;
    if (!port.Start(&hello, &error)) {
        std::cerr << "qvx-check: " << dll << ": " << error << "\n";
        return kExitLoad;
    }
    if (!hello.loaded) {
        std::cerr << "qvx-check: " << dll << " could not be loaded: " << hello.loadErrorText << " (error "
                  << hello.loadError << ")\n";
        return kExitLoad;
    }
    for (int i = 0; i < kEntryCount; ++i)
        report.dll.exports[Entry(i).name] = ExportInfo{hello.forms[i], hello.decoratedNames[i]};

    std::cout << "qvx-check " << report.toolVersion << " (" << build << ")\n"
              << "driver  " << dll << "\n        " << bytes.size() << " bytes, sha256 " << report.dll.sha256 << "\n";
    if (!report.dll.fileVersion.empty())
        std::cout << "        file version " << report.dll.fileVersion << ", product version " << report.dll.productVersion << "\n";
    int plain = 0, decorated = 0;
    for (int i = 0; i < kEntryCount; ++i) {
        plain += hello.forms[i] == ExportForm::kPlain;
        decorated += hello.forms[i] == ExportForm::kDecorated;
    }
    std::cout << "        exports: " << plain << " plain, " << decorated << " decorated, "
              << (kEntryCount - plain - decorated) << " missing\n"
              << "plan    " << planPath << (plan.name.empty() ? "" : " (" + plan.name + ")") << "\n";
    size_t signCases = 0;
    std::vector<bool> sel = SelectCases(plan, o.only, nullptr);
    for (size_t i = 0; i < plan.cases.size(); ++i)
        if (sel[i] && plan.cases[i].roundsFromSignRounds) ++signCases;
    if (signCases)
        std::printf("signing %d rounds in %zu case(s): on a real card at ~0.5 s a signature that is about %.0f s\n",
                    o.signRounds, signCases, 0.5 * o.signRounds * static_cast<double>(signCases));
    std::cout << "\n";
    std::cout.flush();

    Engine engine(plan, ro, port);
    engine.Run(report.dll.exports, &report, [](size_t i, size_t total, const CaseResult& r) {
        std::cout << ConsoleLine(i, total, r);
        std::cout.flush();
    });
    QueryPerformanceCounter(&t1);
    report.wallMs = 1000.0 * static_cast<double>(t1.QuadPart - t0.QuadPart) / static_cast<double>(f.QuadPart);
    std::cout << ConsoleSummary(report);
    if (!o.json.empty() && !WriteText(o.json, ToJson(report))) {
        std::cerr << "qvx-check: cannot write " << o.json << "\n";
        return kExitUsage;
    }
    if (!o.junit.empty() && !WriteText(o.junit, ToJunit(report))) {
        std::cerr << "qvx-check: cannot write " << o.junit << "\n";
        return kExitUsage;
    }
    return report.exitCode;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    SetJsonTextCodec(GbkToUtf8, Utf8ToGbk);
    CliOptions o;
    std::string error;
    if (!ParseCli(args, &o, &error)) {
        std::cerr << "qvx-check: " << error << "\n" << kUsage;
        return kExitUsage;
    }
    switch (o.mode) {
    case CliOptions::Mode::kHost: return HostMain(o.hostPipe, o.hostDll);
    case CliOptions::Mode::kHelp: std::cout << kUsage; return kExitPass;
    case CliOptions::Mode::kDiff: return RunDiff(o);
    case CliOptions::Mode::kFromTrace: return FromTraceMain(o.trace, o.traceOut, o.exactCodes);
    case CliOptions::Mode::kRun: break;
    }
    try {
        return RunPlan(o);
    } catch (const std::exception& e) {
        std::cerr << "qvx-check: internal error: " << e.what() << "\n";
        return kExitUsage;
    }
}
