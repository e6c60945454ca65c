// from-trace: a recording turned into a plan that the plan reader accepts, with results that
// must be the same compared exactly, signatures and ciphertexts checked by meaning, outputs
// passed on as references and masked secrets as PINs by role.
#include "FromTrace.h"
#include "Plan.h"
#include "PlanLanguage.h"

#include <gtest/gtest.h>

#include <string>

#include <sys/stat.h>

#include "TempFolder.h"

namespace qvxcheck {
namespace {

// Every trace must start with this header line. The "trace" field names the format, and a line
// whose field names another format is refused. "secrets":"masked" marks a trace whose secret
// arguments carry only a byte count.
const char kHeader[] =
    R"({"trace":"qvx-spy-trace/1","spy":{"version":"2.0.0.2","bitness":"x86"},"pid":77,"start":"2026-12-17T10:00:00.000+00:00",)"
    R"("process":{"path":"C:\\app.exe","path_bytes":10},"secrets":"masked","real":{"path":"C:\\r.dll","path_bytes":8,)"
    R"("loaded":true,"size":10,"sha256":"00ff"}})";

// Builds one call line in the trace's JSON-lines form. message_bytes is msg.size(), which counts
// UTF-8 bytes for a multi-byte message. extra is spliced in before the buffer object so a caller
// can add fields such as by_spy. Texts are pasted in unescaped, so callers pass only texts without
// quotes or backslashes.
std::string Call(int seq, int tid, const std::string& entry, const std::string& args, int code, const std::string& msg,
                 const std::string& extra = "") {
    return R"({"seq":)" + std::to_string(seq) + R"(,"pid":77,"tid":)" + std::to_string(tid) +
           R"(,"start_us":1,"end_us":2,"duration_us":1,"entry":")" + entry + R"(","args":[)" + args + R"(],"code":)" +
           std::to_string(code) + R"(,"message":")" + msg + R"(","message_bytes":)" + std::to_string(msg.size()) + extra +
           R"(,"buffer":{"capacity":4096,"terminated":true}})";
}

// A text argument with its byte length; for the UTF-8 data below, text_bytes counts 6 bytes, not 2
// characters.
std::string Text(const std::string& name, const std::string& text) {
    return R"({"name":")" + name + R"(","text":")" + text + R"(","text_bytes":)" + std::to_string(text.size()) + "}";
}
// An integer argument carries a code and no text.
std::string Code(const std::string& name, int code) {
    return R"({"name":")" + name + R"(","code":)" + std::to_string(code) + "}";
}
// A masked argument records only its length, so from-trace has to fill it in from the argument's
// role in the entry-point table.
std::string Secret(const std::string& name, int bytes) {
    return R"({"name":")" + name + R"(","secret":true,"text_bytes":)" + std::to_string(bytes) + "}";
}

// These results come back as inputs in later calls, so from-trace can match them by equal text and
// turn those inputs into references to the earlier case.
const std::string kSignCert = "MIIBsignCertificateAAAA";
const std::string kEncCert = "MIIBencryptCertificateBBBB";
const std::string kSignature = "MEUCIQsignatureCCCC";
const std::string kCipher = "MIGcipherTextDDDDDDDD";
// 64 hex characters, the "hex:64" result shape that the entry-point table gives PKI_HashData.
const std::string kHash = "66C7F0F462EEEDD9D1F2D46BDC10E4E24167C4875CF2F7A2297DA02B8F4BA8E0";

// A session of two threads, written as the calls ended (seq 3 ended before seq 2).
std::string Session() {
    // The header goes first; without it the trace is refused with "no trace header".
    std::string t = std::string(kHeader) + "\n";
    t += Call(1, 10, "PKI_GetCert", Code("certType", 12), 0, kSignCert) + "\n";
    t += Call(3, 11, "PKI_HashData", Text("data", "abc"), 0, kHash) + "\n";
    // Seq 2 is written after seq 3, so the test can check that cases are ordered by seq rather
    // than by line.
    t += Call(2, 10, "PKI_SignData", Code("certType", 12) + "," + Text("data", "abc"), 0, kSignature) + "\n";
    // The certificate and the signature equal the results of seq 1 and seq 2, so both should
    // become output references, while "abc" stays as text.
    t += Call(4, 10, "PKI_VerifySign",
              Text("cert", kSignCert) + "," + Text("data", "abc") + "," + Text("signature", kSignature), 0, "ok") + "\n";
    t += Call(5, 10, "PKI_GetCert", Code("certType", 11), 0, kEncCert) + "\n";
    // "中文" as UTF-8 in the trace: the plan passes its GBK bytes, from a file.
    t += Call(6, 10, "PKI_DataEncryption", Text("cert", kEncCert) + "," + Text("data", "\xE4\xB8\xAD\xE6\x96\x87"), 0,
              kCipher) + "\n";
    // text_base64 carries bytes that cannot appear as text; "gf8=" decodes to the two bytes that
    // the plan must pass on unchanged.
    t += Call(7, 11, "PKI_HashData", R"({"name":"data","text_base64":"gf8=","text_bytes":2})", 0, kHash) + "\n";
    // Both PINs are masked, with lengths 8 and 6, and the call failed with code 301, so the case
    // expects a failure.
    t += Call(8, 10, "iWriteCA_HSM_Step1", Secret("adminPin", 8) + "," + Secret("userPin", 6), 301, "wrong PIN") + "\n";
    // by_spy marks a code that the spy produced itself rather than the library, so no case is made
    // for it.
    t += Call(9, 10, "PKI_VerifyPIN", Code("appType", 1), 9101, "qvx-spy: cannot load", R"(,"by_spy":true)") + "\n";
    // The last line has no newline and breaks off mid-object; it must be skipped rather than make
    // the whole trace fail.
    t += R"({"seq":10,"pid":77,"tid":10,"entry":"PKI_Ha)";  // cut short by a crash
    return t;
}

// Holds the generated plan, the plan as ParsePlan read it back, and the parser's errors; ok is
// ParsePlan's result.
struct Made {
    TracePlan plan;
    Plan parsed;
    std::vector<PlanError> errors;
    bool ok = false;
};

// Runs PlanFromTrace, writes every data file the plan names into dir, and then parses the TOML
// with dir as its base, so the file references inside the plan resolve against what was just
// written.
Made Make(const std::string& trace, bool exactCodes, const testsupport::TempFolder& dir) {
    Made m;
    FromTraceOptions o;
    o.exactCodes = exactCodes;
    o.dataFolder = "plan.data";
    std::string error;
    EXPECT_TRUE(PlanFromTrace(trace, "t.jsonl", o, &m.plan, &error)) << error;
    for (const auto& f : m.plan.files) {
        // mkdir runs for each file and its result is ignored, so only the first call creates
        // plan.data and the later calls have no effect.
        mkdir(dir.File("plan.data").c_str(), 0700);
        EXPECT_TRUE(testsupport::WriteFileBytes(dir.File(f.first), f.second)) << f.first;
    }
    m.ok = ParsePlan(m.plan.toml, "plan.toml", dir.path(), &m.parsed, &m.errors);
    return m;
}

// Names an argument's form when it has one, and otherwise "code" for an integer and "text" for
// anything else.
std::string Form(const ArgSpec& a) { return a.form ? a.form->name : a.isInt ? "code" : "text"; }
std::string Kind(const CheckSpec& c) { return c.kind ? c.kind->name : ""; }

// Returns null when no case has the name, so a test can ASSERT_TRUE on it before dereferencing.
const CaseSpec* Case(const Plan& p, const std::string& name) {
    int i = p.FindCase(name);
    return i < 0 ? nullptr : &p.cases[static_cast<size_t>(i)];
}

TEST(FromTrace, ASessionBecomesAPlanTheReaderAccepts) {
    testsupport::TempFolder dir;
    Made m = Make(Session(), false, dir);
    ASSERT_TRUE(m.ok) << (m.errors.empty() ? "" : m.errors[0].Format()) << "\n" << m.plan.toml;
    const Plan& p = m.parsed;
    // In the order the calls started; the spy's own answer and the cut line left out.
    std::vector<std::string> names;
    for (const CaseSpec& c : p.cases) names.push_back(c.name);
    // The cases are ordered by seq. PKI_DataEncryption.6 is followed by an added ".decrypts" case.
    // Seq 9 (by_spy) and the cut line are absent.
    EXPECT_EQ(names, (std::vector<std::string>{"PKI_GetCert.1", "PKI_SignData.2", "PKI_HashData.3", "PKI_VerifySign.4",
                                               "PKI_GetCert.5", "PKI_DataEncryption.6", "PKI_DataEncryption.6.decrypts",
                                               "PKI_HashData.7", "iWriteCA_HSM_Step1.8"}));
    // Two notes are expected for this session, and the two threads (10 and 11) make the
    // description mention that the calls ran concurrently.
    EXPECT_EQ(m.plan.notes.size(), 2u);
    EXPECT_EQ(m.plan.threads, 2u);
    EXPECT_NE(p.description.find("concurrent"), std::string::npos) << p.description;

    const CaseSpec* cert = Case(p, "PKI_GetCert.1");
    ASSERT_TRUE(cert);
    ASSERT_EQ(cert->checks.size(), 1u);
    // A certificate is compared exactly against the recorded text.
    EXPECT_EQ(Kind(cert->checks[0]), "equals");
    EXPECT_EQ(cert->checks[0].param, kSignCert);

    const CaseSpec* sign = Case(p, "PKI_SignData.2");
    ASSERT_TRUE(sign);
    ASSERT_EQ(sign->checks.size(), 1u);
    // A signature is checked by meaning instead: it must verify with the certificate from
    // PKI_GetCert.1, the case whose result equals the recorded signing certificate.
    EXPECT_EQ(Kind(sign->checks[0]), "sm2-verifies-with");
    EXPECT_EQ(sign->checks[0].param, "PKI_GetCert.1");
    // Each case is tagged with the thread that made the call.
    EXPECT_EQ(sign->tags, (std::vector<std::string>{"thread-10"}));

    const CaseSpec* verify = Case(p, "PKI_VerifySign.4");
    ASSERT_TRUE(verify);
    ASSERT_EQ(verify->args.size(), 3u);
    EXPECT_EQ(Form(verify->args[0]), "output");
    EXPECT_EQ(verify->args[0].ref, "PKI_GetCert.1");
    EXPECT_EQ(Form(verify->args[1]), "text");
    EXPECT_EQ(verify->args[1].text, "abc");
    EXPECT_EQ(Form(verify->args[2]), "output");
    EXPECT_EQ(verify->args[2].ref, "PKI_SignData.2");

    const CaseSpec* enc = Case(p, "PKI_DataEncryption.6");
    ASSERT_TRUE(enc);
    EXPECT_EQ(enc->args[0].ref, "PKI_GetCert.5");
    // The UTF-8 data from the trace is passed as its GBK bytes, four bytes for the two characters.
    EXPECT_EQ(enc->args[1].text, "\xD6\xD0\xCE\xC4") << "the GBK bytes the application passed";
    const CaseSpec* dec = Case(p, "PKI_DataEncryption.6.decrypts");
    ASSERT_TRUE(dec);
    // The added decryption passes certificate type 11, the type of the GetCert call that produced
    // the encryption certificate. It refers to the ciphertext by reference and checks that the
    // decrypted result equals the data of the encryption case.
    EXPECT_EQ(dec->args[0].value, 11);
    EXPECT_EQ(dec->args[1].ref, "PKI_DataEncryption.6");
    ASSERT_EQ(dec->checks.size(), 1u);
    EXPECT_EQ(Kind(dec->checks[0]), "equals-data-of");

    const CaseSpec* raw = Case(p, "PKI_HashData.7");
    ASSERT_TRUE(raw);
    // The base64 bytes are kept as they are, even though they are not valid GBK.
    EXPECT_EQ(raw->args[0].text, "\x81\xFF") << "bytes that are not GBK, from base64";

    const CaseSpec* step1 = Case(p, "iWriteCA_HSM_Step1.8");
    ASSERT_TRUE(step1);
    // Step1 is a write entry. With exactCodes false, the recorded 301 only makes the case expect a
    // nonzero code. The masked PINs become pin arguments named by role, "admin" and then "user".
    EXPECT_TRUE(step1->writes);
    EXPECT_EQ(step1->expect, Expect::kNonzero);
    EXPECT_EQ(Form(step1->args[0]), "pin");
    EXPECT_EQ(step1->args[0].text, "admin");
    EXPECT_EQ(step1->args[1].text, "user");
}

// The same kind of trace, this time with exactCodes true, a decryption that already follows its
// encryption, a decryption of an unknown ciphertext, and key generation.
TEST(FromTrace, ExactCodesDecryptionsAlreadyRecordedAndNonAsciiResults) {
    std::string t = std::string(kHeader) + "\n";
    t += Call(1, 10, "PKI_GetCert", Code("certType", 11), 0, kEncCert) + "\n";
    t += Call(2, 10, "PKI_DataEncryption", Text("cert", kEncCert) + "," + Text("data", "x"), 0, kCipher) + "\n";
    t += Call(3, 10, "PKI_DataDecryption", Code("certType", 11) + "," + Text("ciphertext", kCipher), 0, "x") + "\n";
    t += Call(4, 10, "PKI_DataDecryption", Code("certType", 11) + "," + Text("ciphertext", "AAAAAAAAAAAAAAAAAAAAAAAA"), 0,
              "\xE4\xB8\xAD\xE6\x96\x87") + "\n";
    t += Call(5, 10, "PKI_VerifyPIN", Code("appType", 1), 301, "PIN locked") + "\n";
    t += Call(6, 10, "PKI_GetPublicKey", Secret("userPin", 6) + "," + Code("mode", 1), 0, std::string(128, 'A')) + "\n";
    t += Call(7, 10, "PKI_GetPublicKey", Secret("userPin", 6) + "," + Code("mode", 0), 0, std::string(128, 'B')) + "\n";
    t += Call(8, 10, "iWriteCA_HSM_Step2",
              Text("signCert", kSignCert) + "," + Text("encCert", kEncCert) + "," + Secret("encKey", 520) + "," +
                  Secret("newMasterKey", 32) + "," + Secret("newAdminPin", 8) + "," + Secret("oldMasterKey", 32),
              0, "ok") + "\n";
    testsupport::TempFolder dir;
    Made m = Make(t, true, dir);
    ASSERT_TRUE(m.ok) << (m.errors.empty() ? "" : m.errors[0].Format()) << "\n" << m.plan.toml;
    // Eight calls give eight cases; seq 3 already decrypts seq 2's ciphertext, so no ".decrypts"
    // case is added.
    EXPECT_EQ(m.parsed.cases.size(), 8u) << "a decryption recorded after the encryption needs none added";
    // Masked secrets become PINs by their role in the entry-point table.
    const CaseSpec* step2 = Case(m.parsed, "iWriteCA_HSM_Step2.8");
    ASSERT_TRUE(step2);
    EXPECT_TRUE(step2->writes);
    std::vector<std::string> pins;
    for (const ArgSpec& a : step2->args)
        if (Form(a) == "pin") pins.push_back(a.text);
    // Only the masked arguments become PINs, in argument order: encKey → envelope, newMasterKey →
    // master-key, newAdminPin → admin, oldMasterKey → master-key. signCert and encCert stay as
    // texts.
    EXPECT_EQ(pins, (std::vector<std::string>{"envelope", "master-key", "admin", "master-key"}));
    const CaseSpec* generate = Case(m.parsed, "PKI_GetPublicKey.6");
    ASSERT_TRUE(generate);
    // With mode 1, the writesOnGenerate flag in the table makes the case a write, and the case
    // gets no result check.
    EXPECT_TRUE(generate->writes) << "mode 1 makes a key pair";
    EXPECT_TRUE(generate->checks.empty()) << "a new key is new every time";
    const CaseSpec* current = Case(m.parsed, "PKI_GetPublicKey.7");
    ASSERT_TRUE(current);
    EXPECT_FALSE(current->writes);
    ASSERT_EQ(current->checks.size(), 1u);
    // With mode 0, the result is the current key, so it is compared exactly with the recorded 128
    // 'B's.
    EXPECT_EQ(current->checks[0].param, std::string(128, 'B'));
    const CaseSpec* dec = Case(m.parsed, "PKI_DataDecryption.3");
    ASSERT_TRUE(dec);
    EXPECT_EQ(dec->args[1].ref, "PKI_DataEncryption.2");
    EXPECT_EQ(Kind(dec->checks[0]), "equals-data-of");
    const CaseSpec* other = Case(m.parsed, "PKI_DataDecryption.4");
    ASSERT_TRUE(other);
    // The ciphertext of seq 4 matches no recorded encryption, so the decrypted text is checked
    // against a plan sample holding its GBK bytes.
    EXPECT_EQ(Kind(other->checks[0]), "equals-sample");
    EXPECT_EQ(m.parsed.samples.at(other->checks[0].param), "\xD6\xD0\xCE\xC4");
    const CaseSpec* pin = Case(m.parsed, "PKI_VerifyPIN.5");
    ASSERT_TRUE(pin);
    // With exactCodes true, the failing call expects exactly the recorded code 301 rather than any
    // nonzero code.
    EXPECT_EQ(pin->expect, Expect::kCode);
    EXPECT_EQ(pin->code, 301);
}

// Each row must be refused, and the error must contain the given text, which includes the file
// name and the line number wherever the trace has a line.
TEST(FromTrace, WhatIsNoTraceIsRefusedNamingTheLine) {
    struct Row {
        const char* name;
        std::string text;
        const char* error;
    };
    const Row rows[] = {
        {"empty", "", "no trace header"},
        {"no header", Call(1, 1, "PKI_GetCert", Code("certType", 12), 0, "x") + "\n", "t.jsonl:1: no trace header"},
        {"other format", R"({"trace":"other/9"})", "t.jsonl:1: a trace of another format"},
        {"unknown entry", std::string(kHeader) + "\n" + Call(1, 1, "PKI_Nothing", "", 0, "") + "\n",
         "t.jsonl:2: unknown entry point \"PKI_Nothing\""},
        {"argument count", std::string(kHeader) + "\n" + Call(1, 1, "PKI_SignData", Code("certType", 12), 0, "") + "\n",
         "t.jsonl:2: PKI_SignData takes 2 arguments"},
    };
    for (const Row& r : rows) {
        TracePlan plan;
        std::string error;
        EXPECT_FALSE(PlanFromTrace(r.text, "t.jsonl", FromTraceOptions(), &plan, &error)) << r.name;
        EXPECT_NE(error.find(r.error), std::string::npos) << r.name << ": " << error;
    }
}

}  // namespace
}  // namespace qvxcheck
