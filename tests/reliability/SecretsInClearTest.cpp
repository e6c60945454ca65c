// No PIN, master key or private key in clear: the PIN and personalization operations run with
// known PINs and master keys, then the card image (and anything left beside it, an exported card
// too) and every message text are searched for each secret as text, as the hex of its bytes in
// either case, and, for master keys, as the raw key bytes; and for every private scalar the card
// holds or held (the published sample keys, and those it made itself, opened with the known
// PINs) and the card key itself, as raw bytes and as hex.
#include "CardRig.h"
#include "Spawn.h"
#include "TempFolder.h"

#include "SampleTexts.h"
#include "card/AppKeys.h"
#include "card/Factory.h"
#include "card/Secrets.h"
#include "codec/Hex.h"
#include "store/CardStore.h"

#include <TestCardData.h>

#include <gtest/gtest.h>

#include <dirent.h>
#include <vector>

namespace rel {

using testsupport::ReadFileBytes;
using testsupport::TempFolder;

namespace {

// Every known PIN and master key here is a distinct text, so a hit names which secret leaked;
// kWrongPin goes in only as a guess the card rejects, yet it is searched for like the rest.
const char kUserPin1[] = "Uq7@kx29Lm";
const char kUserPin2[] = "Zt4#hs81Qp";
const char kUserPin3[] = "Ky5!ve62Rn";
const char kWrongPin[] = "Wr0ng&Pin3";
const char kAdminPin2[] = "Ad9$mn37Xw";
const char kAdminPin3[] = "Bc8%tp46Yz";
// Thirty-two hex digits each, so each key is 16 bytes; one is written in upper case and one in
// lower, and MasterKey searches both cases and the raw bytes either way.
const char kMasterKey2[] = "5A61E441F90C97E90D58A2DB5782419F";
const char kMasterKey3[] = "c0957f82142e4f8c871578d44cffc2d8";

// The name is only for the failure message; each entry of forms is a byte string that must occur
// in no place.
struct Secret {
    std::string name;
    std::vector<std::string> forms;
};

// Casting to unsigned char first keeps tolower defined for bytes above 0x7F, which a plain char
// may hold as negative.
std::string Lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The PIN's own text, its bytes' hex as HexEncode gives it, and that hex in lower case; for "Ab"
// the bytes 0x41 0x62 give "4162".
Secret Pin(const std::string& pin) {
    const std::string hex = vcard::HexEncode(reinterpret_cast<const uint8_t*>(pin.data()), pin.size());
    return {"PIN " + pin, {pin, hex, Lower(hex)}};
}

// EXPECT_TRUE records a bad hex but lets the test go on; the forms are the key in upper case, in
// lower case, and decoded, so "a1" is searched as "A1", "a1" and the byte 0xA1.
Secret MasterKey(const std::string& hex) {
    vcard::Bytes raw;
    EXPECT_TRUE(vcard::HexDecode(hex, &raw));
    std::string upper = hex;
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    return {"master key " + hex, {upper, Lower(hex), std::string(raw.begin(), raw.end())}};
}

// Raw bytes, and their hex in either case.
Secret Raw(const std::string& name, const uint8_t* p, size_t n) {
    // The hex goes into the name too, so a failure message shows which of several keys was found.
    const std::string hex = vcard::HexEncode(p, n);
    return {name + " " + hex, {std::string(p, p + n), hex, Lower(hex)}};
}

// Scalars come as hex and are decoded first, so Raw searches the scalar's own bytes and not its
// hex text alone.
Secret Scalar(const std::string& name, const std::string& hex) {
    vcard::Bytes raw;
    EXPECT_TRUE(vcard::HexDecode(hex, &raw));
    return Raw(name, raw.data(), raw.size());
}

// Runs PIN and personalization operations on two cards, then gathers every place a secret might
// show up (tool output, files beside the images, operation messages) and searches each place for
// every form of every secret.
TEST(SecretsInClear, NoPinMasterKeyOrPrivateKeyInTheImageOrAnyMessage) {
    TempFolder dir;
    std::vector<std::string> messages;
    // Both helpers keep the message whatever the code, so the texts of rejected calls are searched
    // as well.
    auto ok = [&messages](const Outcome& o, const char* what) {
        messages.push_back(o.message);
        EXPECT_EQ(o.code, 0) << what << ": " << o.message;
    };
    auto fails = [&messages](const Outcome& o, const char* what) {
        messages.push_back(o.message);
        EXPECT_NE(o.code, 0) << what << ": " << o.message;
    };
    const std::string user = vcard::kFactoryUserPin, admin = vcard::kFactoryAdminPin;
    const std::string factoryKey = vcard::kFactoryMasterKeyHex;

    // Card one: PIN management, then the two writing steps.
    {
        CardRig card(dir.File("one.qvc"));
        ok(card.VerifyPin(1, user), "verify the factory PIN");
        ok(card.ChangePin(1, user, kUserPin1), "change PIN");
        ok(card.VerifyPin(1, kUserPin1), "verify the new PIN");
        fails(card.VerifyPin(1, kWrongPin), "verify a wrong PIN");
        fails(card.ChangePin(1, kWrongPin, kUserPin3), "change with a wrong PIN");
        ok(card.ReloadPin(1, admin), "reset PIN");
        fails(card.ReloadPin(1, kWrongPin), "reset with a wrong administrator PIN");
        // Step one sets application 1's user PIN to kUserPin2, which the verification below
        // confirms.
        ok(card.WriteStep1(admin, kUserPin2), "write step one");
        // The card still holds the factory master key, so giving kMasterKey2 as the old key must
        // fail; kMasterKey3 and kAdminPin3 reach card one only through this rejected call.
        fails(card.WriteStep2(kSampleCiSignCert, kSampleCiEncCert, kSampleCiEnvelope, kMasterKey3, kAdminPin3,
                              kMasterKey2),
              "write step two with a wrong old master key");
        // With the factory key as the old one the step succeeds, leaving card one with master key
        // kMasterKey2 and administrator PIN kAdminPin2.
        ok(card.WriteStep2(kSampleCiSignCert, kSampleCiEncCert, kSampleCiEnvelope, kMasterKey2, kAdminPin2,
                           factoryKey),
           "write step two");
        ok(card.VerifyPin(1, kUserPin2), "verify step one's user PIN");
        ok(card.ReloadPin(1, kAdminPin2), "reset PIN with the new administrator PIN");
        // The reset just before made application 1's user PIN the factory PIN again, which is why
        // `user` is accepted here and used again when card one's keys are opened below.
        ok(card.GetPublicKey(user, 0), "get public key");
        ok(card.GetPublicKey(user, 1), "make a new pending key");
    }
    // Card two: personalization in one call.
    {
        // One call moves card two from the factory master key to kMasterKey3, with user PIN
        // kUserPin3 and administrator PIN kAdminPin3.
        CardRig card(dir.File("two.qvc"));
        ok(card.CardPersonInit(user, kSampleCiEnvelope, kSampleCiEncCert, kSampleCiSignCert, factoryKey, kMasterKey3,
                               kUserPin3, kAdminPin3),
           "personalize");
        ok(card.VerifyPin(1, kUserPin3), "verify the personalized PIN");
        // The card now holds kMasterKey3, so kMasterKey2 as the old key is refused; kUserPin1 and
        // kAdminPin2 reach card two only in this rejected call.
        fails(card.CardPersonInit(kUserPin3, kSampleCiEnvelope, kSampleCiEncCert, kSampleCiSignCert, kMasterKey2,
                                  kMasterKey3, kUserPin1, kAdminPin2),
              "personalize with a wrong old master key");
    }

    std::vector<std::pair<std::string, std::string>> places;  // what, bytes
    // What qvx-card shows of both cards.
    TempFolder toolDir;
    for (const char* image : {"one.qvc", "two.qvc"}) {
        // An empty second entry means the command takes no argument.
        const std::vector<std::vector<std::string>> commands = {
            {"status", ""}, {"export-cert", "11"}, {"export-cert", "12"}, {"unlock", "1"}, {"unlock", "2"}, {"status", ""}};
        for (const auto& command : commands) {
            std::vector<std::string> argv = {REL_CARD_ADMIN, "--image", dir.File(image)};
            argv.push_back(command[0]);
            if (!command[1].empty()) argv.push_back(command[1]);
            // unlock asks for the administrator PIN.
            const std::string adminPin = std::string(image) == "one.qvc" && command[1] == "1" ? kAdminPin2
                                         : std::string(image) == "two.qvc" && command[1] == "1" ? kAdminPin3
                                                                                                : admin;
            // Running in toolDir keeps RunCaptured's scratch files, including run.in with the PIN,
            // out of dir, whose files are all read below; only unlock reads a PIN from stdin.
            const Captured c = RunCaptured(argv, toolDir.path(), command[0] == "unlock" ? adminPin + "\n" : "");
            EXPECT_EQ(c.status, 0) << command[0] << ": " << c.err;
            places.emplace_back(std::string("qvx-card ") + command[0] + " stdout", c.out);
            places.emplace_back(std::string("qvx-card ") + command[0] + " stderr", c.err);
        }
    }
    // An exported card, beside the images.
    const Captured exported = RunCaptured({REL_CARD_ADMIN, "--image", dir.File("one.qvc"), "export", dir.File("one.qvx")},
                                          toolDir.path(), "export passphrase\n");
    EXPECT_EQ(exported.status, 0) << exported.err;
    // Every entry of dir becomes a place: both images, the export, and whatever else the store
    // left beside them.
    DIR* d = opendir(dir.path().c_str());
    ASSERT_NE(d, nullptr);
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") places.emplace_back("file " + name, ReadFileBytes(dir.File(name)));
    }
    closedir(d);
    ASSERT_GE(places.size(), 2u);
    for (size_t i = 0; i < messages.size(); ++i) places.emplace_back("message " + std::to_string(i), messages[i]);

    std::vector<Secret> secrets = {
        Pin(kUserPin1), Pin(kUserPin2), Pin(kUserPin3), Pin(kWrongPin), Pin(kAdminPin2), Pin(kAdminPin3),
        Pin(admin), MasterKey(factoryKey), MasterKey(kMasterKey2), MasterKey(kMasterKey3)};
    // The published scalars, and everything both cards hold, opened with their user PINs.
    for (const char* hex : {testcard::kApp1SignKey, testcard::kApp1EncKey, testcard::kApp2SignKey,
                            testcard::kApp2EncKey, testcard::kPendingSignKey, testcard::kCiEncKey})
        secrets.push_back(Scalar("published scalar", std::string(hex)));
    // Counts the private scalars opened, so that a slot silently skipped shows up in the total
    // checked below.
    size_t opened = 0;
    for (const auto& [image, pin] : {std::pair<const char*, std::string>{"one.qvc", user}, {"two.qvc", kUserPin3}}) {
        vcard::CardStore store(vcard::SystemFileSystem(), dir.File(image));
        vcard::Card card;
        std::string detail;
        ASSERT_EQ(store.Read(&card, &detail, vcard::IfMissing::kRefuse), vcard::StoreStatus::kOk) << detail;
        vcard::AppKey keys[vcard::kAppCount];
        for (int app = 0; app < vcard::kAppCount; ++app) {
            // Application 2 keeps the factory user PIN on both cards.
            const std::string appPin = app == 0 ? pin : user;
            const vcard::PinState& state = card.apps[app].userPin;
            vcard::CredentialKey credential;
            // The user PIN must match the stored secret to give the credential, which unwraps the
            // application key; that key then opens each slot's scalar.
            ASSERT_TRUE(vcard::SecretMatches(state.secret, appPin, &credential)) << image << " " << app;
            ASSERT_TRUE(vcard::OpenAppKey(card, app, state.secret, state.wrappedKey, credential,
                                          vcard::PinLabel(app, false), &keys[app]));
            secrets.push_back(Raw(std::string("key of ") + image + " application " + std::to_string(app + 1),
                                  keys[app].data(), keys[app].size()));
            for (bool sign : {true, false}) {
                vcard::Sm2PrivateKey d;
                const vcard::KeySlot& slot = sign ? card.apps[app].sign : card.apps[app].enc;
                // Absent slots are skipped and not counted.
                if (!slot.present) continue;
                ASSERT_TRUE(vcard::OpenSlotKey(slot, keys[app], app, sign, &d)) << image << " " << app;
                secrets.push_back(Raw(std::string("scalar of ") + image + " " + vcard::SlotLabel(app, sign),
                                      d.d.data(), d.d.size()));
                ++opened;
            }
        }
        vcard::Sm2PrivateKey pending;
        // The pending key is opened with application 1's key; a card that made none simply adds
        // nothing.
        if (vcard::OpenPendingKey(card, keys[0], &pending)) {
            secrets.push_back(Raw(std::string("pending scalar of ") + image, pending.d.data(), pending.d.size()));
            ++opened;
        }
    }
    EXPECT_EQ(opened, 9u);  // four slots in each card, and card one's new pending key
    // Every form of every secret is checked against every place, and each hit is reported with
    // both names.
    for (const Secret& s : secrets)
        for (const std::string& form : s.forms)
            for (const auto& place : places)
                EXPECT_EQ(place.second.find(form), std::string::npos) << s.name << " is in " << place.first;
}

}  // namespace
}  // namespace rel
