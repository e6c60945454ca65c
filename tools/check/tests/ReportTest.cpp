/*
 * Tests what the tool builds from a finished run: the JSON report and reading it back, the JUnit
 * and console text, the HTML pages and latency chart, the diff of two reports, latency limits, the
 * progress listener, and the PE and SHA-256 helpers. Most tests start from Sample, a three-case
 * RunReport with one timed entry point. They change a copy and compare the text or verdicts
 * produced. The expected percentiles match linear interpolation over the sorted times, as the
 * worked numbers below trace.
 */
#include "Diff.h"
#include "DllFile.h"
#include "HtmlReport.h"
#include "Limits.h"
#include "RunListener.h"
#include "Report.h"

#include <gtest/gtest.h>

namespace qvxcheck {
namespace {

// Builds a case that was called on PKI_SignData with the given verdict, code and call times. Every
// other field stays at its default.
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

// The shared starting report: two exports, three passing cases, and timing for PKI_SignData only.
// Tests that expect PKI_HashData to have no calls rely on this.
RunReport Sample() {
    RunReport r;
    r.dll.path = "C:\\drivers\\SSCardDriver.dll";
    r.dll.sha256 = std::string(64, 'a');
    r.dll.exports["PKI_SignData"] = ExportInfo{ExportForm::kPlain, ""};
    r.dll.exports["PKI_HashData"] = ExportInfo{ExportForm::kPlain, ""};
    r.cases.push_back(Case("sign.default", Verdict::kPass, 0, {2.0, 2.5}));
    // Two call spans whose fractional edges must survive the JSON round trip exactly.
    r.cases.back().spans = {CallSpan{5.0, 7.0}, CallSpan{10.25, 12.75}};
    r.cases.push_back(Case("verify.card-signature", Verdict::kPass, 0, {3.0}));
    r.cases.back().message = "\xD1\xE9\xC7\xA9\xB3\xC9\xB9\xA6";  // GBK bytes survive the round trip
    r.cases.push_back(Case("cert.sign", Verdict::kPass, 0));
    r.cases.back().output = "MIIB";
    // Sorted times 2.0, 2.5, 3.0 give a median of 2.5. The p99 lies at rank 0.99 × 2 = 1.98, so it
    // is 2.5 + 0.98 × 0.5 = 2.99.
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
    EXPECT_DOUBLE_EQ(2.99, b.timing["PKI_SignData"].p99);
    ASSERT_EQ(2u, b.cases[0].spans.size()) << "every call's start and end";
    EXPECT_DOUBLE_EQ(10.25, b.cases[0].spans[1].startMs);
    EXPECT_DOUBLE_EQ(12.75, b.cases[0].spans[1].endMs);
    // A report whose tool field names another tool, text that is not JSON, and an unknown verdict
    // name must all be refused. The last of these explains itself in the error text.
    EXPECT_FALSE(FromJson("{\"tool\":\"other\"}", &b, &error));
    EXPECT_FALSE(FromJson("not json", &b, &error));
    EXPECT_FALSE(FromJson("{\"tool\":\"qvx-check\",\"cases\":[{\"name\":\"a\",\"verdict\":\"great\"}]}", &b, &error));
    EXPECT_NE(std::string::npos, error.find("unknown verdict"));
}

// Every text from the host is the driver's to choose: bytes that are not UTF-8 in an export's
// name, a certificate, a version resource or a message still give a report, and the texts
// kept for comparison come back byte for byte.
TEST(Report, DriverBytesThatAreNotUtf8) {
    // Each string set below carries bytes that are not valid UTF-8: stray continuation bytes, an
    // encoded surrogate, and a five-byte lead.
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
    // Writing must not throw on any of these bytes.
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
    // Counts every field name ending in _base64. Only the certificate and the decorated export
    // name get a raw copy, although the message also compares equal after reading back.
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
    // Median 2.5 → 7.5 ms is (7.5 − 2.5) / 2.5 = +200%, which the formatted line must show.
    b.timing["PKI_SignData"] = ComputeStats({7.0, 7.5, 8.0});
    DiffResult d = DiffReports(a, b);
    ASSERT_TRUE(d.Worse());
    std::string text = FormatDiff(d, "old.json", "new.json");
    EXPECT_NE(std::string::npos, text.find("worse  case verify.card-signature: pass -> fail")) << text;
    EXPECT_NE(std::string::npos, text.find("worse  timing PKI_SignData: median 2.50 ms -> 7.50 ms (+200%)")) << text;
    // A report compared with itself has nothing worse.
    EXPECT_FALSE(DiffReports(a, a).Worse());
}

TEST(Diff, ThresholdsCertificatesAndExports) {
    RunReport a = Sample(), b = Sample();
    // The median moves 2.5 → 3.0 ms and the p95 2.95 → 3.36 ms. Both moves stay under a
    // millisecond, so the diff has no lines at all.
    b.timing["PKI_SignData"] = ComputeStats({2.0, 3.4, 3.0});  // +0.9 ms: under 1 ms, not reported
    EXPECT_TRUE(DiffReports(a, b).lines.empty());
    // Median 2.5 → 0.6 and p95 2.95 → 0.69: one note line for each, and neither counts as worse.
    b.timing["PKI_SignData"] = ComputeStats({0.5, 0.6, 0.7});  // faster: noted, not worse
    DiffResult faster = DiffReports(a, b);
    ASSERT_EQ(2u, faster.lines.size()) << "the median and the p95";
    EXPECT_FALSE(faster.Worse());
    // The median unchanged, the slowest tenth of the calls four times slower: the p95 rule.
    std::vector<double> steady(20, 2.0), tail(steady);
    tail[18] = tail[19] = 9.0;
    a.timing["PKI_SignData"] = ComputeStats(steady);
    b.timing["PKI_SignData"] = ComputeStats(tail);
    DiffResult slowTail = DiffReports(a, b);
    ASSERT_EQ(1u, slowTail.lines.size()) << FormatDiff(slowTail, "a", "b");
    EXPECT_TRUE(slowTail.Worse());
    // (9 − 2) / 2 = +350%, and the median line is absent because it did not change.
    EXPECT_EQ("timing PKI_SignData: p95 2.00 ms -> 9.00 ms (+350%)", slowTail.lines[0].text);
    a = Sample();
    RunReport c = Sample();
    c.cases[2].output = "MIIC";
    // An export marked missing in the newer report counts as worse. Read the other way round, it
    // is a note that it appeared.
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
    // The index is padded, the name is filled out with dots, and the verdict and time follow.
    EXPECT_EQ("[ 12/48] sign.default ...................... ok  3.1 ms\n", ConsoleLine(12, 48, c));
    c.verdict = Verdict::kFail;
    c.reason = "overrun by 1 byte";
    // A failed case adds its reason on an indented second line.
    EXPECT_NE(std::string::npos, ConsoleLine(1, 9, c).find("FAIL  3.1 ms\n        overrun by 1 byte\n"));
    RunReport r = Sample();
    r.cases[0].verdict = Verdict::kCrash;
    r.cases[0].reason = "access violation <0xC0000005> & more";
    r.cases.push_back(Case("pin.change", Verdict::kSkip, 0));
    r.cases.back().reason = "needs --allow-writes";
    std::string x = ToJunit(r);
    // Of the four cases, the crash counts as an error, the skip as skipped, and the two passes as
    // neither. A crash is not counted as a failure.
    EXPECT_NE(std::string::npos, x.find("tests=\"4\" failures=\"0\" errors=\"1\" skipped=\"1\""));
    // The crash reason's angle brackets and ampersand are escaped inside the XML attribute.
    EXPECT_NE(std::string::npos, x.find("<error type=\"crash\" message=\"access violation &lt;0xC0000005&gt; &amp; more\"/>"));
    EXPECT_NE(std::string::npos, x.find("<skipped message=\"needs --allow-writes\"/>"));
}

TEST(Stats, PercentilesAndSlope) {
    TimingStats t = ComputeStats({5, 1, 3, 2, 4});
    EXPECT_EQ(1, t.min);
    EXPECT_EQ(3, t.median);
    // Sorted 1..5: the p95 lies at rank 0.95 × 4 = 3.8, giving 4 + 0.8 = 4.8. The p99 at rank 3.96
    // gives 4.96.
    EXPECT_DOUBLE_EQ(4.8, t.p95);
    EXPECT_DOUBLE_EQ(4.96, t.p99);
    EXPECT_EQ(5, t.max);
    // The points lie on y = 2x + 1, so the fitted slope is 2. A single point gives 0.
    EXPECT_DOUBLE_EQ(2.0, Slope({0, 1, 2, 3}, {1, 3, 5, 7}));
    EXPECT_EQ(0, Slope({1}, {1}));
}

TEST(Html, OnePageWithEverythingInside) {
    RunReport r = Sample();
    r.cases[0].tags = {"sign"};
    r.cases[1].verdict = Verdict::kFail;
    r.cases[1].reason = "code 205, expected 0: <script>alert(1)</script>";
    r.soak.repeat = 3;
    // Soak points plus one threads load report with a problem text, so the soak section, the load
    // section and escaping all appear on the page.
    r.soak.points = {SoakPoint{0, 0, 4000000, 40}, SoakPoint{100, 0, 4100000, 40}, SoakPoint{200, 0, 4200000, 41}};
    LoadReport l;
    l.kind = "threads";
    l.width = 2;
    l.repeat = 1;
    l.units.resize(2);
    l.units[0].name = "thread 1";
    l.units[0].timesMs["PKI_HashData"] = {0.4, 0.5};
    l.units[1].name = "thread 2";
    l.units[1].timesMs["PKI_HashData"] = {0.6};
    l.units[1].problems = {"threads:hash.55: thread 2's hash answered with thread 1's input"};
    r.load.push_back(l);
    std::string page = ToHtml(r);
    // Each part names a section, filter or element the page must contain.
    for (const char* part : {"<section id=\"identity\">", "<section id=\"summary\">", "<section id=\"latency\">",
                             "<section id=\"cases\">", "<section id=\"soak\">", "id=\"load-threads\"", "id=\"f-verdict\"",
                             "id=\"f-tag\"", "<option value=\"sign\">sign</option>", "data-verdict=\"fail\"",
                             "thread 2&#39;s hash answered with thread 1&#39;s input", "<polyline"})
        EXPECT_NE(std::string::npos, page.find(part)) << part;
    // A reason that contains a script tag must appear escaped and never as markup.
    EXPECT_EQ(std::string::npos, page.find("<script>alert")) << "the driver's and the reasons' texts are escaped";
    EXPECT_NE(std::string::npos, page.find("&lt;script&gt;alert(1)"));
    EXPECT_EQ(std::string::npos, page.find("http")) << "nothing fetched: no address in the page";
    EXPECT_EQ(std::string::npos, page.find(" src=")) << "nothing loaded from outside";
    // Counts the opening script tags: the page carries exactly one script.
    EXPECT_EQ(1u, [&] {
        size_t n = 0;
        for (size_t at = page.find("<script>"); at != std::string::npos; at = page.find("<script>", at + 1)) ++n;
        return n;
    }()) << "one script of our own";
}

TEST(Html, LatencyChartMarksThePercentilesOfEachSeries) {
    // 95 calls at 1 ms and 5 at 40 ms. The p95 at rank 0.95 × 99 = 94.05 is 1 + 0.05 × 39 = 2.95,
    // and the p99 at rank 98.01 is 40.
    std::vector<double> fast(95, 1.0), slow(5, 40.0);
    fast.insert(fast.end(), slow.begin(), slow.end());
    std::string one = LatencySvg("PKI_SignData", {LatencySeries{"", fast}});
    EXPECT_NE(std::string::npos, one.find("100 calls, p50 1.00, p95 2.95, p99 40.0 ms")) << one;
    EXPECT_NE(std::string::npos, one.find("<rect")) << "bars drawn";
    // With two series, each is labelled with its own name and call count.
    std::string two = LatencySvg("PKI_SignData", {LatencySeries{"old", {1, 2}}, LatencySeries{"new", {3, 4}}});
    EXPECT_NE(std::string::npos, two.find("old: 2 calls")) << two;
    EXPECT_NE(std::string::npos, two.find("new: 2 calls")) << two;
    // An empty series list still yields a chart, and it says there were no calls.
    EXPECT_NE(std::string::npos, LatencySvg("x", {}).find("no calls"));
}

TEST(Html, DiffPutsVerdictChangesFirst) {
    RunReport a = Sample(), b = Sample();
    b.cases[1].verdict = Verdict::kFail;
    b.cases[1].reason = "code 205, expected 0";
    b.cases[0].timesMs = {7.0, 7.5};
    b.timing["PKI_SignData"] = ComputeStats({7.0, 7.5, 8.0});
    std::string page = DiffToHtml(a, b, DiffReports(a, b), "old.json", "new.json");
    // The sections must come in this order: verdict changes, all differences, latency, cases.
    size_t changes = page.find("<section id=\"verdict-changes\">"), all = page.find("<section id=\"differences\">"),
           latency = page.find("<section id=\"latency\">"), cases = page.find("<section id=\"cases\">");
    ASSERT_NE(std::string::npos, changes);
    EXPECT_LT(changes, all);
    EXPECT_LT(all, latency);
    EXPECT_LT(latency, cases);
    EXPECT_NE(std::string::npos, page.find("Verdict changes (1)"));
    // The old series, three timed calls from Sample's timing, is overlaid with the new one.
    EXPECT_NE(std::string::npos, page.find("old: 3 calls")) << "old and new overlaid";
    EXPECT_NE(std::string::npos, page.find("worse: timing PKI_SignData: median"));
}

TEST(Limits, OverTheLimitFailsWithTheFigureAndTheLimit) {
    struct Row {
        const char* name;
        double maxMedian, maxP95;
        std::vector<double> times;
        // The expected problem text. The case's reason must start with it, and when it is empty
        // that check always holds.
        const char* problem;  // "" for within the limit
    };
    const Row rows[] = {
        {"within", 30, 0, {2, 3, 4}, ""},
        {"median over", 30, 0, {52, 53, 54}, "p50 53.00 ms is over the limit of 30 ms (max-median-ms)"},
        {"only the tail over", 30, 40, {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 90, 90},
         "p95 90.00 ms is over the limit of 40 ms (max-p95-ms)"},
        {"both over", 1, 1, {5, 5}, "p50 5.00 ms is over the limit of 1 ms (max-median-ms); p95 5.00 ms is over the limit of 1 ms (max-p95-ms)"},
    };
    for (const Row& row : rows) {
        LatencyLimit limit;
        limit.maxMedianMs = row.maxMedian;
        limit.maxP95Ms = row.maxP95;
        EXPECT_EQ(row.problem, LimitProblem(limit, ComputeStats(row.times))) << row.name;
        CaseSpec c;
        c.limit = limit;
        CaseResult r = Case("sign.timed", Verdict::kPass, 0, row.times);
        // JudgeCaseLimit turns a passing case into a failure when its times break the case's
        // limit.
        JudgeCaseLimit(c, &r);
        EXPECT_EQ(*row.problem ? Verdict::kFail : Verdict::kPass, r.verdict) << row.name;
        EXPECT_EQ(0u, r.reason.find(row.problem)) << row.name << ": " << r.reason;
    }
    // A case that failed keeps its own reason.
    CaseSpec c;
    c.limit.maxMedianMs = 1;
    CaseResult failed = Case("sign.timed", Verdict::kFail, 205, {9});
    failed.reason = "code 205";
    JudgeCaseLimit(c, &failed);
    EXPECT_EQ("code 205", failed.reason);
}

TEST(Limits, EachEntryPointOfTheTableIsACase) {
    Plan plan;
    plan.limits["PKI_SignData"].maxMedianMs = 30;
    plan.limits["PKI_HashData"].maxP95Ms = 10;
    RunReport r = Sample();
    r.timing["PKI_SignData"] = ComputeStats({51, 52, 53});
    // Each entry point in the plan's limits table becomes its own case, named limits:<entry
    // point>, and is judged on the report's timing.
    JudgeEntryLimits(plan, &r);
    std::map<std::string, CaseResult> byName;
    for (const CaseResult& c : r.cases) byName[c.name] = c;
    EXPECT_EQ(Verdict::kFail, byName["limits:PKI_SignData"].verdict);
    // The median of 51, 52 and 53 is 52, over 30, and the call count is appended to the reason.
    EXPECT_EQ("p50 52.00 ms is over the limit of 30 ms (max-median-ms) over 3 calls", byName["limits:PKI_SignData"].reason);
    // Sample times only PKI_SignData, so the limit on PKI_HashData has nothing to judge and is
    // skipped.
    EXPECT_EQ(Verdict::kSkip, byName["limits:PKI_HashData"].verdict) << "no call of it in the sample";
    r.timing["PKI_SignData"] = ComputeStats({2, 3, 4});
    // The cases are cleared because each run appends its limit cases, which would otherwise stand
    // twice under one name.
    r.cases.clear();
    JudgeEntryLimits(plan, &r);
    byName.clear();
    for (const CaseResult& c : r.cases) byName[c.name] = c;
    EXPECT_EQ(Verdict::kPass, byName["limits:PKI_SignData"].verdict);
    // A pass still reports its median, the limit and the call count.
    EXPECT_EQ("p50 3.00 ms (limit 30 ms) over 3 calls", byName["limits:PKI_SignData"].reason);
}

TEST(Progress, UpdatesInPlaceOnATerminalAndAsPlainLinesElsewhere) {
    double now = 0;
    // A clock the test moves by hand, so elapsed times and estimates are exact.
    auto clock = [&now] { return now; };
    for (bool terminal : {true, false}) {
        std::string out;
        now = 0;
        ConsoleListener c([&out](const std::string& s) { out += s; }, terminal, clock);
        // Four cases and 100 calls expected, which is what the remaining-time estimate is based
        // on.
        c.Expect(4, 100);
        c.OnCase(Case("cert.sign", Verdict::kPass, 0, {1.0}));
        now = 5;
        // At 5 s the rate is 4 calls per second, so the 80 calls left take 20 s.
        c.OnCalls(20);  // 20 of 100 calls in 5 s: 20 s left
        EXPECT_EQ("1/4 cases, 20 calls, 5 s, about 20 s left", c.ProgressText());
        now = 12;
        // At 12 s the rate is 40 / 12 calls per second, so the 60 calls left take 18 s.
        c.OnCalls(40);
        RunReport r = Sample();
        c.OnFinish(r);
        if (terminal) {
            // The line is drawn with a carriage return and cleared before the summary.
            EXPECT_NE(std::string::npos, out.find("\rprogress 1/4 cases, 20 calls, 5 s, about 20 s left")) << out;
            EXPECT_NE(std::string::npos, out.find("\r" + std::string(40, ' '))) << "erased before the summary";
            EXPECT_EQ(std::string::npos, out.find("progress 1/4 cases, 20 calls, 5 s, about 20 s left\n"));
        } else {
            EXPECT_EQ(std::string::npos, out.find('\r')) << "no line control in a file or pipe";
            // Off a terminal, no progress is written in the first 10 s, so the 5 s update is
            // absent and the 12 s one is a plain line.
            EXPECT_EQ(std::string::npos, out.find("20 calls")) << "nothing before 10 s";
            EXPECT_NE(std::string::npos, out.find("progress 1/4 cases, 40 calls, 12 s, about 18 s left\n")) << out;
        }
        EXPECT_NE(std::string::npos, out.find("[ 1/4] cert.sign")) << out;
        EXPECT_NE(std::string::npos, out.find("wall time")) << "the summary";
    }
}

TEST(DllFile, PeMachine) {
    // A minimal 256-byte image: the MZ signature, the PE header offset at 0x3C, and the PE
    // signature at 0x80.
    std::string pe(0x100, '\0');
    pe[0] = 'M';
    pe[1] = 'Z';
    pe[0x3C] = static_cast<char>(0x80);
    pe.replace(0x80, 4, std::string("PE\0\0", 4));
    // The two bytes after the PE signature form the machine field, read little-endian, which must
    // come back as kMachineI386.
    pe[0x84] = 0x4C;
    pe[0x85] = 0x01;
    uint16_t m = 0;
    std::string error;
    ASSERT_TRUE(ReadPeMachine(pe, &m, &error));
    EXPECT_EQ(kMachineI386, m);
    EXPECT_EQ("x86", MachineName(m));
    // The signature would start at 0xFE, and with the machine field after it the read would end at
    // 0x104, beyond the 0x100 bytes.
    pe[0x3C] = static_cast<char>(0xFE);  // PE header offset out of the file
    EXPECT_FALSE(ReadPeMachine(pe, &m, &error));
    EXPECT_FALSE(ReadPeMachine("MZ", &m, &error));
    // The expected digest is the standard SHA-256 test vector for "abc".
    EXPECT_EQ("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", Sha256Hex("abc"));
}

}  // namespace
}  // namespace qvxcheck
