// The 13 operations on a temporary card: results, every error in tables, PINs and their tries,
// the two-step personalization with the sample data, and bad card images.
#include "ApiFixture.h"
#include "GuardedText.h"
#include "TestUtil.h"

#include "api/Args.h"
#include "api/CardAccess.h"
#include "card/Factory.h"
#include "codec/Base64.h"
#include "codec/Envelope.h"
#include "codec/Hex.h"
#include "crypto/Kdf.h"
#include "crypto/Sm3.h"
#include "store/ImageFormat.h"
#include "Format1Image.h"

#include <SSCardDriver.h>
#include <SampleTexts.h>
#include <TestCardData.h>

namespace vcard {
namespace {

using test::ApiTest;
using test::CallResult;
using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;
using Answer = PinSource::Answer;

// Master keys in the 32-hex-digit form the entry points take. kOldMk is the key the fixture's card
// accepts as current and kNewMk is its replacement. Both are in the fixture's secrets, so no
// failure message may contain them.
const char kOldMk[] = "00112233445566778899AABBCCDDEEFF";
const char kNewMk[] = "FFEEDDCCBBAA99887766554433221100";
const char kData[] = "0123456789ABCDEF";

// Wraps each entry point in Call with that entry point's message capacity, so every call also gets
// the guard and secret checks. Arguments, nullptr included, pass through unchanged.
class CardApi : public ApiTest {
protected:
    CallResult GetCert(int32_t t) { return Call(kGetCertMsgCap, [&](char* m) { return vcard::GetCert(ctx, t, m); }); }
    CallResult Hash(const char* d) { return Call(kHashDataMsgCap, [&](char* m) { return HashData(ctx, d, m); }); }
    CallResult Sign(int32_t t, const char* d) {
        return Call(kSignDataMsgCap, [&](char* m) { return SignData(ctx, t, d, m); });
    }
    CallResult Verify(const char* c, const char* d, const char* s) {
        return Call(kVerifySignMsgCap, [&](char* m) { return VerifySign(ctx, c, d, s, m); });
    }
    CallResult Encrypt(const char* c, const char* d) {
        return Call(kDataEncryptionMsgCap, [&](char* m) { return DataEncryption(ctx, c, d, m); });
    }
    CallResult Decrypt(int32_t t, const char* c) {
        return Call(kDataDecryptionMsgCap, [&](char* m) { return DataDecryption(ctx, t, c, m); });
    }
    CallResult PublicKey(const char* pin, int32_t mode) {
        return Call(kGetPublicKeyMsgCap, [&](char* m) { return GetPublicKey(ctx, pin, mode, m); });
    }
    CallResult PersonInit(const char* pin, const char* env, const char* encCert, const char* signCert,
                          const char* oldMk, const char* newMk, const char* pin7, const char* pin8) {
        return Call(kCardPersonInitMsgCap, [&](char* m) {
            return CardPersonInit(ctx, pin, env, encCert, signCert, oldMk, newMk, pin7, pin8, m);
        });
    }
    CallResult VerifyPin(int32_t app) {
        return Call(kVerifyPinMsgCap, [&](char* m) { return vcard::VerifyPin(ctx, app, m); });
    }
    CallResult ChangePin(int32_t app) {
        return Call(kChangePinMsgCap, [&](char* m) { return vcard::ChangePin(ctx, app, m); });
    }
    CallResult Reload(int32_t app, const char* admin) {
        return Call(kReloadPinMsgCap, [&](char* m) { return ReloadPin(ctx, app, admin, m); });
    }
    CallResult Step1(const char* admin, const char* user) {
        return Call(kWriteStep1MsgCap, [&](char* m) { return WriteStep1(ctx, admin, user, m); });
    }
    CallResult Step2(const char* sign, const char* enc, const char* env, const char* newMk, const char* admin,
                     const char* oldMk) {
        return Call(kWriteStep2MsgCap, [&](char* m) { return WriteStep2(ctx, sign, enc, env, newMk, admin, oldMk, m); });
    }
    // Step two with the sample CI data: the new master key, the new administrator PIN 87654321 and
    // the current master key. It succeeds only after a step one whose pending key matches the
    // sample signature certificate.
    CallResult SampleStep2() {
        return Step2(kSampleCiSignCert, kSampleCiEncCert, kSampleCiEnvelope, kNewMk, "87654321", kOldMk);
    }
    // The new administrator PIN and step one's user PIN become secrets as well, so no failure
    // message in these tests may show them.
    void SetUp() override {
        secrets.push_back("87654321");
        secrets.push_back("1234");
    }
};

TEST_F(CardApi, GetCertReturnsEachSlot) {
    struct Row {
        int32_t type;
        const char* cert;
    };
    // Types 11 and 12 are application 1's encryption and signature certificates, and 21 and 22 are
    // application 2's.
    const Row rows[] = {{11, kSampleTestEncCert},
                        {12, kSampleTestSignCert},
                        {21, testcard::kApp2EncCert},
                        {22, testcard::kApp2SignCert}};
    for (const Row& r : rows) {
        CallResult res = GetCert(r.type);
        EXPECT_EQ(res.code, kOk) << r.type;
        EXPECT_EQ(res.text, r.cert) << r.type;
    }
    // Reading a certificate never consults the PIN source.
    EXPECT_EQ(pins.asked, 0);
}

TEST_F(CardApi, HashIsUpperCaseSm3OfTheBytes) {
    EXPECT_EQ(Hash("abc").text, "66C7F0F462EEEDD9D1F2D46BDC10E4E24167C4875CF2F7A2297DA02B8F4BA8E0");
    // The 4 is the byte length of the two characters in GBK, so this only holds if HashData hashes
    // the bytes exactly as it gets them, with no re-encoding.
    Sm3Digest d = test::Sm3Of("签名", 4);  // GBK bytes, as the windows pass them
    EXPECT_EQ(Hash("签名").text, HexEncode(d.data(), d.size()));
    EXPECT_EQ(pins.asked, 0);
}

TEST_F(CardApi, SignAsksForThePinOnceThenVerifies) {
    pins.Give("123456");
    // Type 12 signs with application 1's key. The check of the scripted PIN leaves the application
    // verified in the session, so the second sign asks nothing.
    CallResult sig = Sign(12, kData);
    ASSERT_EQ(sig.code, kOk) << sig.text;
    EXPECT_EQ(pins.asked, 1);
    CallResult again = Sign(12, kData);
    EXPECT_EQ(again.code, kOk);
    EXPECT_EQ(again.text, sig.text);  // deterministic nonce
    EXPECT_EQ(pins.asked, 1);         // verified since load

    // A signature matches only its own certificate and data: one changed data character, or
    // application 2's certificate, gives a mismatch rather than a format error.
    EXPECT_EQ(Verify(kSampleTestSignCert, kData, sig.text.c_str()).code, kOk);
    EXPECT_EQ(Verify(kSampleTestSignCert, "0123456789ABCDEf", sig.text.c_str()).code, kErrSignatureMismatch);
    EXPECT_EQ(Verify(testcard::kApp2SignCert, kData, sig.text.c_str()).code, kErrSignatureMismatch);

    // Application 2 has its own PIN state.
    pins.Give("123456");
    // Application 1's check does not cover type 22, so the PIN is asked for again.
    CallResult sig2 = Sign(22, kData);
    ASSERT_EQ(sig2.code, kOk);
    EXPECT_EQ(pins.asked, 2);
    EXPECT_EQ(Verify(testcard::kApp2SignCert, kData, sig2.text.c_str()).code, kOk);
}

TEST_F(CardApi, VerifyKeepsItsThreeFailuresApart) {
    pins.Give("123456");
    std::string sig = Sign(12, kData).text;
    // Valid base64 of bytes that are not a DER signature, so the failure lies in the decoding step
    // and not in the base64 step.
    std::string badDer = Base64Encode(ToBytes("not a signature"));
    struct Row {
        const char* cert;
        std::string sig;
        int32_t code;
    };
    // Each row stops at a different stage. First are certificates that don't parse, then signature
    // texts that are truncated, not DER, or followed by a line break. Last is a well-formed
    // signature checked against a key that did not make it.
    const Row rows[] = {
        {"MIIB", sig, kErrBadCertificate},
        {"@@@@", sig, kErrBadCertificate},
        {kSampleTestSignCert, "MEUCIQ", kErrBadSignatureEncoding},
        {kSampleTestSignCert, badDer, kErrBadSignatureEncoding},
        {kSampleTestSignCert, sig + "\r\n", kErrBadSignatureEncoding},
        {kSampleTestEncCert, sig, kErrSignatureMismatch},
    };
    for (const Row& r : rows) EXPECT_EQ(Verify(r.cert, kData, r.sig.c_str()).code, r.code) << r.cert << " " << r.sig;
}

TEST_F(CardApi, PinSourceRefusalsAreTheirOwnErrors) {
    pins.Refuse(Answer::kUnavailable);
    // kUnavailable from the PIN source becomes not-verified, and kCancelled gets its own code,
    // both for an operation that needs the PIN and for VerifyPin.
    EXPECT_EQ(Sign(12, kData).code, kErrPinNotVerified);
    pins.Refuse(Answer::kCancelled);
    EXPECT_EQ(Sign(12, kData).code, kErrPinCancelled);
    pins.Refuse(Answer::kCancelled);
    EXPECT_EQ(VerifyPin(1).code, kErrPinCancelled);
    pins.Give("12");
    EXPECT_EQ(Decrypt(11, "AAAA").code, kErrBadCiphertext);  // the ciphertext is checked first
    // The rejected ciphertext may leave "12" queued, so the script is cleared to make sure
    // VerifyPin gets the next step.
    pins.script.clear();
    pins.Give("12");
    CallResult shortPin = VerifyPin(1);
    // The PIN is too short, so the error is about its format and is reported before any try is
    // counted.
    EXPECT_EQ(shortPin.code, kErrPinFormat);
    pins.Give("123456");
    EXPECT_EQ(VerifyPin(1).code, kOk);  // the malformed PIN cost no try
    // The script is empty here and would answer kUnavailable, so this success shows the earlier
    // VerifyPin left application 1 verified.
    EXPECT_EQ(Sign(12, kData).code, kOk);
}

TEST_F(CardApi, EncryptThenDecryptWithEachApplication) {
    struct Row {
        const char* cert;
        int32_t decryptType;
        int32_t otherType;
    };
    // Each row encrypts to one application's certificate and decrypts with that application's
    // type. It then checks that the other application's key gives kErrDecryptFailed rather than a
    // format error.
    const Row rows[] = {{kSampleTestEncCert, 11, 21}, {testcard::kApp2EncCert, 21, 11}};
    const std::string text = "加密测试 0123456789ABCDEF";
    for (const Row& r : rows) {
        // Encryption uses only the certificate, so no PIN is queued before it.
        CallResult c = Encrypt(r.cert, text.c_str());
        ASSERT_EQ(c.code, kOk) << c.text;
        pins.Give("123456");
        CallResult p = Decrypt(r.decryptType, c.text.c_str());
        EXPECT_EQ(p.code, kOk) << p.text;
        EXPECT_EQ(p.text, text);
        pins.Give("123456");
        EXPECT_EQ(Decrypt(r.otherType, c.text.c_str()).code, kErrDecryptFailed);
    }
}

TEST_F(CardApi, EveryEntryPointRefusesBadArguments) {
    // Each text is one byte over its limit. The envelope is 387 bytes of value 1, too short to be
    // one.
    const std::string tooLongData(kMaxDataText + 1, 'a');
    const std::string tooLongCert(kMaxCertText + 1, 'A');
    const std::string envelopeShort = Base64Encode(Bytes(387, 1));
    struct Row {
        const char* what;
        std::function<CallResult()> call;
        int32_t code;
    };
    // Each row names the first check its arguments fail. Type 11 can't sign and 12 can't decrypt.
    // A master key longer than kMasterKeyHexDigits counts as too long, while a shorter or non-hex
    // one is a format error.
    const Row rows[] = {
        {"GetCert 13", [&] { return GetCert(13); }, kErrUnknownCertType},
        {"GetCert -1", [&] { return GetCert(-1); }, kErrUnknownCertType},
        {"Hash NULL", [&] { return Hash(nullptr); }, kErrNullArgument},
        {"Hash empty", [&] { return Hash(""); }, kErrEmptyArgument},
        {"Hash too long", [&] { return Hash(tooLongData.c_str()); }, kErrArgumentTooLong},
        {"Sign 11", [&] { return Sign(11, kData); }, kErrUnknownCertType},
        {"Sign 0", [&] { return Sign(0, kData); }, kErrUnknownCertType},
        {"Sign NULL", [&] { return Sign(12, nullptr); }, kErrNullArgument},
        {"Sign empty", [&] { return Sign(12, ""); }, kErrEmptyArgument},
        {"Verify NULL cert", [&] { return Verify(nullptr, kData, "AAAA"); }, kErrNullArgument},
        {"Verify long cert", [&] { return Verify(tooLongCert.c_str(), kData, "AAAA"); }, kErrArgumentTooLong},
        {"Verify empty data", [&] { return Verify(kSampleTestSignCert, "", "AAAA"); }, kErrEmptyArgument},
        {"Verify NULL sig", [&] { return Verify(kSampleTestSignCert, kData, nullptr); }, kErrNullArgument},
        {"Encrypt bad cert", [&] { return Encrypt("AAAA", kData); }, kErrBadCertificate},
        {"Encrypt NULL data", [&] { return Encrypt(kSampleTestEncCert, nullptr); }, kErrNullArgument},
        {"Decrypt 12", [&] { return Decrypt(12, "AAAA"); }, kErrUnknownCertType},
        {"Decrypt empty", [&] { return Decrypt(11, ""); }, kErrEmptyArgument},
        {"Decrypt not base64", [&] { return Decrypt(11, "####"); }, kErrBadCiphertext},
        {"Decrypt not DER", [&] { return Decrypt(11, "MAA="); }, kErrBadCiphertext},
        {"PublicKey mode 2", [&] { return PublicKey("123456", 2); }, kErrUnknownKeyMode},
        {"PublicKey NULL pin", [&] { return PublicKey(nullptr, 0); }, kErrNullArgument},
        {"PublicKey long pin", [&] { return PublicKey("12345678901234567", 0); }, kErrArgumentTooLong},
        {"VerifyPin 3", [&] { return VerifyPin(3); }, kErrUnknownAppType},
        {"ChangePin 0", [&] { return ChangePin(0); }, kErrUnknownAppType},
        {"Reload 3", [&] { return Reload(3, "12345678"); }, kErrUnknownAppType},
        {"Reload empty", [&] { return Reload(1, ""); }, kErrEmptyArgument},
        {"Step1 NULL admin", [&] { return Step1(nullptr, "1234"); }, kErrNullArgument},
        {"Step1 short user", [&] { return Step1("12345678", "12"); }, kErrPinFormat},
        {"Step1 space in PIN", [&] { return Step1("12345678", "12 34"); }, kErrPinFormat},
        {"Step2 bad sign cert",
         [&] { return Step2("AAAA", kSampleCiEncCert, kSampleCiEnvelope, kNewMk, "87654321", kOldMk); },
         kErrBadCertificate},
        {"Step2 empty enc cert",
         [&] { return Step2(kSampleCiSignCert, "", kSampleCiEnvelope, kNewMk, "87654321", kOldMk); },
         kErrEmptyArgument},
        {"Step2 short envelope",
         [&] { return Step2(kSampleCiSignCert, kSampleCiEncCert, envelopeShort.c_str(), kNewMk, "87654321", kOldMk); },
         kErrBadEnvelope},
        {"Step2 envelope not base64",
         [&] { return Step2(kSampleCiSignCert, kSampleCiEncCert, "!!!!", kNewMk, "87654321", kOldMk); },
         kErrBadEnvelope},
        {"Step2 MK 31 digits",
         [&] { return Step2(kSampleCiSignCert, kSampleCiEncCert, kSampleCiEnvelope, kNewMk, "87654321",
                            "0011223344556677889900AABBCCDDE"); },
         kErrMasterKeyFormat},
        {"Step2 MK not hex",
         [&] { return Step2(kSampleCiSignCert, kSampleCiEncCert, kSampleCiEnvelope, "GGEEDDCCBBAA99887766554433221100",
                            "87654321", kOldMk); },
         kErrMasterKeyFormat},
        {"Step2 MK 40 digits",
         [&] { return Step2(kSampleCiSignCert, kSampleCiEncCert, kSampleCiEnvelope,
                            "FFEEDDCCBBAA998877665544332211000000000", "87654321", kOldMk); },
         kErrArgumentTooLong},
        {"Step2 NULL admin",
         [&] { return Step2(kSampleCiSignCert, kSampleCiEncCert, kSampleCiEnvelope, kNewMk, nullptr, kOldMk); },
         kErrNullArgument},
        {"PersonInit NULL pin8",
         [&] { return PersonInit("123456", kSampleCiEnvelope, kSampleCiEncCert, kSampleCiSignCert, kOldMk, kNewMk,
                                 "1234", nullptr); },
         kErrNullArgument},
        {"PersonInit swapped certs",
         [&] { return PersonInit("123456", kSampleCiEnvelope, kSampleCiSignCert, kSampleCiEncCert, kOldMk, kNewMk,
                                 "1234", "87654321"); },
         kErrSignCertKeyMismatch},
    };
    // The comma operator runs GetCert first, so the image on disk is the one the first call leaves
    // before its bytes are taken for the comparison.
    const std::string before = (GetCert(11), ReadFileBytes(image));
    for (const Row& r : rows) {
        CallResult res = r.call();
        EXPECT_EQ(res.code, r.code) << r.what << ": " << res.text;
    }
    EXPECT_EQ(ReadFileBytes(image), before) << "a refused call changed the card";
    // No refused row reaches the point of asking for a PIN.
    EXPECT_EQ(pins.asked, 0);
}

// Every text argument of every entry point, as exactly its limit + 1 bytes with no NUL and an
// unreadable page right behind: refused as too long, naming the argument, without a read past it.
TEST_F(CardApi, UnterminatedTextsOfLimitPlusOneAreTooLongWithoutOverRead) {
    using test::GuardedText;
    using Text = const char*;
    struct Row {
        const char* entry;
        const char* name;  // as the message names it
        size_t limit;
        char fill;
        std::function<CallResult(Text)> call;
    };
    const char* sc = kSampleCiSignCert;
    const char* ec = kSampleCiEncCert;
    const char* env = kSampleCiEnvelope;
    // Each fill fits its argument: digits for PINs and master keys, letters for certificates, data
    // and ciphertexts. That way only the length is wrong.
    const Row rows[] = {
        {"HashData", "数据", kMaxDataText, 'a', [&](Text t) { return Hash(t); }},
        {"SignData", "数据", kMaxDataText, 'a', [&](Text t) { return Sign(12, t); }},
        {"VerifySign", "证书", kMaxCertText, 'A', [&](Text t) { return Verify(t, kData, "AAAA"); }},
        {"VerifySign", "数据", kMaxDataText, 'a', [&](Text t) { return Verify(kSampleTestSignCert, t, "AAAA"); }},
        {"VerifySign", "签名值", kMaxSignatureText, 'A', [&](Text t) { return Verify(kSampleTestSignCert, kData, t); }},
        {"DataEncryption", "证书", kMaxCertText, 'A', [&](Text t) { return Encrypt(t, kData); }},
        {"DataEncryption", "数据", kMaxDataText, 'a', [&](Text t) { return Encrypt(kSampleTestEncCert, t); }},
        {"DataDecryption", "密文", kMaxCiphertextText, 'A', [&](Text t) { return Decrypt(11, t); }},
        {"GetPublicKey", "用户PIN", kMaxPinText, '1', [&](Text t) { return PublicKey(t, 0); }},
        {"CardPersonInit", "用户PIN", kMaxPinText, '1',
         [&](Text t) { return PersonInit(t, env, ec, sc, kOldMk, kNewMk, "1234", "87654321"); }},
        {"CardPersonInit", "加密密钥数字信封", kMaxEnvelopeText, 'A',
         [&](Text t) { return PersonInit("123456", t, ec, sc, kOldMk, kNewMk, "1234", "87654321"); }},
        {"CardPersonInit", "加密证书", kMaxCertText, 'A',
         [&](Text t) { return PersonInit("123456", env, t, sc, kOldMk, kNewMk, "1234", "87654321"); }},
        {"CardPersonInit", "签名证书", kMaxCertText, 'A',
         [&](Text t) { return PersonInit("123456", env, ec, t, kOldMk, kNewMk, "1234", "87654321"); }},
        {"CardPersonInit", "原主密钥", kMasterKeyHexDigits, '0',
         [&](Text t) { return PersonInit("123456", env, ec, sc, t, kNewMk, "1234", "87654321"); }},
        {"CardPersonInit", "新主密钥", kMasterKeyHexDigits, '0',
         [&](Text t) { return PersonInit("123456", env, ec, sc, kOldMk, t, "1234", "87654321"); }},
        {"CardPersonInit", "新用户PIN", kMaxPinText, '1',
         [&](Text t) { return PersonInit("123456", env, ec, sc, kOldMk, kNewMk, t, "87654321"); }},
        {"CardPersonInit", "新管理员PIN", kMaxPinText, '1',
         [&](Text t) { return PersonInit("123456", env, ec, sc, kOldMk, kNewMk, "1234", t); }},
        {"ReloadPIN", "管理员PIN", kMaxPinText, '1', [&](Text t) { return Reload(1, t); }},
        {"WriteStep1", "管理员PIN", kMaxPinText, '1', [&](Text t) { return Step1(t, "1234"); }},
        {"WriteStep1", "用户PIN", kMaxPinText, '1', [&](Text t) { return Step1("12345678", t); }},
        {"WriteStep2", "签名证书", kMaxCertText, 'A',
         [&](Text t) { return Step2(t, ec, env, kNewMk, "87654321", kOldMk); }},
        {"WriteStep2", "加密证书", kMaxCertText, 'A',
         [&](Text t) { return Step2(sc, t, env, kNewMk, "87654321", kOldMk); }},
        {"WriteStep2", "加密密钥数字信封", kMaxEnvelopeText, 'A',
         [&](Text t) { return Step2(sc, ec, t, kNewMk, "87654321", kOldMk); }},
        {"WriteStep2", "新主密钥", kMasterKeyHexDigits, '0',
         [&](Text t) { return Step2(sc, ec, env, t, "87654321", kOldMk); }},
        {"WriteStep2", "新管理员PIN", kMaxPinText, '1',
         [&](Text t) { return Step2(sc, ec, env, kNewMk, t, kOldMk); }},
        {"WriteStep2", "原主密钥", kMasterKeyHexDigits, '0',
         [&](Text t) { return Step2(sc, ec, env, kNewMk, "87654321", t); }},
    };
    const std::string before = (GetCert(11), ReadFileBytes(image));
    for (const Row& r : rows) {
        GuardedText text(r.limit + 1, r.fill);
        ASSERT_NE(text.get(), nullptr);
        CallResult res = r.call(text.get());
        // The expected text is fixed wording around the argument's name and its decimal limit, so
        // the test pins the exact message as well as the code.
        const std::string expected = std::string("参数") + r.name + "过长，最多" + std::to_string(r.limit) + "字节";
        EXPECT_EQ(res.code, kErrArgumentTooLong) << r.entry << " " << r.name << ": " << res.text;
        EXPECT_EQ(res.text, expected) << r.entry << " " << r.name;
    }
    EXPECT_EQ(ReadFileBytes(image), before) << "a refused call changed the card";
    EXPECT_EQ(pins.asked, 0);
}

TEST_F(CardApi, NoMessageBufferNoCall) {
    pins.Give("123456");
    // Each entry point gets otherwise valid arguments but no message buffer. The array initializer
    // runs them in order, and each must stop with kErrNullArgument before doing anything, so the
    // queued PIN stays unused.
    const int32_t codes[] = {
        vcard::GetCert(ctx, 12, nullptr),
        HashData(ctx, kData, nullptr),
        SignData(ctx, 12, kData, nullptr),
        VerifySign(ctx, kSampleTestSignCert, kData, "AAAA", nullptr),
        DataEncryption(ctx, kSampleTestEncCert, kData, nullptr),
        DataDecryption(ctx, 11, "AAAA", nullptr),
        GetPublicKey(ctx, "123456", 0, nullptr),
        CardPersonInit(ctx, "123456", kSampleCiEnvelope, kSampleCiEncCert, kSampleCiSignCert, kOldMk, kNewMk, "1234",
                       "87654321", nullptr),
        vcard::VerifyPin(ctx, 1, nullptr),
        vcard::ChangePin(ctx, 1, nullptr),
        ReloadPin(ctx, 1, "12345678", nullptr),
        WriteStep1(ctx, "12345678", "1234", nullptr),
        WriteStep2(ctx, kSampleCiSignCert, kSampleCiEncCert, kSampleCiEnvelope, kNewMk, "87654321", kOldMk, nullptr),
    };
    for (int32_t c : codes) EXPECT_EQ(c, kErrNullArgument);
    EXPECT_EQ(pins.asked, 0);
    EXPECT_EQ(GetCert(12).text, kSampleTestSignCert);  // nothing was personalized
}

TEST_F(CardApi, WrongPinsCountDownAndLock) {
    // Five wrong tries in a row: the messages mention 5, 4, 3, 2 and 1 in turn, and the sixth
    // wrong PIN already meets the lock.
    for (int left = 5; left >= 1; --left) {
        pins.Give("654321");
        CallResult r = VerifyPin(1);
        EXPECT_EQ(r.code, kErrPinWrong);
        EXPECT_NE(r.text.find(std::to_string(left)), std::string::npos) << r.text;
    }
    pins.Give("654321");
    EXPECT_EQ(VerifyPin(1).code, kErrPinLocked);
    pins.Give("123456");
    EXPECT_EQ(VerifyPin(1).code, kErrPinLocked);  // even the right PIN
    EXPECT_EQ(Sign(12, kData).code, kErrPinLocked);
    // The locked calls may leave the right PIN queued, so the script is cleared before application
    // 2's check.
    pins.script.clear();
    pins.Give("123456");
    EXPECT_EQ(VerifyPin(2).code, kOk);  // the other application is not affected

    // A reset needs the right administrator PIN. Afterwards application 1 is unlocked and signing
    // asks for the user PIN again.
    EXPECT_EQ(Reload(1, "87654321").code, kErrAdminPinWrong);
    EXPECT_EQ(Reload(1, "12345678").code, kOk);
    pins.Give("123456");
    EXPECT_EQ(Sign(12, kData).code, kOk);
}

TEST_F(CardApi, AdminPinLocksToo) {
    // Six wrong administrator PINs lock application 1's administrator PIN. The lock also blocks
    // step one, while application 2's reset still works.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(Reload(1, "00000000").code, kErrAdminPinWrong);
    EXPECT_EQ(Reload(1, "00000000").code, kErrAdminPinLocked);
    EXPECT_EQ(Reload(1, "12345678").code, kErrAdminPinLocked);
    EXPECT_EQ(Step1("12345678", "1234").code, kErrAdminPinLocked);
    EXPECT_EQ(Reload(2, "12345678").code, kOk);
}

TEST_F(CardApi, ChangePinReplacesTheOldOne) {
    // ScriptedPins hands pin as the old PIN and newPin as the new one. A wrong old PIN fails, and
    // a new PIN containing a space is a format error.
    pins.Give("000000", "abcd1234");
    EXPECT_EQ(ChangePin(1).code, kErrPinWrong);
    pins.Give("123456", "1 2");
    EXPECT_EQ(ChangePin(1).code, kErrPinFormat);
    pins.Give("123456", "abcd1234");
    EXPECT_EQ(ChangePin(1).code, kOk);
    EXPECT_EQ(Sign(12, kData).code, kOk);  // the change verified the new PIN
    pins.Give("123456");
    EXPECT_EQ(VerifyPin(1).code, kErrPinWrong);
    pins.Give("abcd1234");
    EXPECT_EQ(VerifyPin(1).code, kOk);
    // A reset brings the card's default back and ends the verification.
    EXPECT_EQ(Reload(1, "12345678").code, kOk);
    // With the verification ended, an unavailable PIN source makes signing fail, and the factory
    // PIN 123456 works again.
    pins.Refuse(Answer::kUnavailable);
    EXPECT_EQ(Sign(12, kData).code, kErrPinNotVerified);
    pins.Give("123456");
    EXPECT_EQ(VerifyPin(1).code, kOk);
}

TEST_F(CardApi, StepOneThenStepTwoWithTheSamples) {
    // On the fixture's card the first step one returns the sample CI public key, the key that
    // matches the sample signature certificate step two installs.
    CallResult s1 = Step1("12345678", "1234");
    ASSERT_EQ(s1.code, kOk) << s1.text;
    EXPECT_EQ(s1.text, kSampleCiPublicKey);
    CallResult s2 = SampleStep2();
    ASSERT_EQ(s2.code, kOk) << s2.text;
    EXPECT_EQ(GetCert(12).text, kSampleCiSignCert);
    EXPECT_EQ(GetCert(11).text, kSampleCiEncCert);
    EXPECT_EQ(GetCert(22).text, testcard::kApp2SignCert);  // application 2 untouched

    // Step one's user PIN, the new administrator PIN and the new master key are in force.
    pins.Give("123456");
    EXPECT_EQ(VerifyPin(1).code, kErrPinWrong);
    pins.Give("1234");
    EXPECT_EQ(VerifyPin(1).code, kOk);
    CallResult sig = Sign(12, kData);
    // A signature made after personalization checks against the new certificate, so the signing
    // key is the one step one generated.
    EXPECT_EQ(Verify(kSampleCiSignCert, kData, sig.text.c_str()).code, kOk);
    CallResult c = Encrypt(kSampleCiEncCert, kData);
    EXPECT_EQ(Decrypt(11, c.text.c_str()).text, kData);  // the envelope's key is the card's now
    EXPECT_EQ(Reload(1, "12345678").code, kErrAdminPinWrong);
    EXPECT_EQ(Reload(1, "87654321").code, kOk);
    // The pending key was used up: step two can't run again.
    EXPECT_EQ(Step2(kSampleCiSignCert, kSampleCiEncCert, kSampleCiEnvelope, kOldMk, "12345678", kNewMk).code,
              kErrNoStepOne);
}

TEST_F(CardApi, StepTwoFailuresChangeNothing) {
    ASSERT_EQ(Step1("12345678", "1234").code, kOk);
    Bytes env;
    ASSERT_TRUE(Base64Decode(std::string(kSampleCiEnvelope), &env));
    // Three copies of the sample envelope, each changed so that it fails at its own stage of step
    // two.
    Bytes wrongSession = env, wrongKey = env, wrongPub = env;
    wrongSession[388 - 1] ^= 1;  // the SM2-encrypted session key
    wrongKey[12 + 32] ^= 1;      // the SM4-encrypted private key
    Envelope parsed;
    ASSERT_TRUE(ParseEnvelope(env, &parsed));
    // Swapping the coordinates keeps the envelope well formed, but its public key no longer
    // belongs to the private key inside.
    std::swap(parsed.publicKey.x, parsed.publicKey.y);
    wrongPub = EncodeEnvelope(parsed);
    const std::string ws = Base64Encode(wrongSession), wk = Base64Encode(wrongKey), wp = Base64Encode(wrongPub);
    struct Row {
        const char* what;
        const char *sign, *enc, *env, *oldMk;
        int32_t code;
    };
    // kNewMk passed as the old key is wrong because the card still holds kOldMk. Certificates from
    // the test card belong to other keys.
    const Row rows[] = {
        {"wrong old MK", kSampleCiSignCert, kSampleCiEncCert, kSampleCiEnvelope, kNewMk, kErrMasterKeyWrong},
        {"other sign cert", kSampleTestSignCert, kSampleCiEncCert, kSampleCiEnvelope, kOldMk,
         kErrSignCertKeyMismatch},
        {"session key tampered", kSampleCiSignCert, kSampleCiEncCert, ws.c_str(), kOldMk, kErrEnvelopeOpenFailed},
        {"private key tampered", kSampleCiSignCert, kSampleCiEncCert, wk.c_str(), kOldMk, kErrEnvelopeKeyMismatch},
        {"envelope public key", kSampleCiSignCert, kSampleCiEncCert, wp.c_str(), kOldMk, kErrEnvelopeKeyMismatch},
        {"other enc cert", kSampleCiSignCert, kSampleTestEncCert, kSampleCiEnvelope, kOldMk, kErrEncCertKeyMismatch},
    };
    const std::string before = ReadFileBytes(image);
    for (const Row& r : rows) {
        CallResult res = Step2(r.sign, r.enc, r.env, kNewMk, "87654321", r.oldMk);
        EXPECT_EQ(res.code, r.code) << r.what << ": " << res.text;
        // The image is compared after every row, so a failing step two may not write anything, not
        // even a counter.
        EXPECT_EQ(ReadFileBytes(image), before) << r.what;
    }
    EXPECT_EQ(SampleStep2().code, kOk);  // and the right inputs still work afterwards
}

TEST_F(CardApi, StepTwoNeedsStepOneAndItsKey) {
    // Without a preceding step one there is no pending key to install.
    EXPECT_EQ(SampleStep2().code, kErrNoStepOne);
    ASSERT_EQ(Step1("12345678", "1234").code, kOk);
    CallResult again = Step1("12345678", "1234");  // a later step one makes a fresh key
    ASSERT_EQ(again.code, kOk);
    EXPECT_NE(again.text, kSampleCiPublicKey);
    EXPECT_EQ(again.text.size(), 128u);
    // The sample certificate belongs to the first pending key, so it no longer matches after a
    // fresh step one.
    EXPECT_EQ(SampleStep2().code, kErrSignCertKeyMismatch);
    // Step one checks the administrator PIN, and 87654321 is not yet the card's.
    EXPECT_EQ(Step1("87654321", "1234").code, kErrAdminPinWrong);
}

TEST_F(CardApi, PersonInitInOneCall) {
    // One call does the work of both steps, checking the user PIN and the current master key. The
    // swapped master keys in the next call are refused as a wrong master key.
    EXPECT_EQ(PersonInit("654321", kSampleCiEnvelope, kSampleCiEncCert, kSampleCiSignCert, kOldMk, kNewMk, "4321",
                         "87654321").code,
              kErrPinWrong);
    EXPECT_EQ(PersonInit("123456", kSampleCiEnvelope, kSampleCiEncCert, kSampleCiSignCert, kNewMk, kOldMk, "4321",
                         "87654321").code,
              kErrMasterKeyWrong);
    // Success installs the sample certificates along with the new user PIN 4321 and administrator
    // PIN 87654321, as the checks below show.
    CallResult ok = PersonInit("123456", kSampleCiEnvelope, kSampleCiEncCert, kSampleCiSignCert, kOldMk, kNewMk,
                               "4321", "87654321");
    ASSERT_EQ(ok.code, kOk) << ok.text;
    EXPECT_EQ(GetCert(12).text, kSampleCiSignCert);
    pins.Give("4321");
    EXPECT_EQ(VerifyPin(1).code, kOk);
    EXPECT_EQ(Reload(1, "87654321").code, kOk);
}

TEST_F(CardApi, PublicKeyModes) {
    // The user PIN comes in as an argument, and mode 0 answers with the current key.
    EXPECT_EQ(PublicKey("000000", 0).code, kErrPinWrong);
    CallResult current = PublicKey("123456", 0);
    ASSERT_EQ(current.code, kOk);
    EXPECT_EQ(current.text.size(), 128u);
    // Mode 1 makes a fresh key, different from both the current key and the sample key.
    CallResult fresh = PublicKey("123456", 1);
    ASSERT_EQ(fresh.code, kOk);
    EXPECT_NE(fresh.text, current.text);
    EXPECT_NE(fresh.text, kSampleCiPublicKey);
    EXPECT_EQ(PublicKey("123456", 0).text, current.text);  // mode 1 doesn't touch the signature key
    // Mode 1 leaves no pending key that step two could install.
    EXPECT_EQ(SampleStep2().code, kErrNoStepOne);
}

TEST_F(CardApi, ResultsThatDoNotFitAreErrors) {
    // The ciphertext of n bytes of data takes about (n + 110) * 4 / 3 characters.
    bool sawFit = false, sawTooLarge = false;
    // Sizes from 7500 to 7700 in steps of 20 straddle the capacity. By the formula, 7500 bytes
    // give about 10147 characters and 7700 about 10413, and the test needs at least one outcome of
    // each kind.
    for (size_t n = 7500; n <= 7700; n += 20) {
        std::string data(n, 'q');
        CallResult r = Encrypt(kSampleTestEncCert, data.c_str());
        if (r.code == kOk) {
            sawFit = true;
            EXPECT_LT(r.text.size(), size_t(kDataEncryptionMsgCap));
        } else {
            sawTooLarge = true;
            EXPECT_EQ(r.code, kErrResultTooLarge) << n;
            // A refusal carries a short message, not a partial result.
            EXPECT_LT(r.text.size(), 200u);
        }
    }
    EXPECT_TRUE(sawFit);
    EXPECT_TRUE(sawTooLarge);
}

TEST_F(CardApi, BadImagesFailEveryEntryPointAndStay) {
    struct Row {
        std::string content;
        int32_t code;
    };
    // Makes sure a valid image exists before one of its bits is flipped.
    ASSERT_EQ(GetCert(12).code, kOk);
    std::string damaged = ReadFileBytes(image);
    damaged[100] ^= 1;
    // Text that is not a card image is foreign. A card image with one bit changed at offset 100 is
    // damaged.
    const Row rows[] = {{"not a card image", kErrImageForeign}, {damaged, kErrImageDamaged}};
    for (const Row& r : rows) {
        WriteFileBytes(image, r.content);
        // A PIN pair is queued in case an operation asks, yet each call must fail on the image
        // before that matters.
        pins.Give("123456", "654321");
        const int32_t codes[] = {
            GetCert(12).code,
            Hash(kData).code,
            Sign(12, kData).code,
            Encrypt(kSampleTestEncCert, kData).code,
            VerifyPin(1).code,
            ChangePin(1).code,
            Reload(1, "12345678").code,
            Step1("12345678", "1234").code,
            SampleStep2().code,
            PublicKey("123456", 0).code,
        };
        for (int32_t c : codes) EXPECT_EQ(c, r.code);
        // No entry point rewrites or repairs a bad image.
        EXPECT_EQ(ReadFileBytes(image), r.content);
    }
}

}  // namespace
}  // namespace vcard

namespace vcard {
namespace {

// The real files, with every write refused on demand.
class RefusingWrites : public FileSystem {
public:
    // While set, every WriteFlushed fails with a message. Reads, replaces, removes and locks
    // always go to the system file system.
    bool refuse = false;
    ReadStatus ReadAll(const std::string& p, size_t limit, Bytes* out, std::string* e) override {
        return SystemFileSystem().ReadAll(p, limit, out, e);
    }
    bool WriteFlushed(const std::string& p, const Bytes& data, std::string* e) override {
        if (refuse) {
            *e = "read-only (simulated)";
            return false;
        }
        return SystemFileSystem().WriteFlushed(p, data, e);
    }
    bool Replace(const std::string& from, const std::string& to, std::string* e) override {
        return SystemFileSystem().Replace(from, to, e);
    }
    void Remove(const std::string& p) override { SystemFileSystem().Remove(p); }
    std::unique_ptr<FileLock> LockExclusive(const std::string& p, std::string* e) override {
        return SystemFileSystem().LockExclusive(p, e);
    }
};

// A PIN check whose tries could not be written must not count as verified: otherwise a
// read-only card would allow unlimited guesses and sign after a "failed" check.
TEST(CardApiFaults, UnwrittenPinCheckVerifiesNothing) {
    testsupport::TempFolder dir;
    RefusingWrites fs;
    CardStore store(fs, dir.File("card.qvc"), kFactoryKdfCost);
    test::ScriptedPins pins;
    Session session;
    Context ctx{store, pins, session};
    char msg[kVerifyPinMsgCap] = {};
    // This call runs while writes still succeed, so an image exists before writes are refused.
    ASSERT_EQ(GetCert(ctx, 12, msg), kOk);
    fs.refuse = true;
    struct Row {
        const char* what;
        std::function<int32_t(char*)> call;
    };
    const Row rows[] = {
        {"verify", [&](char* m) { return VerifyPin(ctx, 1, m); }},
        {"sign", [&](char* m) { return SignData(ctx, 12, "data", m); }},
        {"public key", [&](char* m) { return GetPublicKey(ctx, "123456", 0, m); }},
        {"change", [&](char* m) { return ChangePin(ctx, 1, m); }},
    };
    for (const Row& r : rows) {
        // The pair gives ChangePin an old and a new PIN. The other rows use only the first.
        pins.Give("123456", "654321");
        char buf[kSignDataMsgCap] = {};
        // The PIN is right, but the try can't be recorded, so the call must answer kErrImageWrite.
        EXPECT_EQ(r.call(buf), kErrImageWrite) << r.what;
        pins.script.clear();
        pins.Refuse(PinSource::Answer::kUnavailable);
        char sig[kSignDataMsgCap] = {};
        // An unavailable PIN source then shows the failed call left nothing verified, because
        // signing still needs a PIN.
        EXPECT_EQ(SignData(ctx, 12, "data", sig), kErrPinNotVerified) << r.what << ": " << sig;
        pins.script.clear();
    }
}

}  // namespace
}  // namespace vcard

namespace vcard {
namespace {

// The card's files, except that every write is refused: a disk full or a read-only image.
class RefusingFileSystem : public FileSystem {
public:
    ReadStatus ReadAll(const std::string& p, size_t limit, Bytes* out, std::string* e) override {
        return SystemFileSystem().ReadAll(p, limit, out, e);
    }
    // Every write fails, while everything else goes to the system file system.
    bool WriteFlushed(const std::string&, const Bytes&, std::string* e) override {
        *e = "read-only (simulated)";
        return false;
    }
    bool Replace(const std::string& from, const std::string& to, std::string* e) override {
        return SystemFileSystem().Replace(from, to, e);
    }
    void Remove(const std::string& p) override { SystemFileSystem().Remove(p); }
    std::unique_ptr<FileLock> LockExclusive(const std::string& p, std::string* e) override {
        return SystemFileSystem().LockExclusive(p, e);
    }
};

// A PIN check whose verdict can't be written runs no operation: a right PIN then costs exactly
// what a wrong one does, and nothing is signed, decrypted or verified.
TEST_F(CardApi, NoOperationRunsWhenThePinVerdictCannotBeWritten) {
    Card card;
    std::string detail;
    ASSERT_EQ(store.Read(&card, &detail), StoreStatus::kOk);  // a factory card on disk
    RefusingFileSystem refusing;
    // A second store on the same image, able to read but never write, that shares the fixture's
    // PIN source and session.
    CardStore readOnly(refusing, image, kFactoryKdfCost);
    Context ro{readOnly, pins, session};
    const std::string before = ReadFileBytes(image);
    // The factory PIN and a wrong one must end the same way.
    for (const char* pin : {kFactoryUserPin, "999999"}) {
        int used = 0;
        Failure f;
        std::string candidate = pin;
        // Application index 0 with a callback that stands for the operation. The check must return
        // false with kErrImageWrite and never call the callback.
        EXPECT_FALSE(CheckUserPin(ro, 0, candidate, [&](const Card&, const AppKey&, Failure*) {
            ++used;
            return true;
        }, &f)) << pin;
        EXPECT_EQ(f.code, kErrImageWrite) << pin;
        EXPECT_EQ(used, 0) << pin;
        Card now;
        ASSERT_EQ(readOnly.Read(&now, &detail), StoreStatus::kOk);
        // The session must not count the PIN state just read as verified.
        EXPECT_FALSE(session.IsVerified(0, now.apps[0].userPin)) << pin;
    }
    pins.Give(kFactoryUserPin);
    // The entry point behaves the same way: a right PIN yields kErrImageWrite and no signature,
    // and the image bytes stay unchanged.
    CallResult r = Call(kSignDataMsgCap, [&](char* m) { return SignData(ro, kCertSsSign, kData, m); });
    EXPECT_EQ(r.code, kErrImageWrite) << r.text;
    EXPECT_EQ(ReadFileBytes(image), before);
}

// When libgcrypt can't hash, hashing answers 901 instead of a digest of zeros, and the card
// image (whose checksum is SM3) is neither read as good nor written.
TEST_F(CardApi, HashFailureIsACryptoError) {
    ASSERT_EQ(Hash("abc").code, 0);
    const std::string before = ReadFileBytes(image);
    Card card;
    // The factory card is built before the failure starts, so that encoding it can be tried under
    // the failure.
    ASSERT_TRUE(MakeFactoryCard(kFactoryKdfCost, &card));
    {
        // The failure lasts only for this block, and afterwards hashing works again, as the last
        // line checks.
        test::GcryptAllocationsFail fail;
        CallResult r = Hash("abc");
        EXPECT_EQ(r.code, kErrCrypto) << r.text;
        std::string detail;
        bool called = false;
        CardStore another(SystemFileSystem(), image, kFactoryKdfCost);  // one that hasn't read this image yet
        // Update must fail with kCryptoFailed without calling its callback, because the image's
        // checksum can't be computed.
        EXPECT_EQ(another.Update([&](Card&) {
            called = true;
            return true;
        }, &detail), StoreStatus::kCryptoFailed);
        EXPECT_FALSE(called);
        Bytes encoded;
        // Encoding needs the checksum too, so it fails.
        EXPECT_FALSE(EncodeImage(card, &encoded));
    }
    EXPECT_EQ(ReadFileBytes(image), before);
    EXPECT_EQ(Hash("abc").code, 0);
}

}  // namespace
}  // namespace vcard

namespace vcard {
namespace {

// A format 1 image keeps working (where images are unsealed): it is read as it is, written as
// format 3 at the next change, and each application's key stays open only until every credential
// of the application has been presented.
TEST_F(CardApi, Format1ImageIsMigratedOnTheNextChange) {
    WriteFileBytes(image, test::Format1Image(10));
    Card card;
    std::string detail;
    ASSERT_EQ(store.Read(&card, &detail), StoreStatus::kOk) << detail;
    // A format 1 image is read with each application's key open, and the two applications get
    // different keys.
    EXPECT_FALSE(card.apps[0].openKey.get().empty());
    EXPECT_NE(card.apps[0].openKey.get(), card.apps[1].openKey.get());
    // Byte 8 of the file holds the format number.
    EXPECT_EQ(ReadFileBytes(image)[8], 1) << "a read doesn't rewrite the image";

    pins.Give(kFactoryUserPin);
    CallResult signature = Sign(kCertSsSign, kData);
    ASSERT_EQ(signature.code, 0) << signature.text;
    const std::string v2 = ReadFileBytes(image);
    EXPECT_EQ(v2[8], 3);
    // None of these private scalars may appear in plain form in the rewritten image.
    for (const char* scalar : {testcard::kApp1SignKey, testcard::kApp1EncKey, testcard::kPendingSignKey}) {
        const Bytes d = test::Hex(scalar);
        EXPECT_EQ(v2.find(std::string(d.begin(), d.end())), std::string::npos) << scalar;
    }
    ASSERT_EQ(store.Read(&card, &detail), StoreStatus::kOk);
    // Only application 1's user PIN, the one presented, has moved to the Argon2 form. Application
    // 2's is still the legacy one.
    EXPECT_EQ(card.apps[0].userPin.secret.form, kSecretArgon2);
    EXPECT_EQ(card.apps[1].userPin.secret.form, kSecretLegacy);
    EXPECT_FALSE(card.apps[0].openKey.get().empty());

    // Every other credential once: both administrator PINs, application 2's user PIN and the
    // master key (which step two replaces).
    EXPECT_EQ(Call(kReloadPinMsgCap, [&](char* m) { return ReloadPin(ctx, 2, kFactoryAdminPin, m); }).code, 0);
    ASSERT_EQ(store.Read(&card, &detail), StoreStatus::kOk);
    EXPECT_TRUE(card.apps[1].openKey.get().empty()) << "application 2's credentials are all presented or new";
    pins.Give(kFactoryUserPin);
    EXPECT_EQ(VerifyPin(2).code, 0);
    // Step one presents application 1's administrator PIN.
    EXPECT_EQ(Call(kWriteStep1MsgCap, [&](char* m) { return WriteStep1(ctx, kFactoryAdminPin, "1234", m); }).code, 0);
    ASSERT_EQ(store.Read(&card, &detail), StoreStatus::kOk);
    EXPECT_FALSE(card.apps[0].openKey.get().empty()) << "the master key is not presented yet";
    // Step two presents the old master key, the last of application 1's credentials, so the key is
    // no longer kept open afterwards.
    CallResult step2 = Call(kWriteStep2MsgCap, [&](char* m) {
        return WriteStep2(ctx, kSampleCiSignCert, kSampleCiEncCert, kSampleCiEnvelope, kNewMk, "87654321", kOldMk, m);
    });
    ASSERT_EQ(step2.code, 0) << step2.text;
    ASSERT_EQ(store.Read(&card, &detail), StoreStatus::kOk);
    EXPECT_TRUE(card.apps[0].openKey.get().empty());
    // Step one's user PIN still unlocks signing with the sealed key.
    pins.Give("1234");
    signature = Sign(kCertSsSign, kData);
    EXPECT_EQ(signature.code, 0) << signature.text;
}

}  // namespace
}  // namespace vcard
