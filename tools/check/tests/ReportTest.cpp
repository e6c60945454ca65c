#include "Diff.h"
#include "DllFile.h"
#include "Report.h"

#include <gtest/gtest.h>

namespace qvxcheck {
namespace {

CaseResult Case(const std::string& name, Verdict v, int32_t code, std::vector<double> times = {}) {
    CaseResult c;
    c.name = name;
    c.entry = "PKI_SignData";
    c.verdict = v;
    c.called = true;
    c.code = code;
    c.timesMs = std::move(times);
    return c;
}

RunReport Sample() {
    RunReport r;
    r.dll.path = "C:\\drivers\\SSCardDriver.dll";
    r.dll.sha256 = std::string(64, 'a');
    r.dll.exports["PKI_SignData"] = ExportInfo{ExportForm::kPlain, ""};
    r.dll.exports["PKI_HashData"] = ExportInfo{ExportForm::kPlain, ""};
    r.cases.push_back(Case("sign.default", Verdict::kPass, 0, {2.0, 2.5}));
    r.cases.push_back(Case("verify.card-signature", Verdict::kPass, 0, {3.0}));
    r.cases.back().message = "\xD1\xE9\xC7\xA9\xB3\xC9\xB9\xA6";  // GBK bytes survive the round trip
    r.cases.push_back(Case("cert.sign", Verdict::kPass, 0));
    r.cases.back().output = "MIIB";
    r.timing["PKI_SignData"] = ComputeStats({2.0, 2.5, 3.0});
    return r;
}

TEST(Report, JsonRoundTrip) {
    RunReport a = Sample();
    RunReport b;
    std::string error;
    ASSERT_TRUE(FromJson(ToJson(a), &b, &error)) << error;
    ASSERT_EQ(3u, b.cases.size());
    EXPECT_EQ(a.cases[1].message, b.cases[1].message);
    EXPECT_EQ("MIIB", b.cases[2].output);
    EXPECT_EQ(a.dll.path, b.dll.path);
    EXPECT_DOUBLE_EQ(2.5, b.timing["PKI_SignData"].median);
    EXPECT_FALSE(FromJson("{\"tool\":\"other\"}", &b, &error));
    EXPECT_FALSE(FromJson("not json", &b, &error));
    EXPECT_FALSE(FromJson("{\"tool\":\"qvx-check\",\"cases\":[{\"name\":\"a\",\"verdict\":\"great\"}]}", &b, &error));
    EXPECT_NE(std::string::npos, error.find("unknown verdict"));
}

// Every text from the host is the driver's to choose: bytes that are not UTF-8 in an export's
// name, a certificate, a version resource or a message still give a report, and the texts
// kept for comparison come back byte for byte.
TEST(Report, DriverBytesThatAreNotUtf8) {
    RunReport a = Sample();
    const std::string name = "_PKI_GetCert@8\xC0\xAF\xFF";
    const std::string cert = "MIIB\xFF\xFE\x80";
    a.dll.exports["PKI_GetCert"] = ExportInfo{ExportForm::kDecorated, name};
    a.dll.fileVersion = "1.0\xFF";
    a.dll.productVersion = "\xED\xA0\x80";  // an encoded surrogate
    a.cases[2].output = cert;
    a.cases[1].message = std::string("\x00\x01\xFF", 3);
    a.cases[1].warnings.push_back("\xF8\x88\x80\x80\x80");
    std::string text;
    ASSERT_NO_THROW(text = ToJson(a));
    EXPECT_NE(std::string::npos, text.find("\"output_base64\"")) << text;
    RunReport b;
    std::string error;
    ASSERT_TRUE(FromJson(text, &b, &error)) << error;
    EXPECT_EQ(cert, b.cases[2].output);
    EXPECT_EQ(name, b.dll.exports["PKI_GetCert"].decoratedName);
    EXPECT_EQ(a.cases[1].message, b.cases[1].message);
    // A text that is UTF-8 already is written as it is, without a second copy.
    size_t copies = 0;
    for (size_t at = 0; (at = text.find("_base64\"", at)) != std::string::npos; ++at) ++copies;
    EXPECT_EQ(2u, copies) << "the raw bytes of the certificate and of the export's name, nothing else";
    std::string junit;
    ASSERT_NO_THROW(junit = ToJunit(a));
    EXPECT_NE(std::string::npos, junit.find("cert.sign"));
}

TEST(Diff, SlowerSignAndFailingVerifyAreWorse) {
    RunReport a = Sample(), b = Sample();
    b.cases[1].verdict = Verdict::kFail;
    b.cases[1].code = 205;
    b.timing["PKI_SignData"] = ComputeStats({7.0, 7.5, 8.0});
    DiffResult d = DiffReports(a, b);
    ASSERT_TRUE(d.Worse());
    std::string text = FormatDiff(d, "old.json", "new.json");
    EXPECT_NE(std::string::npos, text.find("worse  case verify.card-signature: pass -> fail")) << text;
    EXPECT_NE(std::string::npos, text.find("worse  timing PKI_SignData: median 2.50 ms -> 7.50 ms (+200%)")) << text;
    EXPECT_FALSE(DiffReports(a, a).Worse());
}

TEST(Diff, ThresholdsCertificatesAndExports) {
    RunReport a = Sample(), b = Sample();
    b.timing["PKI_SignData"] = ComputeStats({2.0, 3.4, 3.0});  // +0.9 ms: under 1 ms, not reported
    EXPECT_TRUE(DiffReports(a, b).lines.empty());
    b.timing["PKI_SignData"] = ComputeStats({0.5, 0.6, 0.7});  // faster: noted, not worse
    DiffResult faster = DiffReports(a, b);
    ASSERT_EQ(1u, faster.lines.size());
    EXPECT_FALSE(faster.Worse());
    RunReport c = Sample();
    c.cases[2].output = "MIIC";
    c.dll.exports["PKI_HashData"].form = ExportForm::kMissing;
    DiffResult d = DiffReports(a, c);
    std::string text = FormatDiff(d, "a", "c");
    EXPECT_NE(std::string::npos, text.find("worse  case cert.sign: the certificate changed")) << text;
    EXPECT_NE(std::string::npos, text.find("worse  export PKI_HashData: disappeared")) << text;
    DiffResult back = DiffReports(c, a);
    EXPECT_NE(std::string::npos, FormatDiff(back, "c", "a").find("note   export PKI_HashData: appeared"));
}

TEST(Report, ConsoleAndJunit) {
    CaseResult c = Case("sign.default", Verdict::kPass, 0, {3.1});
    EXPECT_EQ("[ 12/48] sign.default ...................... ok  3.1 ms\n", ConsoleLine(12, 48, c));
    c.verdict = Verdict::kFail;
    c.reason = "overrun by 1 byte";
    EXPECT_NE(std::string::npos, ConsoleLine(1, 9, c).find("FAIL  3.1 ms\n        overrun by 1 byte\n"));
    RunReport r = Sample();
    r.cases[0].verdict = Verdict::kCrash;
    r.cases[0].reason = "access violation <0xC0000005> & more";
    r.cases.push_back(Case("pin.change", Verdict::kSkip, 0));
    r.cases.back().reason = "needs --allow-writes";
    std::string x = ToJunit(r);
    EXPECT_NE(std::string::npos, x.find("tests=\"4\" failures=\"0\" errors=\"1\" skipped=\"1\""));
    EXPECT_NE(std::string::npos, x.find("<error type=\"crash\" message=\"access violation &lt;0xC0000005&gt; &amp; more\"/>"));
    EXPECT_NE(std::string::npos, x.find("<skipped message=\"needs --allow-writes\"/>"));
}

TEST(Stats, MedianP95AndSlope) {
    TimingStats t = ComputeStats({5, 1, 3, 2, 4});
    EXPECT_EQ(1, t.min);
    EXPECT_EQ(3, t.median);
    EXPECT_DOUBLE_EQ(4.8, t.p95);
    EXPECT_EQ(5, t.max);
    EXPECT_DOUBLE_EQ(2.0, Slope({0, 1, 2, 3}, {1, 3, 5, 7}));
    EXPECT_EQ(0, Slope({1}, {1}));
}

TEST(DllFile, PeMachine) {
    std::string pe(0x100, '\0');
    pe[0] = 'M';
    pe[1] = 'Z';
    pe[0x3C] = static_cast<char>(0x80);
    pe.replace(0x80, 4, std::string("PE\0\0", 4));
    pe[0x84] = 0x4C;
    pe[0x85] = 0x01;
    uint16_t m = 0;
    std::string error;
    ASSERT_TRUE(ReadPeMachine(pe, &m, &error));
    EXPECT_EQ(kMachineI386, m);
    EXPECT_EQ("x86", MachineName(m));
    pe[0x3C] = static_cast<char>(0xFE);  // PE header offset out of the file
    EXPECT_FALSE(ReadPeMachine(pe, &m, &error));
    EXPECT_FALSE(ReadPeMachine("MZ", &m, &error));
    EXPECT_EQ("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", Sha256Hex("abc"));
}

}  // namespace
}  // namespace qvxcheck
