// A whole run from its command line to its exit code, console and reports, on a fake machine
// whose host is the card's operations in-process.
#include "RunPlan.h"

#include "DllFile.h"
#include "InProcessPort.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>

namespace qvxcheck {
namespace {

// The smallest PE header: "MZ", e_lfanew, "PE\0\0", the machine.
std::string PeFile(uint16_t machine) {
    // Builds a 256-byte (0x100) zero-filled image: byte 0x3C holds e_lfanew = 0x80, so the
    // "PE\0\0" signature sits at 0x80 and the machine word follows it at 0x84, low byte first. The
    // "256 bytes" the console test expects is this size.
    std::string pe(0x100, '\0');
    pe[0] = 'M';
    pe[1] = 'Z';
    pe[0x3C] = '\x80';
    pe.replace(0x80, 4, std::string("PE\0\0", 4));
    pe[0x84] = static_cast<char>(machine & 0xFF);
    pe[0x85] = static_cast<char>(machine >> 8);
    return pe;
}

// Forwards every call to a port it does not own, so StartHost can return a fresh unique_ptr each
// time while the single InProcessPort stays owned by the FakeSystem and outlives every port handed
// out.
class ForwardPort : public CallPort {
public:
    explicit ForwardPort(CallPort& to) : to_(to) {}
    CallOutcome Call(const CallRequest& r) override { return to_.Call(r); }
    bool Stats(HostStats* s) override { return to_.Stats(s); }

private:
    CallPort& to_;
};

class FakeSystem : public RunSystem {
public:
    // ReadFile looks here before the real disk; written is kept apart, so a report the run wrote
    // is not readable until a test copies it into files.
    std::map<std::string, std::string> files;    // besides the real files (the plan)
    std::map<std::string, std::string> written;  // what the run wrote
    std::map<std::string, std::string> env, prompts;
    // Every path ReadFile served from `files`, not only DLLs; the refusal test reads it as "the
    // driver was read" because there the map holds only the driver.
    std::vector<std::string> dllReads;
    // Each flag, when false, makes its own step fail: host start, library load, report writes, or
    // the 64-bit check.
    bool hostStarts = true, dllLoads = true, writable = true, wide = true;
    // Counts StartHost calls, including ones that fail, so a refusal can tell whether the run
    // reached the host at all.
    int hostsStarted = 0;
    InProcessPort card;

    std::string ProgramDir() override { return "C:\\qvx"; }
    std::string ProgramPath() override { return "C:\\qvx\\qvx-check.exe"; }
    std::string FullPath(const std::string& p) override { return p; }
    // A map hit is recorded and returned; anything else, such as a plan file, goes to the real
    // file system through the base class.
    bool ReadFile(const std::string& path, std::string* bytes) override {
        auto it = files.find(path);
        if (it != files.end()) {
            dllReads.push_back(path);
            *bytes = it->second;
            return true;
        }
        return RunSystem::ReadFile(path, bytes);
    }
    // With writable false every write fails, which is how an unwritable report path is produced.
    bool WriteFile(const std::string& path, const std::string& text) override {
        if (!writable) return false;
        written[path] = text;
        return true;
    }
    bool PromptPin(const std::string& name, std::string* pin) override { return Lookup(prompts, name, pin); }
    bool EnvVar(const std::string& name, std::string* value) override { return Lookup(env, name, value); }
    void ReadVersion(const std::string&, std::string* f, std::string* p) override {
        *f = "1.2.3.4";
        *p = "1.2";
    }
    std::string Now() override { return "20270101T000000"; }
    std::string WineVersion() override { return "wine-test"; }
    // Each call advances the clock by 250 ms and returns the new value (250, then 500, ...), so
    // any timing the run prints is the same on every run.
    double Millis() override { return clock_ += 250; }
    bool Is64Bit() override { return wide; }
    // A failed start returns null with an error. A failed load still returns a port, but its hello
    // carries error 193 and its text. A good load marks every export plain, which the first test
    // expects the console to count as "13 plain, 0 decorated, 0 missing".
    std::unique_ptr<CallPort> StartHost(const std::string&, double, Hello* hello, std::string* error) override {
        ++hostsStarted;
        if (!hostStarts) {
            *error = "the host process could not be started";
            return nullptr;
        }
        hello->loaded = dllLoads;
        if (!dllLoads) {
            hello->loadError = 193;
            hello->loadErrorText = "not a valid Win32 application";
            return std::make_unique<ForwardPort>(card);
        }
        for (ExportForm& f : hello->forms) f = ExportForm::kPlain;
        return std::make_unique<ForwardPort>(card);
    }

private:
    // On a missing key the output is left untouched and false tells the caller nothing was found.
    static bool Lookup(const std::map<std::string, std::string>& m, const std::string& k, std::string* v) {
        auto it = m.find(k);
        if (it == m.end()) return false;
        *v = it->second;
        return true;
    }
    double clock_ = 0;
};

class RunPlanTest : public ::testing::Test {
protected:
    void SetUp() override {
        // These go into the real process environment, not sys.env, so they reach code that reads
        // the environment directly rather than through EnvVar.
        setenv("QUORVEX_CARD_PROMPT", "answer", 1);
        setenv("QUORVEX_CARD_PIN", "123456", 1);
        // The driver at ProgramDir's name is served from the map as a 64-bit image, matching wide
        // = true.
        sys.files["C:\\qvx\\SSCardDriver.dll"] = PeFile(kMachineAmd64);
        cli.plan = QVX_BUILTIN_PLAN;
        cli.signRounds = 2;
    }
    int Run() {
        // Both streams are cleared first, so each run's text stands alone when a test calls Run
        // again.
        out.str("");
        err.str("");
        return RunPlan(cli, sys, out, err);
    }
    FakeSystem sys;
    CliOptions cli;
    std::ostringstream out, err;
};

TEST_F(RunPlanTest, ARunWritesItsConsoleAndReports) {
    cli.json = "run.json";
    cli.junit = "run.xml";
    // The PIN comes from an environment variable through the fake EnvVar; the checks at the end
    // make sure its value reaches neither the console nor the JSON report.
    cli.pins = {{"user", "env:QVX_PIN"}};
    sys.env["QVX_PIN"] = "123456";
    ASSERT_EQ(kExitPass, Run()) << out.str() << err.str();
    std::string o = out.str();
    // A find result of 0 means the console output begins with exactly this banner, including the
    // SHA-256 of the same 256 bytes the fake serves.
    EXPECT_EQ(0u, o.find("qvx-check 1.0 (x86_64)\ndriver  C:\\qvx\\SSCardDriver.dll\n        256 bytes, sha256 " +
                         Sha256Hex(PeFile(kMachineAmd64)) + "\n        file version 1.2.3.4, product version 1.2\n"))
        << o;
    EXPECT_NE(std::string::npos, o.find("        exports: 13 plain, 0 decorated, 0 missing\nplan    " +
                                        std::string(QVX_BUILTIN_PLAN) + " (built-in)\n"))
        << o;
    EXPECT_NE(std::string::npos, o.find("signing 2 rounds in 1 case(s): on a real card at ~0.5 s a signature that is "
                                        "about 1 s\n\n"))
        << o;
    EXPECT_NE(std::string::npos, o.find("] cert.sign ...")) << o;
    EXPECT_NE(std::string::npos, o.find("exit code 0")) << o;
    EXPECT_EQ(std::string::npos, o.find("123456")) << "no PIN on the console";
    // A count of 1 means the report was written under the exact name given on the command line.
    ASSERT_EQ(1u, sys.written.count("run.json"));
    ASSERT_EQ(1u, sys.written.count("run.xml"));
    const std::string& json = sys.written["run.json"];
    EXPECT_NE(std::string::npos, json.find("\"wine\": \"wine-test\"")) << json.substr(0, 600);
    EXPECT_NE(std::string::npos, json.find("\"allow_writes\": \"no\"")) << json.substr(0, 900);
    EXPECT_EQ(std::string::npos, json.find("123456")) << "no PIN in the report";
    EXPECT_NE(std::string::npos, sys.written["run.xml"].find("<testsuite")) << sys.written["run.xml"];
    EXPECT_EQ("", err.str());
}

// Each refusal: its exit code, its message, and how far the run got before it.
struct Refusal {
    const char* name;
    std::function<void(FakeSystem&, CliOptions&)> setUp;
    int exitCode;
    const char* message;
    // How far the run got before refusing: whether the driver was read from the map, and whether a
    // host was started.
    bool dllRead, hostStarted;
};

TEST_F(RunPlanTest, RefusalsNameTheirCauseAndStopEarly) {
    const std::string dll = "C:\\qvx\\SSCardDriver.dll";
    // The cases run roughly in the order the run checks things: options and PINs before any file
    // is touched, then the library's file and architecture, then the host, and last the reports.
    const Refusal refusals[] = {
        {"plan error", [](FakeSystem&, CliOptions& c) { c.plan = "no-such-plan.toml"; }, kExitUsage,
         "qvx-check: plan error: no-such-plan.toml:0: key '(file)': cannot read the plan file\n", false, false},
        {"unknown --only", [](FakeSystem&, CliOptions& c) { c.only = {"hash.1", "nothing.such"}; }, kExitUsage,
         "qvx-check: --only nothing.such: no case or tag of that name in ", false, false},
        {"unset PIN variable", [](FakeSystem&, CliOptions& c) { c.pins = {{"user", "env:QVX_NONE"}}; }, kExitUsage,
         "qvx-check: --pin user: the environment variable QVX_NONE is not set\n", false, false},
        {"no PIN at the prompt", [](FakeSystem&, CliOptions& c) { c.pins = {{"admin", "prompt"}}; }, kExitUsage,
         "qvx-check: no PIN admin could be read from the console\n", false, false},
        {"a write without its way back",
         [](FakeSystem& s, CliOptions& c) {
             // Writes are allowed and four PINs are given, but not reset-user; the run must refuse
             // before reading the driver or starting a host.
             c.allowWrites = true;
             c.cardSerial = "01";
             for (const char* name : {"user", "new-user", "admin", "master-key"}) {
                 c.pins.emplace_back(name, std::string("env:P_") + name);
                 s.env[std::string("P_") + name] = "12345678";
             }
         },
         kExitUsage,
         "qvx-check: pin.reset changes the card, and pin.restore-after-reset, which changes it back, needs --pin "
         "reset-user: give it, or leave pin.reset out (nothing was called)\n",
         false, false},
        {"no such library", [](FakeSystem&, CliOptions& c) { c.driver = "D:\\nowhere.dll"; }, kExitLoad,
         "qvx-check: cannot read the driver library D:\\nowhere.dll\n", false, false},
        {"not a PE file", [&](FakeSystem& s, CliOptions&) { s.files[dll] = "not a library at all"; }, kExitLoad,
         "not a Windows DLL", true, false},
        {"32-bit library", [&](FakeSystem& s, CliOptions&) { s.files[dll] = PeFile(kMachineI386); }, kExitLoad,
         "is a x86 library and this qvx-check.exe is the x86_64 build, which loads only x64 libraries: use the i686 "
         "(32-bit) qvx-check.exe\n",
         true, false},
        {"64-bit library, i686 program", [](FakeSystem& s, CliOptions&) { s.wide = false; }, kExitLoad,
         "is a x64 library and this qvx-check.exe is the i686 build, which loads only x86 libraries: use the x86_64 "
         "(64-bit) qvx-check.exe\n",
         true, false},
        {"no host", [](FakeSystem& s, CliOptions&) { s.hostStarts = false; }, kExitLoad,
         "qvx-check: C:\\qvx\\SSCardDriver.dll: the host process could not be started\n", true, true},
        {"not loaded", [](FakeSystem& s, CliOptions&) { s.dllLoads = false; }, kExitLoad,
         "qvx-check: C:\\qvx\\SSCardDriver.dll could not be loaded: not a valid Win32 application (error 193)\n", true,
         true},
        {"report not writable",
         [](FakeSystem& s, CliOptions& c) {
             // A report path that cannot be written is only found out after the driver was read
             // and the host started, so both expectations are true.
             s.writable = false;
             c.json = "Q:\\run.json";
         },
         kExitUsage, "qvx-check: cannot write Q:\\run.json\n", true, true},
    };
    // The cases share one fixture, so every flag, counter, the driver bytes and the options are
    // reset before each case; otherwise a previous case's change would decide the next one.
    for (const Refusal& r : refusals) {
        sys.files[dll] = PeFile(kMachineAmd64);
        sys.dllReads.clear();
        sys.hostsStarted = 0;
        sys.wide = sys.hostStarts = sys.dllLoads = sys.writable = true;
        cli = CliOptions();
        cli.plan = QVX_BUILTIN_PLAN;
        // One signing round keeps each case's run short.
        cli.signRounds = 1;
        r.setUp(sys, cli);
        EXPECT_EQ(r.exitCode, Run()) << r.name << ": " << err.str();
        EXPECT_NE(std::string::npos, err.str().find(r.message)) << r.name << ": " << err.str();
        // Compares the expected progress with what the fake recorded: any map read counts as
        // reading the driver.
        EXPECT_EQ(r.dllRead, !sys.dllReads.empty()) << r.name;
        EXPECT_EQ(r.hostStarted, sys.hostsStarted > 0) << r.name;
    }
}

// Writes a report, compares it with itself, then checks that a missing file and an unreadable "{}"
// report are both refused with usage errors that name the file.
TEST_F(RunPlanTest, DiffOfTwoRuns) {
    cli.json = "a.json";
    ASSERT_EQ(kExitPass, Run()) << err.str();
    // ReadFile never looks in `written`, so the report is copied into `files` to make it readable
    // by RunDiff.
    sys.files["a.json"] = sys.written["a.json"];
    CliOptions d;
    d.mode = CliOptions::Mode::kDiff;
    d.diffOld = d.diffNew = "a.json";
    EXPECT_EQ(kExitPass, RunDiff(d, sys, out, err));
    EXPECT_NE(std::string::npos, out.str().find("no differences")) << out.str();
    // RunDiff does not clear the streams the way Run does, so each find searches all the text
    // written so far.
    d.diffNew = "missing.json";
    EXPECT_EQ(kExitUsage, RunDiff(d, sys, out, err));
    EXPECT_NE(std::string::npos, err.str().find("qvx-check: cannot read missing.json\n")) << err.str();
    sys.files["bad.json"] = "{}";
    d.diffNew = "bad.json";
    EXPECT_EQ(kExitUsage, RunDiff(d, sys, out, err));
    EXPECT_NE(std::string::npos, err.str().find("qvx-check: bad.json: ")) << err.str();
}

}  // namespace
}  // namespace qvxcheck
