// The fuzzer's window-free parts: its mutators by argument shape, the DER walk, the shrinker,
// and whole runs against the virtual card in-process with faults injected into its answers.
#include "Crypto.h"
#include "InProcessPort.h"
#include "Plan.h"
#include "fuzz/Der.h"
#include "fuzz/FuzzReport.h"
#include "fuzz/Fuzzer.h"
#include "fuzz/Mutate.h"
#include "fuzz/Shrink.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>

namespace qvxcheck::fuzz {
namespace {

// Seconds on the steady clock; the fixture passes this to each Fuzzer as its clock.
double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The first mutation (over seeds 1, 2, ...) whose recipe names `family`, and its result.
template <typename F>
bool FindFamily(const std::string& family, F mutate, std::string* out) {
    // Tries seeds 1 to 4999 and returns false when none of them picks the family, which the
    // callers' ASSERT_TRUE turns into a failure.
    for (uint64_t seed = 1; seed < 5000; ++seed) {
        Rng rng(seed);
        std::string recipe;
        std::string r = mutate(rng, &recipe);
        if (recipe == family) {
            *out = r;
            return true;
        }
    }
    return false;
}

// Copies a string's bytes into a Bytes value.
Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A DER SM2 signature: SEQUENCE { INTEGER r (32 bytes), INTEGER s (33 bytes, high bit) }.
Bytes Signature() {
    // The 0x45 is the SEQUENCE content length: (2 + 32) + (2 + 33) = 69 bytes.
    Bytes d{0x30, 0x45, 0x02, 0x20};
    for (int i = 0; i < 32; ++i) d.push_back(static_cast<uint8_t>(0x11 + i));
    // The 0x00 keeps s positive, because its first value byte, 0x90, has the high bit set; that
    // leading zero is why s is 33 bytes long.
    d.insert(d.end(), {0x02, 0x21, 0x00});
    for (int i = 0; i < 32; ++i) d.push_back(static_cast<uint8_t>(0x90 + i));
    return d;
}

// The whole text walks as DER and the top element ends where the bytes do.
bool WellFormed(const Bytes& d) {
    // Nodes come in walk order with the top element first. Besides requiring the top element to
    // span all the bytes, each child must end within its parent.
    std::vector<DerNode> n = WalkDer(d);
    if (n.empty() || n[0].End() != d.size()) return false;
    for (size_t i = 1; i < n.size(); ++i)
        if (n[i].parent >= 0 && n[i].End() > n[static_cast<size_t>(n[i].parent)].End()) return false;
    return true;
}

TEST(FuzzRng, SameSeedSameSequenceAndCallsIndependent) {
    Rng a(7), b(7), c(8);
    for (int i = 0; i < 100; ++i) {
        uint64_t x = a.Next();
        EXPECT_EQ(x, b.Next());
        EXPECT_NE(x, c.Next());
    }
    // ForCall gives the same stream for the same pair, and changing either number changes the
    // first value.
    EXPECT_EQ(Rng::ForCall(1, 5).Next(), Rng::ForCall(1, 5).Next());
    EXPECT_NE(Rng::ForCall(1, 5).Next(), Rng::ForCall(1, 6).Next());
    EXPECT_NE(Rng::ForCall(1, 5).Next(), Rng::ForCall(2, 5).Next());
}

TEST(FuzzDer, ReplaceContentRewritesEveryOuterLength) {
    Bytes sig = Signature();
    std::vector<DerNode> n = WalkDer(sig);
    // The three nodes are the SEQUENCE, r and s; s counts 33 content bytes because of its leading
    // zero.
    ASSERT_EQ(3u, n.size());
    EXPECT_EQ(0x02, n[2].tag);
    EXPECT_EQ(33u, n[2].contentLen);
    // 200 bytes: the SEQUENCE's length moves from the short form to 0x81 0xNN.
    Bytes grown = ReplaceContent(sig, n, 1, Bytes(200, 0x01));
    EXPECT_TRUE(WellFormed(grown));
    EXPECT_EQ(0x81, grown[1]);
    std::vector<DerNode> g = WalkDer(grown);
    ASSERT_EQ(3u, g.size());
    EXPECT_EQ(200u, g[1].contentLen);
    EXPECT_EQ(33u, g[2].contentLen);
    // Replacing element 1 with nothing removes r and its header, leaving the SEQUENCE around s.
    Bytes removed = ReplaceElement(sig, n, 1, Bytes{});
    EXPECT_TRUE(WellFormed(removed));
    EXPECT_EQ(2u, WalkDer(removed).size());
    // A truncated text walks as far as it fits.
    EXPECT_EQ(1u, WalkDer(Bytes(sig.begin(), sig.begin() + 20)).size() <= 1 ? 1u : 0u);
}

TEST(FuzzMutate, TheSameSeedMakesTheSameTexts) {
    std::string cert = Base64EncodeBytes(Signature());
    for (int entry : {FindEntry("PKI_VerifySign"), FindEntry("PKI_HashData")}) {
        // The loop stops at arg + 1 < argCount, which skips the message buffer; every other
        // argument is mutated from the same text with the same seeds.
        for (int arg = 0; arg + 1 < Entry(entry).argCount; ++arg) {
            ArgModel m = ModelOf(entry, arg);
            for (uint64_t seed = 1; seed <= 200; ++seed) {
                Rng a(seed), b(seed);
                std::string ra, rb;
                // Two generators with the same seed must give both the same text and the same
                // recipe.
                EXPECT_EQ(MutateText(cert, m, {"abc"}, a, &ra), MutateText(cert, m, {"abc"}, b, &rb));
                EXPECT_EQ(ra, rb);
            }
        }
    }
}

TEST(FuzzMutate, ModelsComeFromTheEntryPoints) {
    ArgModel data = ModelOf(FindEntry("PKI_HashData"), 0);
    EXPECT_EQ(ArgRole::kData, data.role);
    // Capacity comes from the table's capacity for PKI_HashData's data argument, 10240.
    EXPECT_EQ(10240u, data.capacity);
    EXPECT_EQ(ArgRole::kSignature, ModelOf(FindEntry("PKI_VerifySign"), 2).role);
    EXPECT_EQ(ArgRole::kCertificate, ModelOf(FindEntry("PKI_VerifySign"), 0).role);
    EXPECT_EQ(ArgRole::kCiphertext, ModelOf(FindEntry("PKI_DataDecryption"), 1).role);
    EXPECT_EQ(ArgRole::kCertType, ModelOf(FindEntry("PKI_GetCert"), 0).role);
    // PKI_GetPublicKey's first argument and Step2's fourth argument are masked as PINs and master
    // keys, so their models are secret.
    EXPECT_TRUE(ModelOf(FindEntry("PKI_GetPublicKey"), 0).Secret());
    EXPECT_TRUE(ModelOf(FindEntry("iWriteCA_HSM_Step2"), 3).Secret());
    EXPECT_EQ(ArgRole::kEnvelope, ModelOf(FindEntry("iWriteCA_HSM_Step2"), 2).role);
}

TEST(FuzzMutate, EachFamilyMakesWhatItsNameSays) {
    const std::string sigB64 = Base64EncodeBytes(Signature());
    std::string r;
    // GBK texts.
    auto gbk = [](Rng& rng, std::string* recipe) { return MutateGbk("abc\xD6\xD0", rng, recipe); };
    ASSERT_TRUE(FindFamily("gbk.lone-lead-at-end", gbk, &r));
    // For a lone lead byte at the end, the first bad position is the last byte.
    EXPECT_EQ(r.size() - 1, FirstBadGbk(r));
    ASSERT_TRUE(FindFamily("gbk.nul-inside", gbk, &r));
    EXPECT_NE(std::string::npos, r.find('\0'));
    ASSERT_TRUE(FindFamily("gbk.bad-trail", gbk, &r));
    EXPECT_FALSE(IsValidGbk(r));
    // Base64 texts.
    auto b64 = [&](Rng& rng, std::string* recipe) { return MutateBase64Text(sigB64, rng, recipe); };
    ASSERT_TRUE(FindFamily("b64.pad-middle", b64, &r));
    size_t eq = r.find('=');
    ASSERT_NE(std::string::npos, eq);
    // An '=' sits before the last two characters, so the padding falls inside the text instead of
    // at its end.
    EXPECT_LT(eq, r.size() - 2);
    ASSERT_TRUE(FindFamily("b64.outside-alphabet", b64, &r));
    // At least one character lies outside the base64 alphabet and its padding.
    EXPECT_NE(std::string::npos, r.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="));
    // The DER inside.
    auto der = [](Rng& rng, std::string* recipe) {
        Bytes d = MutateDer(Signature(), rng, recipe);
        return std::string(d.begin(), d.end());
    };
    ASSERT_TRUE(FindFamily("der.integer-33", der, &r));
    EXPECT_TRUE(WellFormed(B(r)));
    bool has33 = false;
    // This looks for an INTEGER with 33 content bytes whose first byte is 1, not the 0x00 that a
    // positive value's padding would be.
    for (const DerNode& n : WalkDer(B(r))) has33 = has33 || (n.tag == 0x02 && n.contentLen == 33 && r[n.ContentStart()] == 1);
    EXPECT_TRUE(has33);
    ASSERT_TRUE(FindFamily("der.integer-64", der, &r));
    EXPECT_TRUE(WellFormed(B(r)));
    bool has64 = false;
    for (const DerNode& n : WalkDer(B(r))) has64 = has64 || (n.tag == 0x02 && n.contentLen == 64);
    EXPECT_TRUE(has64);
    ASSERT_TRUE(FindFamily("der.integer-zero", der, &r));
    EXPECT_NE(std::string::npos, r.find(std::string("\x02\x01\x00", 3)));
    ASSERT_TRUE(FindFamily("der.length-overlong", der, &r));
    bool longForm = false;
    // A header longer than two bytes means a long-form length; because the node count matches the
    // seed's, only the encoding of the length changed.
    for (const DerNode& n : WalkDer(B(r))) longForm = longForm || n.headerLen > 2;
    EXPECT_TRUE(longForm) << "the same length in more bytes than it needs";
    EXPECT_EQ(WalkDer(Signature()).size(), WalkDer(B(r)).size());
    ASSERT_TRUE(FindFamily("der.length-indefinite", der, &r));
    // 0x80 in a length byte is the indefinite-length marker.
    EXPECT_NE(std::string::npos, r.find('\x80'));
    ASSERT_TRUE(FindFamily("der.duplicate", der, &r));
    EXPECT_TRUE(WellFormed(B(r)));
    // A copied element adds at least one of the 34-byte or 35-byte integers, so the text grows by
    // more than 30 bytes.
    EXPECT_GT(r.size(), Signature().size() + 30);
    // A point and a curve: an SPKI-like element with SM2's OID and an uncompressed point.
    Bytes spki{0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01,
               0x06, 0x08, 0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x01, 0x82, 0x2D, 0x03, 0x42, 0x00, 0x04};
    for (int i = 0; i < 64; ++i) spki.push_back(static_cast<uint8_t>(i + 1));
    ASSERT_TRUE(WellFormed(spki));
    auto point = [&](Rng& rng, std::string* recipe) {
        Bytes d = MutateDer(spki, rng, recipe);
        return std::string(d.begin(), d.end());
    };
    ASSERT_TRUE(FindFamily("der.wrong-curve", point, &r));
    EXPECT_TRUE(WellFormed(B(r)));
    // After the mutation, the curve identifier bytes from the seed no longer appear anywhere in
    // the text.
    EXPECT_EQ(std::string::npos, r.find("\x2A\x81\x1C\xCF\x55\x01\x82\x2D"));
    ASSERT_TRUE(FindFamily("der.point-prefix", point, &r));
    EXPECT_EQ(r.size(), spki.size());
    // Byte 26 follows the BIT STRING's unused-bits byte and holds the point's prefix, 0x04 in the
    // seed; the mutation changes only that byte and keeps the size.
    EXPECT_NE(0x04, static_cast<uint8_t>(r[26]));
    // Lengths around the window's capacity.
    ArgModel m = ModelOf(FindEntry("PKI_HashData"), 0);
    auto len = [&](Rng& rng, std::string* recipe) { return MutateLength("hash me ", m, rng, recipe); };
    ASSERT_TRUE(FindFamily("len.capacity-1", len, &r));
    // The lengths are the capacity plus or minus one: 10240 − 1 and 10240 + 1.
    EXPECT_EQ(10239u, r.size());
    ASSERT_TRUE(FindFamily("len.capacity+1", len, &r));
    EXPECT_EQ(10241u, r.size());
    ASSERT_TRUE(FindFamily("empty", len, &r));
    EXPECT_TRUE(r.empty());
}

TEST(FuzzMutate, CodesReachTheEdgesAndTheNeighboursOfValidCodes) {
    ArgModel m = ModelOf(FindEntry("PKI_GetCert"), 0);
    std::set<int32_t> seen;
    for (uint64_t seed = 1; seed <= 2000; ++seed) {
        Rng rng(seed);
        // A null recipe is allowed when only the value matters. Over 2000 seeds from code 12, the
        // values must include the integer extremes, 0, -1, and the numbers listed next to them.
        seen.insert(MutateCode(12, m, rng, nullptr));
    }
    for (int32_t v : {0, -1, INT_MIN, INT_MAX, 10, 13, 11, 21, 22, 23}) EXPECT_TRUE(seen.count(v)) << v;
}

TEST(FuzzShrink, DeltaDebuggingFindsTheBytesThatMatter) {
    struct Row {
        const char* what;
        std::function<bool(const std::string&)> keeps;
        size_t size;
    };
    std::string big;
    // The text is 3000 bytes cycling through 23 letters, with "XY" inserted at 1700 and a trailing
    // 0xD6, giving 3003 bytes.
    for (int i = 0; i < 3000; ++i) big += static_cast<char>('a' + i % 23);
    big.insert(1700, "XY");
    big += '\xD6';
    const Row rows[] = {
        {"two bytes inside", [](const std::string& s) { return s.find("XY") != std::string::npos; }, 2},
        {"a lone lead byte at the end",
         [](const std::string& s) { return !s.empty() && static_cast<uint8_t>(s.back()) >= 0x81; }, 1},
        {"longer than 1000 bytes", [](const std::string& s) { return s.size() > 1000; }, 1001},
    };
    for (const Row& row : rows) {
        int tries = 0;
        // The budget is 100000 tries; tries reports how many were used.
        std::string out = ShrinkText(big, row.keeps, 100000, &tries);
        EXPECT_TRUE(row.keeps(out)) << row.what;
        EXPECT_EQ(row.size, out.size()) << row.what;
    }
    // The budget holds.
    int tries = 0;
    // A budget of 25 stops shrinking early, and the count never goes past it.
    ShrinkText(big, rows[0].keeps, 25, &tries);
    EXPECT_LE(tries, 25);
}

TEST(FuzzShrink, ArgumentsGoBackToTheSeedWhereTheFaultDoesNotNeedThem) {
    CallArg code;
    code.isInt = true;
    code.value = INT_MIN;
    CallArg seedCode = code;
    seedCode.value = 12;
    CallArg data, seedData;
    data.text = std::string(500, 'q') + "BAD" + std::string(500, 'q');
    seedData.text = "plain";
    // Only the code matters.
    ShrinkResult r = Shrink({code, data}, {seedCode, seedData}, {true, true}, {},
                            [](const std::vector<CallArg>& a) { return a[0].value < 0; }, 1000);
    EXPECT_EQ(INT_MIN, r.args[0].value);
    EXPECT_EQ("", r.args[1].text) << "the text shrinks to nothing once the fault needs none of it";
    // Only the text matters; the code goes back to 12. A fixed argument is never touched.
    r = Shrink({code, data}, {seedCode, seedData}, {true, true}, {},
               [](const std::vector<CallArg>& a) { return a[1].text.find("BAD") != std::string::npos; }, 1000);
    // The fault needs only the text, so the code returns to its seed value and the text shrinks to
    // "BAD".
    EXPECT_EQ(12, r.args[0].value);
    EXPECT_EQ("BAD", r.args[1].text);
    r = Shrink({code, data}, {seedCode, seedData}, {true, false}, {},
               [](const std::vector<CallArg>& a) { return a[1].text.find("BAD") != std::string::npos; }, 1000);
    // When the second flag is false the text is left as found, 1006 bytes.
    EXPECT_EQ(data.text, r.args[1].text);
}

TEST(FuzzShrink, ABase64TextShrinksAsItsDecodedBytes) {
    // A decoder that takes canonical base64 only, and a fault past 136 decoded bytes.
    CallArg sig;
    // 3000 bytes encode to 4000 base64 characters.
    sig.text = Base64EncodeBytes(Bytes(3000, 0x5A));
    auto fault = [](const std::vector<CallArg>& a) {
        Bytes d = LenientBase64Decode(a[0].text);
        // The fault needs canonical base64, so cutting characters would lose it. Shrinking the
        // decoded bytes and encoding them again keeps it, down to the smallest count over 136.
        return Base64EncodeBytes(d) == a[0].text && d.size() > 136;
    };
    ShrinkResult r = Shrink({sig}, {}, {true}, {true}, fault, 400);
    EXPECT_TRUE(fault(r.args));
    EXPECT_EQ(137u, LenientBase64Decode(r.args[0].text).size());
    EXPECT_LE(r.tries, 400);
}

class FuzzRun : public ::testing::Test {
protected:
    // setenv with a third argument of 1 overwrites any value already set, so each test sees the
    // same values.
    void SetUp() override {
        setenv("QUORVEX_CARD_PROMPT", "answer", 1);
        setenv("QUORVEX_CARD_PIN", "123456", 1);
        std::vector<PlanError> errors;
        // The built-in plan supplies the seeds and samples the fuzzer starts from.
        ASSERT_TRUE(LoadPlan(QVX_BUILTIN_PLAN, &plan, &errors));
        options.now = "20270101T000000";
        options.execs = 400;
        // Every entry point is exported in plain form, with no second name.
        for (int i = 0; i < kEntryCount; ++i) exports[Entry(i).name] = ExportInfo{ExportForm::kPlain, ""};
        // The pid in the folder name keeps separate test processes apart; TearDown removes the
        // folder after each test.
        dir = std::filesystem::temp_directory_path() / ("qvx-fuzz-test-" + std::to_string(getpid()));
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    int Run(InProcessPort& port, std::unique_ptr<Fuzzer>* out, std::vector<std::string>* log = nullptr) {
        *out = std::make_unique<Fuzzer>(plan, options, port, Now);
        // Each log line the fuzzer reports is kept only when log is given.
        return (*out)->Run(exports, nullptr, [&](const std::string& line) {
            if (log) log->push_back(line);
        });
    }
    // The findings written as plans into `dir`, the first of them read back.
    void WriteAndLoadFirst(const Fuzzer& f, std::vector<std::string>* plans, Plan* repro) {
        std::string error;
        ASSERT_TRUE(WriteFindings(f, dir.string(), plans, &error)) << error;
        ASSERT_FALSE(plans->empty()) << "no finding was written";
        std::vector<PlanError> errors;
        ASSERT_TRUE(LoadPlan((*plans)[0], repro, &errors)) << (errors.empty() ? "" : errors[0].Format());
    }
    // A finding's plan run on the port, as `qvx-check --plan` would run it.
    RunReport RunFinding(const Plan& repro, InProcessPort& port) {
        RunOptions ro;
        ro.now = options.now;
        Engine e(repro, ro, port);
        RunReport report;
        e.Run(exports, &report, nullptr);
        return report;
    }
    Plan plan;
    FuzzOptions options;
    std::map<std::string, ExportInfo> exports;
    std::filesystem::path dir;
};

TEST_F(FuzzRun, TheVirtualCardHasNoFindingAndTheSameSeedMakesTheSameCalls) {
    options.execs = 1500;
    InProcessPort p1, p2, p3;
    std::unique_ptr<Fuzzer> a, b, c;
    std::vector<std::string> la, lb, lc;
    EXPECT_EQ(kExitPass, Run(p1, &a, &la));
    for (const Finding& f : a->findings()) ADD_FAILURE() << Entry(f.entry).name << ": " << f.what.reason;
    EXPECT_EQ(1500u, a->stats().calls);
    std::set<std::string> fuzzed;
    for (int e : a->fuzzed()) fuzzed.insert(Entry(e).name);
    EXPECT_EQ((std::set<std::string>{"PKI_GetCert", "PKI_HashData", "PKI_VerifySign", "PKI_DataEncryption",
                                     "PKI_SignData", "PKI_DataDecryption"}),
              fuzzed)
        << "without --allow-writes only the entry points that change nothing";
    EXPECT_EQ(kExitPass, Run(p2, &b, &lb));
    EXPECT_EQ(a->stats().digest, b->stats().digest);
    ASSERT_EQ(la.size(), lb.size());
    size_t random = 0;
    for (size_t i = 0; i < la.size(); ++i) {
        if (la[i].find("random-seed") != std::string::npos) {
            // A seed with an SM2 ciphertext or a random text: the same seed and mutations, its bytes new.
            ++random;
            // Only the part of each line up to its third tab is compared: the first three
            // tab-separated fields, which leaves out the fresh random bytes after them.
            EXPECT_EQ(la[i].substr(0, la[i].find('\t', la[i].find('\t', la[i].find('\t') + 1) + 1)),
                      lb[i].substr(0, lb[i].find('\t', lb[i].find('\t', lb[i].find('\t') + 1) + 1)));
        } else {
            EXPECT_EQ(la[i], lb[i]) << "call " << i + 1;
        }
    }
    // Random seeds must be fewer than half of the calls, so most lines are still compared whole.
    EXPECT_LT(random, la.size() / 2);
    options.seed = 2;
    Run(p3, &c, &lc);
    // Seed 2 must give a different digest from seed 1.
    EXPECT_NE(a->stats().digest, c->stats().digest);
}

TEST_F(FuzzRun, ACrashIsFoundShrunkAndWrittenAsAPlan) {
    InProcessPort port;
    // The library dies on a hash text that ends in a lone GBK lead byte.
    port.fault = [](const CallRequest& req, CallOutcome* o) {
        if (Entry(req.entry).name != std::string("PKI_HashData")) return;
        const std::string& t = req.args[0].text;
        // Only the text before the first NUL counts, as it would when the text is read as a C
        // string.
        size_t len = t.find('\0') == std::string::npos ? t.size() : t.find('\0');
        // The fault fires when the last byte is the first bad GBK byte; len must be nonzero
        // because len - 1 would wrap for an empty text.
        if (len && FirstBadGbk(t.substr(0, len)) == len - 1) {
            o->status = CallOutcome::Status::kCrashed;
            o->crash.exceptionCode = 0xC0000005;
            o->crash.inLibrary = true;
            o->crash.libraryOffset = 0x1A2B;
        }
    };
    std::unique_ptr<Fuzzer> f;
    EXPECT_EQ(kExitFail, Run(port, &f));
    // Many crashes at the same place are folded into a single finding, with hits counting them.
    ASSERT_EQ(1u, f->findings().size()) << "a thousand crashes of one place are one finding";
    const Finding& x = f->findings()[0];
    EXPECT_EQ("PKI_HashData", std::string(Entry(x.entry).name));
    EXPECT_EQ(FindingKind::kCrash, x.what.kind);
    EXPECT_EQ("0xC0000005 library+0x1A2B", x.what.place);
    EXPECT_NE(std::string::npos, x.what.reason.find("access violation (0xC0000005) in PKI_HashData"));
    ASSERT_EQ(1u, x.args.size());
    EXPECT_EQ(1u, x.args[0].text.size()) << "shrunk to the lead byte alone";
    EXPECT_TRUE(x.reproducedAfterShrink);
    EXPECT_GT(x.hits, 1u);

    std::vector<std::string> plans;
    Plan repro;
    // WriteAndLoadFirst's ASSERTs only return from the helper, so ASSERT_NO_FATAL_FAILURE stops
    // the test here too.
    ASSERT_NO_FATAL_FAILURE(WriteAndLoadFirst(*f, &plans, &repro));
    ASSERT_EQ(1u, plans.size());
    ASSERT_EQ(1u, repro.cases.size());
    const CaseSpec& c = repro.cases[0];
    EXPECT_EQ("finding-1", c.name);
    // The case accepts any code and checks no shape, so only a crash can fail it.
    EXPECT_EQ(Expect::kAny, c.expect);
    EXPECT_FALSE(c.shape);
    ASSERT_EQ(1u, c.args.size());
    EXPECT_EQ(x.args[0].text, c.args[0].text);
    std::string raw;
    // The argument bytes are also written next to the plan, in a file named after the finding and
    // the argument number.
    ASSERT_TRUE(ReadFileBytes((dir / "finding-1.arg1.bin").string(), &raw));
    EXPECT_EQ(x.args[0].text, raw);

    // The plan, run, shows the crash again.
    RunReport report = RunFinding(repro, port);
    // Running the written plan must show the crash again, both in the case's verdict and in the
    // exit code.
    EXPECT_EQ(Verdict::kCrash, report.cases.back().verdict) << report.cases.back().reason;
    EXPECT_EQ(kExitCrash, report.exitCode);
}

TEST_F(FuzzRun, SuccessForGarbageKeepsTheSeedCasesChecksAndTheirCases) {
    InProcessPort port;
    // A signature of another text where the data holds a byte outside ASCII.
    port.fault = [](const CallRequest& req, CallOutcome* o) {
        // Only successful PKI_SignData calls are touched. The message starts kGuardSize bytes into
        // the region, after the front guard.
        if (Entry(req.entry).name != std::string("PKI_SignData") || o->result.code != 0) return;
        const std::string& t = req.args[1].text;
        bool high = false;
        for (char ch : t.substr(0, t.find('\0'))) high = high || static_cast<uint8_t>(ch) >= 0x80;
        if (!high) return;
        char* msg = reinterpret_cast<char*>(o->result.region.data() + kGuardSize);
        std::string sig = TamperBase64(msg);
        // The whole buffer is cleared before the copy, so no tail of the old signature survives.
        std::memset(msg, 0, Entry(req.entry).msgCap);
        std::memcpy(msg, sig.data(), sig.size());
    };
    options.only = {"PKI_SignData"};
    options.execs = 300;
    std::unique_ptr<Fuzzer> f;
    EXPECT_EQ(kExitFail, Run(port, &f));
    ASSERT_FALSE(f->findings().empty());
    const Finding& x = f->findings()[0];
    EXPECT_EQ(FindingKind::kGarbageSuccess, x.what.kind);
    EXPECT_NE(std::string::npos, x.what.reason.find("failure reported as success")) << x.what.reason;
    // A single byte of 0x80 or above in the data is all the fault needs, so the text shrinks to
    // one byte.
    EXPECT_EQ(1u, x.args[1].text.size()) << "one byte outside ASCII is all it takes";
    EXPECT_EQ(std::set<std::string>{"PKI_SignData"}, [&] {
        std::set<std::string> s;
        for (int e : f->fuzzed()) s.insert(Entry(e).name);
        return s;
    }());
    std::vector<std::string> plans;
    Plan repro;
    ASSERT_NO_FATAL_FAILURE(WriteAndLoadFirst(*f, &plans, &repro));
    RunReport report = RunFinding(repro, port);
    // The repro also holds the certificate case named by the check, which passes, and ends with
    // the signing case, which fails.
    ASSERT_GE(report.cases.size(), 3u) << "the certificate case the check names comes along";
    EXPECT_EQ(Verdict::kPass, report.cases[report.cases.size() - 2].verdict);
    EXPECT_EQ(Verdict::kFail, report.cases.back().verdict);
    EXPECT_NE(std::string::npos, report.cases.back().reason.find("does not verify")) << report.cases.back().reason;
}

TEST_F(FuzzRun, AVerificationThatAcceptsABrokenSignatureIsSuccessForGarbage) {
    InProcessPort port;
    // Every verification answers 0.
    port.fault = [](const CallRequest& req, CallOutcome* o) {
        // Only calls that returned are touched; each has its code forced to 0 whatever the library
        // answered.
        if (Entry(req.entry).name != std::string("PKI_VerifySign") || o->status != CallOutcome::Status::kReturned) return;
        o->result.code = 0;
        PrepareRegion(o->result.region.data(), Entry(req.entry).msgCap);
    };
    options.only = {"PKI_VerifySign"};
    options.execs = 200;
    std::unique_ptr<Fuzzer> f;
    EXPECT_EQ(kExitFail, Run(port, &f));
    ASSERT_FALSE(f->findings().empty());
    const Finding& x = f->findings()[0];
    EXPECT_EQ(FindingKind::kGarbageSuccess, x.what.kind);
    // A broken signature that verifies is named by the check it should have failed.
    EXPECT_NE(std::string::npos, x.what.place.find("does not verify")) << x.what.place;
    std::vector<std::string> plans;
    Plan repro;
    ASSERT_NO_FATAL_FAILURE(WriteAndLoadFirst(*f, &plans, &repro));
    RunReport report = RunFinding(repro, port);
    EXPECT_EQ(Verdict::kFail, report.cases.back().verdict) << report.cases.back().reason;
}

TEST_F(FuzzRun, WithWritesThePinsAndApplicationTypesAreNeverMutated) {
    const std::map<std::string, std::string> pins = {{"user", "123456"},       {"new-user", "654321"},
                                                      {"admin", "12345678"},   {"reset-user", "123456"},
                                                      {"master-key", "00112233445566778899AABBCCDDEEFF"}};
    options.pins = pins;
    options.allowWrites = true;
    // The serial comes from the plan's sample signing certificate; the test later switches to
    // another serial and expects no write entry point to be fuzzed.
    options.cardSerial = ReadCertificate(plan.samples.at("test-sign-cert")).serialHex;
    options.execs = 600;
    InProcessPort port;
    std::set<std::string> secrets;
    for (const auto& p : pins) secrets.insert(p.second);
    std::map<std::string, int> calls;
    port.fault = [&](const CallRequest& req, CallOutcome*) {
        const EntryPoint& e = Entry(req.entry);
        ++calls[e.name];
        for (size_t i = 0; i < req.args.size(); ++i) {
            ArgModel m = ModelOf(req.entry, static_cast<int>(i));
            if (m.Secret()) {
                // Any secret argument that reaches the card must be one of the PINs given in
                // options.pins.
                EXPECT_TRUE(secrets.count(req.args[i].text)) << e.name << " got a PIN that is not one given";
            }
            if (m.role == ArgRole::kAppType) {  // 9: the plan's own case of an unknown application
                EXPECT_TRUE(req.args[i].value == 1 || req.args[i].value == 2 || req.args[i].value == 9) << e.name;
            }
        }
    };
    std::unique_ptr<Fuzzer> f;
    Run(port, &f);
    std::set<std::string> fuzzed;
    for (int e : f->fuzzed()) fuzzed.insert(Entry(e).name);
    EXPECT_TRUE(fuzzed.count("PKI_GetPublicKey"));
    EXPECT_TRUE(fuzzed.count("iWriteCA_HSM_Step2"));
    // Even with writes allowed, these entry points are neither fuzzed nor counted in the
    // statistics.
    for (const char* never : {"PKI_VerifyPIN", "PKI_ChangePIN", "PKI_ReloadPIN", "iWriteCA_HSM_Step1"}) {
        EXPECT_FALSE(fuzzed.count(never)) << never;
        EXPECT_EQ(0u, f->stats().perEntry.count(never)) << never;
    }
    // The fault hook counts every call, the seed runs included, so a zero here means no seed
    // called these write entry points.
    EXPECT_EQ(0, calls["PKI_ChangePIN"] + calls["PKI_ReloadPIN"] + calls["iWriteCA_HSM_Step1"])
        << "the seeds never run a write";
    // Another card's serial: no write is fuzzed.
    options.cardSerial = "01";
    InProcessPort other;
    Run(other, &f);
    fuzzed.clear();
    for (int e : f->fuzzed()) fuzzed.insert(Entry(e).name);
    EXPECT_FALSE(fuzzed.count("iWriteCA_HSM_Step2"));
    EXPECT_FALSE(fuzzed.count("PKI_GetPublicKey"));
}

TEST_F(FuzzRun, ObservationsNameTheirPlace) {
    InProcessPort port;
    std::unique_ptr<Fuzzer> f = std::make_unique<Fuzzer>(plan, options, port, Now);
    int hash = FindEntry("PKI_HashData");
    CallArg a;
    a.text = "x";
    CallOutcome o;
    o.status = CallOutcome::Status::kCrashed;
    o.crash.exceptionCode = 0xC0000005;
    o.crash.readPastArg = 0;
    // readPastArg 0 is reported one-based together with the argument's name.
    Observation ob = f->Observe(hash, nullptr, {a}, {a}, o);
    EXPECT_EQ(FindingKind::kReadsPast, ob.kind);
    EXPECT_EQ("argument 1 (data)", ob.place);
    o.status = CallOutcome::Status::kTimedOut;
    EXPECT_EQ(FindingKind::kHang, f->Observe(hash, nullptr, {a}, {a}, o).kind);
    o.status = CallOutcome::Status::kReturned;
    // The region is the message capacity with a guard on each side.
    o.result.region.assign(Entry(hash).msgCap + 2 * kGuardSize, 0);
    PrepareRegion(o.result.region.data(), Entry(hash).msgCap);
    EXPECT_FALSE(f->Observe(hash, nullptr, {a}, {a}, o).fault);
    // A zero written just past the buffer lands in the back guard and counts as an overrun.
    o.result.region[kGuardSize + Entry(hash).msgCap] = 0;
    EXPECT_EQ(FindingKind::kOverrun, f->Observe(hash, nullptr, {a}, {a}, o).kind);
    PrepareRegion(o.result.region.data(), Entry(hash).msgCap);
    // A buffer filled entirely with 'x' has no terminator inside the capacity, so the result is
    // unterminated.
    std::memset(o.result.region.data() + kGuardSize, 'x', Entry(hash).msgCap);
    EXPECT_EQ(FindingKind::kUnterminated, f->Observe(hash, nullptr, {a}, {a}, o).kind);
}

TEST(FuzzReport, TomlStringsEscapeWhatTheyMustAndRefuseWhatTheyCannotCarry) {
    std::string out;
    ASSERT_TRUE(TomlString("a\"b\\c\n\x01", &out));
    EXPECT_EQ("\"a\\\"b\\\\c\\n\\u0001\"", out);
    // A lone 0xD6 byte and an embedded NUL are refused, and a valid UTF-8 sequence is accepted.
    EXPECT_FALSE(TomlString("\xD6", &out)) << "a lone GBK lead byte is no UTF-8";
    EXPECT_FALSE(TomlString(std::string("a\0b", 3), &out));
    EXPECT_TRUE(TomlString("\xE4\xB8\xAD", &out));
}

}  // namespace
}  // namespace qvxcheck::fuzz
