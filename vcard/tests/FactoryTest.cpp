// The factory card against the sample data: every key belongs to its certificate, and the
// pending key is the one the personalization samples expect.
#include "cert/Certificate.h"
#include "card/Factory.h"
#include "codec/Base64.h"
#include "codec/Hex.h"

#include <SampleTexts.h>
#include <gtest/gtest.h>
#include <ksba.h>

namespace vcard {
namespace {

TEST(Factory, KeysMatchTheirCertificates) {
    Card card;
    ASSERT_TRUE(MakeFactoryCard(10, &card));
    struct Row {
        const KeySlot* slot;
        unsigned usage;
        const char* what;
    };
    const Row rows[] = {
        {&card.apps[0].sign, KSBA_KEYUSAGE_DIGITAL_SIGNATURE, "app1 sign"},
        {&card.apps[0].enc, KSBA_KEYUSAGE_KEY_ENCIPHERMENT | KSBA_KEYUSAGE_DATA_ENCIPHERMENT, "app1 enc"},
        {&card.apps[1].sign, KSBA_KEYUSAGE_DIGITAL_SIGNATURE, "app2 sign"},
        {&card.apps[1].enc, KSBA_KEYUSAGE_KEY_ENCIPHERMENT | KSBA_KEYUSAGE_DATA_ENCIPHERMENT, "app2 enc"},
    };
    for (const Row& r : rows) {
        CertificateInfo info;
        ASSERT_EQ(ParseCertificate(r.slot->certificate, &info), CertStatus::kOk) << r.what;
        Sm2PublicKey pub;
        ASSERT_TRUE(Sm2PublicFromPrivate(r.slot->key, &pub));
        EXPECT_EQ(info.publicKey, pub) << r.what;
        if (info.hasKeyUsage) {
            EXPECT_NE(info.keyUsage & r.usage, 0u) << r.what;
        }
    }
    EXPECT_EQ(Base64Encode(card.apps[0].sign.certificate), kSampleTestSignCert);
    EXPECT_EQ(Base64Encode(card.apps[0].enc.certificate), kSampleTestEncCert);
    Sm2PublicKey pending;
    ASSERT_TRUE(Sm2PublicFromPrivate(card.pendingKey, &pending));
    EXPECT_EQ(HexEncode(pending.x.data(), 32) + HexEncode(pending.y.data(), 32), kSampleCiPublicKey);
}

TEST(Certificate, RefusesWhatIsNoSm2Certificate) {
    Bytes der;
    ASSERT_TRUE(Base64Decode(std::string(kSampleCiSignCert), &der));
    CertificateInfo info;
    ASSERT_EQ(ParseCertificate(der, &info), CertStatus::kOk);
    Bytes trailing = der;
    trailing.push_back(0);
    EXPECT_EQ(ParseCertificate(trailing, &info), CertStatus::kMalformed);
    EXPECT_EQ(ParseCertificate(Bytes(der.begin(), der.end() - 1), &info), CertStatus::kMalformed);
    EXPECT_EQ(ParseCertificate(Bytes(), &info), CertStatus::kMalformed);
    EXPECT_EQ(ParseCertificate(ToBytes("not a certificate"), &info), CertStatus::kMalformed);
}

}  // namespace
}  // namespace vcard
