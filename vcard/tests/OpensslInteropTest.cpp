// Interop with another SM2 implementation, OpenSSL 3 through its command line: its signatures
// and ciphertexts are accepted by the card, and the card's by it. OpenSSL's SM2 ID must be set
// explicitly: its default is the empty ID, not GM/T 0009's.
#include "ApiFixture.h"

#include "codec/Base64.h"

#include <SSCardDriver.h>
#include <SampleTexts.h>

#include <cstdlib>
#include <fstream>

namespace vcard {
namespace {

using test::ApiTest;
using test::ReadText;
using test::WriteText;

const char kId[] = "-pkeyopt distid:1234567812345678";

class OpensslInterop : public ApiTest {
protected:
    void SetUp() override {
        if (std::system("openssl version >/dev/null 2>&1") != 0) GTEST_SKIP() << "openssl is not installed";
        ASSERT_TRUE(Run("genpkey -algorithm SM2 -out " + dir.File("k.pem")));
        ASSERT_TRUE(Run("req -x509 -new -key " + dir.File("k.pem") + " -subj /CN=interop -sm3 -sigopt distid:"
                        "1234567812345678 -days 30 -outform DER -out " + dir.File("c.der")));
        std::string der = ReadText(dir.File("c.der"));
        opensslCert = Base64Encode(ToBytes(der));
    }
    bool Run(const std::string& args) {
        return std::system(("openssl " + args + " >/dev/null 2>&1").c_str()) == 0;
    }
    std::string File(const std::string& name, const std::string& content) {
        WriteText(dir.File(name), content);
        return dir.File(name);
    }
    // The PEM public key of one of the card's certificates (base64 DER).
    std::string PublicKeyOf(const char* certB64) {
        Bytes der;
        EXPECT_TRUE(Base64Decode(std::string(certB64), &der));
        std::string certFile = File("card-cert.der", std::string(der.begin(), der.end()));
        EXPECT_TRUE(Run("x509 -inform DER -in " + certFile + " -pubkey -noout -out " + dir.File("card-pub.pem")));
        return dir.File("card-pub.pem");
    }
    std::string opensslCert;
    const std::vector<std::string> texts{"0123456789ABCDEF", "签名数据", std::string(3000, 'z')};
};

TEST_F(OpensslInterop, CardVerifiesOpensslSignatures) {
    for (const std::string& text : texts) {
        std::string data = File("d.txt", text);
        ASSERT_TRUE(Run("pkeyutl -sign -rawin -digest sm3 " + std::string(kId) + " -inkey " + dir.File("k.pem") +
                        " -in " + data + " -out " + dir.File("s.der")));
        std::string sig = Base64Encode(ToBytes(ReadText(dir.File("s.der"))));
        auto verify = [&](const std::string& d) {
            return Call(kVerifySignMsgCap, [&](char* m) {
                return VerifySign(ctx, opensslCert.c_str(), d.c_str(), sig.c_str(), m);
            }).code;
        };
        EXPECT_EQ(verify(text), kOk) << text.size();
        EXPECT_EQ(verify(text + "x"), kErrSignatureMismatch) << text.size();
    }
}

TEST_F(OpensslInterop, OpensslDecryptsTheCardsCiphertexts) {
    for (const std::string& text : texts) {
        auto r = Call(kDataEncryptionMsgCap, [&](char* m) {
            return DataEncryption(ctx, opensslCert.c_str(), text.c_str(), m);
        });
        ASSERT_EQ(r.code, kOk) << r.text;
        Bytes der;
        ASSERT_TRUE(Base64Decode(r.text, &der));
        std::string in = File("e.der", std::string(der.begin(), der.end()));
        ASSERT_TRUE(Run("pkeyutl -decrypt -inkey " + dir.File("k.pem") + " -in " + in + " -out " + dir.File("p.txt")));
        EXPECT_EQ(ReadText(dir.File("p.txt")), text);
    }
}

TEST_F(OpensslInterop, OpensslVerifiesTheCardsSignatures) {
    std::string pub = PublicKeyOf(kSampleTestSignCert);
    for (const std::string& text : texts) {
        pins.Give("123456");
        auto r = Call(kSignDataMsgCap, [&](char* m) { return SignData(ctx, kCertSsSign, text.c_str(), m); });
        ASSERT_EQ(r.code, kOk) << r.text;
        Bytes der;
        ASSERT_TRUE(Base64Decode(r.text, &der));
        std::string sig = File("s.der", std::string(der.begin(), der.end()));
        std::string verify = "pkeyutl -verify -rawin -digest sm3 " + std::string(kId) + " -pubin -inkey " + pub +
                             " -sigfile " + sig + " -in ";
        EXPECT_TRUE(Run(verify + File("d.txt", text))) << text.size();
        EXPECT_FALSE(Run(verify + File("d.txt", text + "x"))) << text.size();
    }
}

TEST_F(OpensslInterop, CardDecryptsOpensslCiphertexts) {
    std::string pub = PublicKeyOf(kSampleTestEncCert);
    for (const std::string& text : texts) {
        ASSERT_TRUE(Run("pkeyutl -encrypt -pubin -inkey " + pub + " -in " + File("d.txt", text) + " -out " +
                        dir.File("e.der")));
        std::string c = Base64Encode(ToBytes(ReadText(dir.File("e.der"))));
        pins.Give("123456");
        auto r = Call(kDataDecryptionMsgCap, [&](char* m) { return DataDecryption(ctx, kCertSsEncrypt, c.c_str(), m); });
        EXPECT_EQ(r.code, kOk) << r.text;
        EXPECT_EQ(r.text, text);
    }
}

}  // namespace
}  // namespace vcard
