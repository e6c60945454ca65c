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
using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;

// The same SM2 ID goes to every pkeyutl sign and verify, and through -sigopt to the certificate
// request.
const char kId[] = "-pkeyopt distid:1234567812345678";

class OpensslInterop : public ApiTest {
protected:
    void SetUp() override {
        // GTEST_SKIP in SetUp skips the test body, so these tests pass without openssl installed.
        if (std::system("openssl version >/dev/null 2>&1") != 0) GTEST_SKIP() << "openssl is not installed";
        // Each test gets a fresh SM2 key and a self-signed certificate in its own directory; the
        // card API takes the certificate as base64 DER.
        ASSERT_TRUE(Run("genpkey -algorithm SM2 -out " + dir.File("k.pem")));
        ASSERT_TRUE(Run("req -x509 -new -key " + dir.File("k.pem") + " -subj /CN=interop -sm3 -sigopt distid:"
                        "1234567812345678 -days 30 -outform DER -out " + dir.File("c.der")));
        std::string der = ReadFileBytes(dir.File("c.der"));
        opensslCert = Base64Encode(ToBytes(der));
    }
    bool Run(const std::string& args) {
        // Output is discarded; only the exit status counts.
        return std::system(("openssl " + args + " >/dev/null 2>&1").c_str()) == 0;
    }
    // Writing a name again overwrites the file, so the loops reuse the same file names.
    std::string File(const std::string& name, const std::string& content) {
        WriteFileBytes(dir.File(name), content);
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
    // The texts cover 16 ASCII bytes, multibyte UTF-8 and 3000 bytes.
    const std::vector<std::string> texts{"0123456789ABCDEF", "签名数据", std::string(3000, 'z')};
};

TEST_F(OpensslInterop, CardVerifiesOpensslSignatures) {
    for (const std::string& text : texts) {
        std::string data = File("d.txt", text);
        ASSERT_TRUE(Run("pkeyutl -sign -rawin -digest sm3 " + std::string(kId) + " -inkey " + dir.File("k.pem") +
                        " -in " + data + " -out " + dir.File("s.der")));
        std::string sig = Base64Encode(ToBytes(ReadFileBytes(dir.File("s.der"))));
        auto verify = [&](const std::string& d) {
            return Call(kVerifySignMsgCap, [&](char* m) {
                return VerifySign(ctx, opensslCert.c_str(), d.c_str(), sig.c_str(), m);
            }).code;
        };
        EXPECT_EQ(verify(text), kOk) << text.size();
        // One appended byte must give a signature mismatch, not some other error.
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
        // The card returns the ciphertext as base64 DER, so it is decoded before OpenSSL reads it.
        ASSERT_TRUE(Run("pkeyutl -decrypt -inkey " + dir.File("k.pem") + " -in " + in + " -out " + dir.File("p.txt")));
        EXPECT_EQ(ReadFileBytes(dir.File("p.txt")), text);
    }
}

TEST_F(OpensslInterop, OpensslVerifiesTheCardsSignatures) {
    std::string pub = PublicKeyOf(kSampleTestSignCert);
    for (const std::string& text : texts) {
        // A PIN is given before each call because the card asks for one on each signature.
        pins.Give("123456");
        auto r = Call(kSignDataMsgCap, [&](char* m) { return SignData(ctx, kCertSsSign, text.c_str(), m); });
        ASSERT_EQ(r.code, kOk) << r.text;
        Bytes der;
        ASSERT_TRUE(Base64Decode(r.text, &der));
        std::string sig = File("s.der", std::string(der.begin(), der.end()));
        std::string verify = "pkeyutl -verify -rawin -digest sm3 " + std::string(kId) + " -pubin -inkey " + pub +
                             " -sigfile " + sig + " -in ";
        EXPECT_TRUE(Run(verify + File("d.txt", text))) << text.size();
        // The same signature over the altered text must fail OpenSSL's check.
        EXPECT_FALSE(Run(verify + File("d.txt", text + "x"))) << text.size();
    }
}

TEST_F(OpensslInterop, CardDecryptsOpensslCiphertexts) {
    std::string pub = PublicKeyOf(kSampleTestEncCert);
    for (const std::string& text : texts) {
        // OpenSSL encrypts to the public key taken from the card's encryption certificate.
        ASSERT_TRUE(Run("pkeyutl -encrypt -pubin -inkey " + pub + " -in " + File("d.txt", text) + " -out " +
                        dir.File("e.der")));
        std::string c = Base64Encode(ToBytes(ReadFileBytes(dir.File("e.der"))));
        pins.Give("123456");
        auto r = Call(kDataDecryptionMsgCap, [&](char* m) { return DataDecryption(ctx, kCertSsEncrypt, c.c_str(), m); });
        EXPECT_EQ(r.code, kOk) << r.text;
        EXPECT_EQ(r.text, text);
    }
}

}  // namespace
}  // namespace vcard

namespace vcard {
namespace {

// About one ciphertext in 128 has a shared point coordinate with a leading zero byte, where
// libgcrypt's own SM2 encryption parts from the standard; enough rounds to meet such cases.
TEST_F(OpensslInterop, ManyShortCiphertextsBothWays) {
    std::string cardPub = PublicKeyOf(kSampleTestEncCert);
    std::string script = dir.File("many.sh");
    File("m.txt", "zz");
    // OpenSSL encrypts 300 times to the card's key, in one shell run.
    File("many.sh", "for i in $(seq 300); do openssl pkeyutl -encrypt -pubin -inkey " + cardPub + " -in " +
                        dir.File("m.txt") + " -out " + dir.File("o") + "$i.der || exit 1; done");
    ASSERT_EQ(std::system(("sh " + script).c_str()), 0);
    int failed = 0;
    for (int i = 1; i <= 300; ++i) {
        std::string c = Base64Encode(ToBytes(ReadFileBytes(dir.File("o") + std::to_string(i) + ".der")));
        pins.Give("123456");
        auto r = Call(kDataDecryptionMsgCap, [&](char* m) { return DataDecryption(ctx, kCertSsEncrypt, c.c_str(), m); });
        // Failures are counted, not asserted, so every round runs and the total shows how many
        // failed.
        if (r.code != kOk || r.text != "zz") ++failed;
        // Any PIN left unused is dropped, so it can't carry over into the next round.
        pins.script.clear();
    }
    EXPECT_EQ(failed, 0);
    // The card encrypts 300 times to OpenSSL's key; OpenSSL decrypts each.
    for (int i = 1; i <= 300; ++i) {
        auto r = Call(kDataEncryptionMsgCap, [&](char* m) { return DataEncryption(ctx, opensslCert.c_str(), "zz", m); });
        ASSERT_EQ(r.code, kOk);
        Bytes der;
        ASSERT_TRUE(Base64Decode(r.text, &der));
        File("c" + std::to_string(i) + ".der", std::string(der.begin(), der.end()));
    }
    // The script adds one to n for each decryption that fails or gives anything other than "zz",
    // then exits with n, so status 0 means no round failed.
    File("back.sh", "n=0; for i in $(seq 300); do openssl pkeyutl -decrypt -inkey " + dir.File("k.pem") + " -in " +
                        dir.File("c") + "$i.der -out " + dir.File("p.txt") + " 2>/dev/null && [ \"$(cat " +
                        dir.File("p.txt") + ")\" = zz ] || n=$((n+1)); done; exit $n");
    EXPECT_EQ(std::system(("sh " + dir.File("back.sh")).c_str()), 0);
}

}  // namespace
}  // namespace vcard
