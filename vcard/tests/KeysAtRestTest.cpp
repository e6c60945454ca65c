// What a copy of the card image opens for someone who knows some PINs: each application's keys
// open only with that application's own credentials, and a key made after a copy was taken
// doesn't open with what that copy gives away.
#include "ApiFixture.h"

#include "card/AppKeys.h"
#include "card/Factory.h"
#include "card/Secrets.h"
#include "store/ImageFormat.h"

#include "Format1Image.h"
#include "TestUtil.h"

#include <SSCardDriver.h>
#include <SampleTexts.h>

namespace vcard {
namespace {

using test::ApiTest;
using test::CallResult;
using testsupport::ReadFileBytes;

// Every key that one PIN text opens in the image, tried on every PIN record of application index
// `app`, as someone with the file and the PIN would.
std::vector<AppKey> KeysOpenedBy(const Card& card, int app, const std::string& pin) {
    std::vector<AppKey> keys;
    for (bool admin : {false, true}) {
        const PinState& state = admin ? card.apps[app].adminPin : card.apps[app].userPin;
        CredentialKey credential;
        AppKey key{};
        if (SecretMatches(state.secret, pin, &credential) &&
            OpenAppKey(card, app, state.secret, state.wrappedKey, credential, PinLabel(app, admin), &key))
            keys.push_back(key);
    }
    return keys;
}

// What of application 1 (its two scalars and the pending key) opens with any of `keys`.
std::vector<std::string> App1Opened(const Card& card, const std::vector<AppKey>& keys) {
    std::vector<std::string> opened;
    for (const AppKey& key : keys) {
        Sm2PrivateKey d;
        if (OpenSlotKey(card.apps[0].sign, key, 0, true, &d)) opened.push_back("signature key");
        if (OpenSlotKey(card.apps[0].enc, key, 0, false, &d)) opened.push_back("encryption key");
        if (OpenPendingKey(card, key, &d)) opened.push_back("pending key");
    }
    return opened;
}

Card ImageCard(const std::string& image) {
    Card card;
    EXPECT_EQ(DecodeImage(ToBytes(ReadFileBytes(image)), &card), ImageStatus::kOk);
    return card;
}

class KeysAtRest : public ApiTest {
protected:
    int32_t ChangeApp1Pin(const std::string& from, const std::string& to) {
        pins.Give(from, to);
        return Call(kChangePinMsgCap, [&](char* m) { return vcard::ChangePin(ctx, 1, m); }).code;
    }
    int32_t NewPendingKey(const char* pin) {
        return Call(kGetPublicKeyMsgCap, [&](char* m) { return GetPublicKey(ctx, pin, kPublicKeyGenerate, m); }).code;
    }
};

TEST_F(KeysAtRest, ApplicationTwosFactoryPinOpensNothingOfApplicationOne) {
    secrets.push_back("abcd1234");
    ASSERT_EQ(ChangeApp1Pin(kFactoryUserPin, "abcd1234"), kOk);
    ASSERT_EQ(NewPendingKey("abcd1234"), kOk);
    const Card card = ImageCard(image);
    const std::vector<AppKey> keys = KeysOpenedBy(card, 1, kFactoryUserPin);
    EXPECT_FALSE(keys.empty()) << "application 2's factory PIN opens application 2's key";
    const std::vector<std::string> opened = App1Opened(card, keys);
    EXPECT_TRUE(opened.empty()) << "opened " << opened.size() << " of application 1, first: " << opened.front();
}

TEST_F(KeysAtRest, AnOldCopyAndItsPinOpenNoKeyMadeSince) {
    secrets.push_back("abcd1234");
    Card dummy;
    std::string detail;
    ASSERT_EQ(store.Read(&dummy, &detail), StoreStatus::kOk);
    const Card before = ImageCard(image);  // still under the factory user PIN
    ASSERT_EQ(ChangeApp1Pin(kFactoryUserPin, "abcd1234"), kOk);
    ASSERT_EQ(NewPendingKey("abcd1234"), kOk);
    const Card after = ImageCard(image);
    const std::vector<AppKey> keys = KeysOpenedBy(before, 0, kFactoryUserPin);
    ASSERT_FALSE(keys.empty());
    Sm2PrivateKey d;
    for (const AppKey& key : keys) EXPECT_FALSE(OpenPendingKey(after, key, &d)) << "the new pending key opens";
    EXPECT_TRUE(KeysOpenedBy(after, 0, kFactoryUserPin).empty());
    EXPECT_FALSE(KeysOpenedBy(after, 0, "abcd1234").empty());
}

// A card of format 2 (one card key for both applications) opens with its PINs and migrates: each
// application gets a key of its own once all its credentials were presented, and from then on
// the old card key, which application 2's factory PIN still gave away in the old file, opens
// nothing of application 1.
TEST_F(KeysAtRest, Format2CardMigratesToAKeyPerApplication) {
    std::array<uint8_t, 16> cardKey{};
    for (size_t i = 0; i < cardKey.size(); ++i) cardKey[i] = uint8_t(0xC0 + i);
    const std::string format2 = test::Format2Image(10, cardKey);
    ASSERT_FALSE(format2.empty());
    testsupport::WriteFileBytes(image, format2);
    Card card;
    std::string detail;
    ASSERT_EQ(store.Read(&card, &detail), StoreStatus::kOk) << detail;
    EXPECT_TRUE(card.apps[0].keyShared && card.apps[1].keyShared);
    EXPECT_EQ(test::AppKeyOf(card, kFactoryUserPin, 1), cardKey);

    pins.Give(kFactoryUserPin);
    CallResult sig = Call(kSignDataMsgCap, [&](char* m) { return SignData(ctx, kCertSsSign, "abc", m); });
    ASSERT_EQ(sig.code, kOk) << sig.text;
    card = ImageCard(image);
    EXPECT_EQ(ToBytes(ReadFileBytes(image))[8], 3);
    EXPECT_EQ(card.apps[0].userPin.secret.form, kSecretArgon2);
    EXPECT_TRUE(card.apps[0].keyShared) << "the administrator PIN and the master key are still of format 2";

    // The administrator PIN (a reset) and the master key (step two) presented: application 1 has
    // a key of its own.
    ASSERT_EQ(Call(kReloadPinMsgCap, [&](char* m) { return ReloadPin(ctx, 1, kFactoryAdminPin, m); }).code, kOk);
    ASSERT_EQ(Call(kWriteStep1MsgCap, [&](char* m) { return WriteStep1(ctx, kFactoryAdminPin, "24681357", m); }).code,
              kOk);
    secrets.push_back("24681357");
    CallResult step2 = Call(kWriteStep2MsgCap, [&](char* m) {
        return WriteStep2(ctx, kSampleCiSignCert, kSampleCiEncCert, kSampleCiEnvelope, "FFEEDDCCBBAA99887766554433221100",
                          "97531086", kFactoryMasterKeyHex, m);
    });
    ASSERT_EQ(step2.code, kOk) << step2.text;
    card = ImageCard(image);
    EXPECT_FALSE(card.apps[0].keyShared);
    EXPECT_TRUE(card.apps[1].keyShared);
    EXPECT_TRUE(App1Opened(card, {cardKey}).empty());
    EXPECT_EQ(App1Opened(card, KeysOpenedBy(card, 0, "24681357")).size(), 2u);
    pins.Give("24681357");
    EXPECT_EQ(Call(kSignDataMsgCap, [&](char* m) { return SignData(ctx, kCertSsSign, "abc", m); }).code, kOk);
    pins.Give(kFactoryUserPin);
    EXPECT_EQ(Call(kSignDataMsgCap, [&](char* m) { return SignData(ctx, kCertLocalSign, "abc", m); }).code, kOk);
}

}  // namespace
}  // namespace vcard
