// The factory card against the sample data: every key belongs to its certificate, and the
// pending key is the one the personalization samples expect.
#include "cert/Certificate.h"
#include "card/AppKeys.h"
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
    ASSERT_TRUE(MakeFactoryCard(kFactoryKdfCost, &card));
    // Each application's key is opened through the factory user PIN; the later checks compare
    // against these.
    const AppKey keys[kAppCount] = {test::AppKeyOf(card, kFactoryUserPin, 0), test::AppKeyOf(card, kFactoryUserPin, 1)};
    struct Row {
        int app;
        bool sign;
        unsigned usage;
        const char* what;
    };
    // Each row names one slot and the key usage bits, at least one of which its certificate must
    // set if it carries a key usage at all.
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
        // The private scalar is opened under its application's key and its public point must equal
        // the one in the certificate.
        ASSERT_TRUE(Sm2PublicFromPrivate(test::SlotKey(card, keys[r.app], r.app, r.sign), &pub));
        EXPECT_EQ(info.publicKey, pub) << r.what;
        if (info.hasKeyUsage) {
            EXPECT_NE(info.keyUsage & r.usage, 0u) << r.what;
        }
    }
    // Application 1's certificates must equal the published samples byte for byte.
    EXPECT_EQ(Base64Encode(card.apps[0].sign.certificate), kSampleTestSignCert);
    EXPECT_EQ(Base64Encode(card.apps[0].enc.certificate), kSampleTestEncCert);
    Sm2PublicKey pending;
    ASSERT_TRUE(Sm2PublicFromPrivate(test::PendingKey(card, keys[0]), &pending));
    // x then y, 32 bytes each, as 128 hex digits, compared with the sample CI public key.
    EXPECT_EQ(HexEncode(pending.x.data(), 32) + HexEncode(pending.y.data(), 32), kSampleCiPublicKey);
    EXPECT_EQ(card.pendingPublicKey, pending);
    EXPECT_TRUE(HoldsSampleKeys(card));
}

// Each application's credentials open that application's key and nothing else, each PIN record
// has a salt and an epoch of its own, the factory's records cost next to nothing while fresh keys
// get the full cost, and a card with fresh keys holds none of the published ones.
TEST(Factory, EachApplicationHasAKeyOfItsOwnUnderItsOwnCredentials) {
    Card card;
    ASSERT_TRUE(MakeFactoryCard(kFactoryKdfCost, &card));
    const AppKey keys[kAppCount] = {test::AppKeyOf(card, kFactoryUserPin, 0), test::AppKeyOf(card, kFactoryUserPin, 1)};
    EXPECT_NE(keys[0], keys[1]);
    std::vector<const PinState*> pins;
    // Order: app 0 user, app 0 admin, app 1 user, app 1 admin. `i % 2` then picks admin and `i /
    // 2` the application, so i = 3 is application 1's admin record.
    for (const Application& app : card.apps) pins.insert(pins.end(), {&app.userPin, &app.adminPin});
    for (size_t i = 0; i < pins.size(); ++i) {
        const bool admin = i % 2 == 1;
        const int app = int(i / 2);
        CredentialKey credential;
        AppKey opened{};
        ASSERT_TRUE(SecretMatches(pins[i]->secret, std::string(admin ? kFactoryAdminPin : kFactoryUserPin), &credential));
        EXPECT_EQ(pins[i]->secret.cost, kFactoryKdfCost) << i;
        EXPECT_TRUE(OpenAppKey(card, app, pins[i]->secret, pins[i]->wrappedKey, credential, PinLabel(app, admin), &opened))
            << i;
        EXPECT_EQ(opened, keys[app]) << i;
        // The wrap of the other application's same record doesn't open with this one's secret.
        const PinState& other = admin ? card.apps[1 - app].adminPin : card.apps[1 - app].userPin;
        // Application 1 - app's record of the same kind must refuse this credential and label.
        EXPECT_FALSE(OpenAppKey(card, app, pins[i]->secret, other.wrappedKey, credential, PinLabel(app, admin), &opened))
            << i;
        // Every earlier record is compared with this one: 6 pairs for 4 records, so no salt and no
        // epoch repeats.
        for (size_t j = 0; j < i; ++j) {
            EXPECT_NE(pins[i]->secret.salt, pins[j]->secret.salt) << i << " " << j;
            EXPECT_NE(pins[i]->epoch, pins[j]->epoch) << i << " " << j;
        }
    }
    Bytes mk;
    ASSERT_TRUE(HexDecode(std::string(kFactoryMasterKeyHex), &mk));
    CredentialKey mkCredential;
    AppKey opened{};
    // The master key's record is matched against the hex-decoded bytes, not against the hex text.
    ASSERT_TRUE(SecretMatches(card.masterKey, mk.data(), mk.size(), &mkCredential));
    EXPECT_TRUE(OpenAppKey(card, 0, card.masterKey, card.masterWrappedKey, mkCredential, kMasterKeyLabel, &opened));
    EXPECT_EQ(opened, keys[0]) << "the master key opens application 1's key (write step two needs it)";
    EXPECT_TRUE(WrappedUnderFactoryValue(card, 0));
    EXPECT_TRUE(WrappedUnderFactoryValue(card, 1));

    Card fresh;
    const KdfCost cost{1, 128};  // what the store would give as the full cost
    // kFresh makes new keys, so the card holds none of the sample keys, has no application
    // certificate yet and a different pending key, and its records carry `cost` instead of the
    // factory cost.
    ASSERT_TRUE(MakeFactoryCard(cost, &fresh, FactoryKeys::kFresh));
    EXPECT_FALSE(HoldsSampleKeys(fresh));
    EXPECT_EQ(fresh.apps[1].adminPin.secret.cost, cost);
    EXPECT_EQ(fresh.masterKey.cost, cost);
    const AppKey freshKey = test::AppKeyOf(fresh, kFactoryUserPin);
    EXPECT_NE(test::SlotKey(fresh, freshKey, 0, true).d, test::SlotKey(card, keys[0], 0, true).d);
    EXPECT_TRUE(fresh.apps[0].sign.certificate.empty());
    EXPECT_NE(fresh.pendingPublicKey, card.pendingPublicKey);
}

TEST(Certificate, RefusesWhatIsNoSm2Certificate) {
    Bytes der;
    ASSERT_TRUE(Base64Decode(std::string(kSampleCiSignCert), &der));
    CertificateInfo info;
    ASSERT_EQ(ParseCertificate(der, &info), CertStatus::kOk);
    // One byte appended, one byte cut off, empty input and plain text must each be refused as
    // malformed.
    Bytes trailing = der;
    trailing.push_back(0);
    EXPECT_EQ(ParseCertificate(trailing, &info), CertStatus::kMalformed);
    EXPECT_EQ(ParseCertificate(Bytes(der.begin(), der.end() - 1), &info), CertStatus::kMalformed);
    EXPECT_EQ(ParseCertificate(Bytes(), &info), CertStatus::kMalformed);
    EXPECT_EQ(ParseCertificate(ToBytes("not a certificate"), &info), CertStatus::kMalformed);
}

}  // namespace
}  // namespace vcard
