// The factory card against the sample data: every key belongs to its certificate, and the
// pending key is the one the personalization samples expect.
#include "cert/Certificate.h"
#include "card/CardKey.h"
#include "card/Factory.h"
#include "card/Secrets.h"
#include "TestUtil.h"
#include "codec/Base64.h"
#include "codec/Hex.h"

#include <SampleTexts.h>
#include <gtest/gtest.h>
#include <ksba.h>

#include <vector>

namespace vcard {
namespace {

TEST(Factory, KeysMatchTheirCertificates) {
    Card card;
    ASSERT_TRUE(MakeFactoryCard(10, &card));
    const CardKey key = test::CardKeyOf(card, kFactoryUserPin);
    struct Row {
        int app;
        bool sign;
        unsigned usage;
        const char* what;
    };
    const Row rows[] = {
        {0, true, KSBA_KEYUSAGE_DIGITAL_SIGNATURE, "app1 sign"},
        {0, false, KSBA_KEYUSAGE_KEY_ENCIPHERMENT | KSBA_KEYUSAGE_DATA_ENCIPHERMENT, "app1 enc"},
        {1, true, KSBA_KEYUSAGE_DIGITAL_SIGNATURE, "app2 sign"},
        {1, false, KSBA_KEYUSAGE_KEY_ENCIPHERMENT | KSBA_KEYUSAGE_DATA_ENCIPHERMENT, "app2 enc"},
    };
    for (const Row& r : rows) {
        const KeySlot* slot = r.sign ? &card.apps[r.app].sign : &card.apps[r.app].enc;
        CertificateInfo info;
        ASSERT_EQ(ParseCertificate(slot->certificate, &info), CertStatus::kOk) << r.what;
        Sm2PublicKey pub;
        ASSERT_TRUE(Sm2PublicFromPrivate(test::SlotKey(card, key, r.app, r.sign), &pub));
        EXPECT_EQ(info.publicKey, pub) << r.what;
        if (info.hasKeyUsage) {
            EXPECT_NE(info.keyUsage & r.usage, 0u) << r.what;
        }
    }
    EXPECT_EQ(Base64Encode(card.apps[0].sign.certificate), kSampleTestSignCert);
    EXPECT_EQ(Base64Encode(card.apps[0].enc.certificate), kSampleTestEncCert);
    Sm2PublicKey pending;
    ASSERT_TRUE(Sm2PublicFromPrivate(test::PendingKey(card, key), &pending));
    EXPECT_EQ(HexEncode(pending.x.data(), 32) + HexEncode(pending.y.data(), 32), kSampleCiPublicKey);
    EXPECT_EQ(card.pendingPublicKey, pending);
    EXPECT_TRUE(HoldsSampleKeys(card));
}

// Every credential opens the card key, each PIN record has a salt and an epoch of its own, and
// a card with fresh keys holds none of the published ones.
TEST(Factory, CredentialsWrapOneCardKeyUnderSaltsOfTheirOwn) {
    Card card;
    ASSERT_TRUE(MakeFactoryCard(10, &card));
    const CardKey key = test::CardKeyOf(card, kFactoryUserPin);
    std::vector<const PinState*> pins;
    for (const Application& app : card.apps) pins.insert(pins.end(), {&app.userPin, &app.adminPin});
    for (size_t i = 0; i < pins.size(); ++i) {
        const bool admin = i % 2 == 1;
        Sm4Key wrapKey;
        CardKey opened{};
        ASSERT_TRUE(SecretMatches(pins[i]->secret, std::string(admin ? kFactoryAdminPin : kFactoryUserPin), &wrapKey));
        EXPECT_TRUE(UnwrapCardKey(pins[i]->wrappedCardKey, wrapKey, PinLabel(int(i / 2), admin), &opened)) << i;
        EXPECT_EQ(opened, key) << i;
        EXPECT_FALSE(UnwrapCardKey(pins[i]->wrappedCardKey, wrapKey, PinLabel(int(i / 2), !admin), &opened)) << i;
        for (size_t j = 0; j < i; ++j) {
            EXPECT_NE(pins[i]->secret.salt, pins[j]->secret.salt) << i << " " << j;
            EXPECT_NE(pins[i]->epoch, pins[j]->epoch) << i << " " << j;
        }
    }
    Bytes mk;
    ASSERT_TRUE(HexDecode(std::string(kFactoryMasterKeyHex), &mk));
    Sm4Key mkWrap;
    CardKey opened{};
    ASSERT_TRUE(SecretMatches(card.masterKey, mk.data(), mk.size(), &mkWrap));
    EXPECT_TRUE(UnwrapCardKey(card.masterWrappedCardKey, mkWrap, kMasterKeyLabel, &opened));
    EXPECT_EQ(opened, key);

    Card fresh;
    ASSERT_TRUE(MakeFactoryCard(10, &fresh, FactoryKeys::kFresh));
    EXPECT_FALSE(HoldsSampleKeys(fresh));
    const CardKey freshKey = test::CardKeyOf(fresh, kFactoryUserPin);
    EXPECT_NE(test::SlotKey(fresh, freshKey, 0, true).d, test::SlotKey(card, key, 0, true).d);
    EXPECT_TRUE(fresh.apps[0].sign.certificate.empty());
    EXPECT_NE(fresh.pendingPublicKey, card.pendingPublicKey);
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
