// The spy's core: where each setting comes from, the trace path, and what a trace line holds:
// texts as UTF-8 or base64, secrets by length alone, the buffer's faults.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>
#include <string>

#include "Settings.h"
#include "Trace.h"

namespace qvxspy {
namespace {

using Json = nlohmann::json;

// "中文" in GBK and in UTF-8, written as bytes (narrow literals are compiled to GBK).
const std::string kGbk = "\xD6\xD0\xCE\xC4";
const std::string kUtf8 = "\xE4\xB8\xAD\xE6\x96\x87";

struct SettingsRow {
    const char* name;
    std::map<std::string, std::string> env;
    const char* ini;
    const char* driver;
    const char* driverFrom;
    const char* trace;
    const char* traceFrom;
    Secrets secrets;
    size_t warnings;
};

TEST(SpySettings, EnvironmentWinsOverTheIniFileWhichWinsOverTheDefaults) {
    const SettingsRow rows[] = {
        {"defaults", {}, "", "SSCardDriver.real.dll", "default", "T", "default", Secrets::kMasked, 0},
        {"ini only", {}, "[spy]\ndriver = C:\\v\\vendor.dll\ntrace=D:\\t\\%p.jsonl\nsecrets=clear\n", "C:\\v\\vendor.dll",
         "qvx-spy.ini", "D:\\t\\%p.jsonl", "qvx-spy.ini", Secrets::kClear, 0},
        {"environment wins",
         {{"QVX_SPY_DRIVER", "E:\\env.dll"}, {"QVX_SPY_TRACE", "E:\\%t.jsonl"}, {"QVX_SPY_SECRETS", "masked"}},
         "[spy]\ndriver = C:\\v\\vendor.dll\ntrace=D:\\t\\%p.jsonl\nsecrets=clear\n", "E:\\env.dll", "environment",
         "E:\\%t.jsonl", "environment", Secrets::kMasked, 0},
        {"an empty variable is not set", {{"QVX_SPY_DRIVER", ""}}, "[spy]\ndriver=ini.dll\n", "ini.dll", "qvx-spy.ini",
         "T", "default", Secrets::kMasked, 0},
        {"other sections and comments", {}, "; note\n[other]\ndriver=no.dll\n# x\n[SPY]\nDriver=yes.dll\n", "yes.dll",
         "qvx-spy.ini", "T", "default", Secrets::kMasked, 0},
        {"a BOM and CRLF line ends", {}, "\xEF\xBB\xBF[spy]\r\ndriver=bom.dll\r\n", "bom.dll", "qvx-spy.ini", "T",
         "default", Secrets::kMasked, 0},
        {"an unknown secrets word keeps them masked", {{"QVX_SPY_SECRETS", "yes"}}, "", "SSCardDriver.real.dll",
         "default", "T", "default", Secrets::kMasked, 1},
        {"bad ini lines are warnings", {}, "[spy]\nnonsense\ncolour=red\n[broken\n", "SSCardDriver.real.dll", "default",
         "T", "default", Secrets::kMasked, 3},
    };
    for (const SettingsRow& row : rows) {
        std::vector<std::string> warnings;
        const auto ini = ParseIni(row.ini, &warnings);
        auto env = [&](const char* name, std::string* out) {
            auto it = row.env.find(name);
            if (it == row.env.end()) return false;
            *out = it->second;
            return true;
        };
        Settings s = ResolveSettings(env, ini, "T");
        EXPECT_EQ(s.driver.value, row.driver) << row.name;
        EXPECT_EQ(s.driver.from, row.driverFrom) << row.name;
        EXPECT_EQ(s.trace.value, row.trace) << row.name;
        EXPECT_EQ(s.trace.from, row.traceFrom) << row.name;
        EXPECT_EQ(s.secrets, row.secrets) << row.name;
        EXPECT_EQ(warnings.size() + s.warnings.size(), row.warnings) << row.name;
    }
}

TEST(SpySettings, TracePathAndPathsBesideTheSpy) {
    EXPECT_EQ(ExpandTracePath("C:\\t\\app-%p-%t.jsonl", 4242, "20261217-101500"),
              "C:\\t\\app-4242-20261217-101500.jsonl");
    EXPECT_EQ(ExpandTracePath("100%%-%p%", 7, "x"), "100%-7%");
    EXPECT_EQ(ResolveBeside("C:\\spy", "SSCardDriver.real.dll"), "C:\\spy\\SSCardDriver.real.dll");
    EXPECT_EQ(ResolveBeside("C:\\spy\\", "sub\\a.dll"), "C:\\spy\\sub\\a.dll");
    EXPECT_EQ(ResolveBeside("C:\\spy", "D:\\v\\a.dll"), "D:\\v\\a.dll");
    EXPECT_EQ(ResolveBeside("C:\\spy", "\\\\server\\share\\a.dll"), "\\\\server\\share\\a.dll");
}

// Which bytes are GBK is gbk::ToUtf8's (gbk/tests); here, what a line makes of each kind.
TEST(SpyTrace, GbkTextsBecomeUtf8AndOtherBytesBase64) {
    CallRecord c;
    c.entry = "PKI_HashData";
    c.capacity = 4096;
    ArgRecord data;
    data.name = "data";
    data.bytes = kGbk;
    c.args = {data};
    c.message = "ok\xFF";
    const Json j = Json::parse(CallLine(c, Secrets::kMasked));
    EXPECT_EQ(j["args"][0]["text"], kUtf8);
    EXPECT_EQ(j["args"][0]["text_bytes"], 4);
    EXPECT_FALSE(j.contains("message"));
    EXPECT_EQ(j["message_base64"], "b2v/");
    EXPECT_EQ(j["message_bytes"], 3);

    // Characters JSON must escape, as the application passed them.
    c.args[0].bytes = "a\"b\\c\nd\re\tf\x01g/";
    c.message = "line one\r\nline two";
    const std::string line = CallLine(c, Secrets::kMasked);
    ASSERT_EQ(line.back(), '\n');
    EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line";
    const Json k = Json::parse(line);
    EXPECT_EQ(k["args"][0]["text"], c.args[0].bytes);
    EXPECT_EQ(k["message"], c.message);
}

CallRecord PinCall() {
    CallRecord c;
    c.seq = 9;
    c.pid = 100;
    c.tid = 200;
    c.startUs = 1000;
    c.endUs = 1500;
    c.durationUs = 498;
    c.entry = "iWriteCA_HSM_Step1";
    c.capacity = 1024;
    ArgRecord admin, user;
    admin.name = "adminPin";
    admin.secret = true;
    admin.bytes = "87654321";
    user.name = "userPin";
    user.secret = true;
    user.bytes = "135790";
    c.args = {admin, user};
    c.code = 301;
    // A library that echoes a PIN in its message.
    c.message = "wrong PIN 135790";
    return c;
}

TEST(SpyTrace, SecretsAreRecordedByLengthAloneAndMaskedInTheMessage) {
    const std::string line = CallLine(PinCall(), Secrets::kMasked);
    EXPECT_EQ(line.find("135790"), std::string::npos) << line;
    EXPECT_EQ(line.find("87654321"), std::string::npos) << line;
    const Json j = Json::parse(line);
    EXPECT_EQ(j["args"][0], (Json{{"name", "adminPin"}, {"secret", true}, {"text_bytes", 8}}));
    EXPECT_EQ(j["args"][1]["text_bytes"], 6);
    EXPECT_EQ(j["message"], "wrong PIN ****");
    EXPECT_EQ(j["message_masked"], true);
    EXPECT_EQ(j["seq"], 9);
    EXPECT_EQ(j["tid"], 200);
    EXPECT_EQ(j["duration_us"], 498);
    EXPECT_EQ(j["code"], 301);

    const Json clear = Json::parse(CallLine(PinCall(), Secrets::kClear));
    EXPECT_EQ(clear["args"][1]["text"], "135790");
    EXPECT_EQ(clear["message"], "wrong PIN 135790");
}

TEST(SpyTrace, BufferFaultsCodesAndNulls) {
    CallRecord c;
    c.entry = "PKI_GetCert";
    c.capacity = 512;
    ArgRecord type, none, cut;
    type.kind = ArgRecord::Kind::kCode;
    type.name = "certType";
    type.code = 12;
    none.kind = ArgRecord::Kind::kNull;
    none.name = "data";
    cut.name = "cert";
    cut.bytes = "abc";
    cut.terminated = false;
    c.args = {type, none, cut};
    c.overrun = 3;
    c.terminated = false;
    const Json j = Json::parse(CallLine(c, Secrets::kMasked));
    EXPECT_EQ(j["args"][0], (Json{{"name", "certType"}, {"code", 12}}));
    EXPECT_EQ(j["args"][1], (Json{{"name", "data"}, {"null", true}}));
    EXPECT_EQ(j["args"][2]["unterminated"], true);
    EXPECT_EQ(j["buffer"], (Json{{"capacity", 512}, {"terminated", false}, {"overrun", 3}}));
}

TEST(SpyTrace, HeaderNamesTheLibraryAndSaysWhenSecretsAreInClear) {
    Header h;
    h.spyVersion = "2.0.0.2";
    h.bitness = "x86";
    h.pid = 5;
    h.executable = "C:\\\xD6\xD0\\app.exe";
    h.realPath = "C:\\v\\SSCardDriver.real.dll";
    h.loaded = true;
    h.realSize = 1234;
    h.realSha256 = std::string(64, 'a');
    h.fileVersion = "1.2.3.4";
    Json j = Json::parse(HeaderLine(h));
    EXPECT_EQ(j["trace"], kTraceFormat);
    EXPECT_EQ(j["process"]["path"], "C:\\\xE4\xB8\xAD\\app.exe");
    EXPECT_EQ(j["real"]["size"], 1234);
    EXPECT_EQ(j["real"]["file_version"], "1.2.3.4");
    EXPECT_EQ(j["secrets"], "masked");
    EXPECT_FALSE(j.contains("secrets_warning"));

    h.settings.secrets = Secrets::kClear;
    h.loaded = false;
    h.loadError = "cannot load the real library C:\\v\\SSCardDriver.real.dll: error 126";
    j = Json::parse(HeaderLine(h));
    EXPECT_EQ(j["secrets"], "clear");
    EXPECT_TRUE(j.contains("secrets_warning"));
    EXPECT_EQ(j["real"]["loaded"], false);
    EXPECT_EQ(j["real"]["code"], kCodeNoRealLibrary);
    EXPECT_NE(j["real"]["error"].get<std::string>().find("SSCardDriver.real.dll"), std::string::npos);
}

}  // namespace
}  // namespace qvxspy
