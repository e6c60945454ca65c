// qvx-card on temporary card images: each command, its exit codes, and what it never prints.
#include "CardAdmin.h"

#include "card/AppKeys.h"
#include "card/Factory.h"
#include "card/Secrets.h"
#include "store/CardStore.h"
#include "store/ImageFormat.h"
#include "api/Operations.h"

#include <SSCardDriver.h>

#include <SampleTexts.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <vector>

namespace {

using namespace vcard;

// Application `app`'s key as its user PIN unwraps it.
AppKey AppKeyOf(const Card& card, const std::string& pin, int app) {
    // Value-initialized, so the helper still returns a defined key for comparison when an
    // expectation below fails, since EXPECT_TRUE records the failure without leaving the function.
    AppKey key{};
    CredentialKey credential;
    const PinState& user = card.apps[app].userPin;
    // Checking the PIN also yields the credential that OpenAppKey needs next; the PIN itself is
    // not passed on.
    EXPECT_TRUE(SecretMatches(user.secret, pin, &credential));
    EXPECT_TRUE(OpenAppKey(card, app, user.secret, user.wrappedKey, credential, PinLabel(app, false), &key));
    return key;
}

// One in-process run of the tool, with standard output and standard error kept as strings so tests
// can search them for text that must or must not appear.
struct Outcome {
    int code;
    std::string out, err;
};

// Each test gets a fresh temporary directory and an image path inside it that does not exist yet;
// TearDown removes the directory and everything the tool wrote there.
class CardAdmin : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the trailing XXXXXX in place, so it needs a writable buffer ending in
        // those six characters; &tmpl[0] gives it the string's own storage.
        std::string tmpl = (std::filesystem::temp_directory_path() / "qvx-card-XXXXXX").string();
        ASSERT_NE(mkdtemp(&tmpl[0]), nullptr);
        dir = tmpl;
        // Only the path is chosen and no file is made, so tests can prove that commands other than
        // reset never create it.
        image = dir + "/card.qvc";
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    // `input` is what standard input gives: PINs and passphrases, one a line.
    Outcome Run(std::vector<std::string> args, const std::string& input = std::string()) {
        // argv[0] is the program name, as on a real command line, and the arguments follow it.
        std::vector<const char*> argv{"qvx-card"};
        // These pointers point into `args`, which lives until this method returns, so they stay
        // valid for the whole call.
        for (const std::string& a : args) argv.push_back(a.c_str());
        // Prompts read from this string, so a test supplies PINs and passphrases without a
        // terminal, and an empty `input` gives end of input at the first prompt.
        std::istringstream in(input);
        std::ostringstream out, err;
        int code = cardadmin::Run(int(argv.size()), argv.data(), in, out, err);
        return {code, out.str(), err.str()};
    }
    std::string FileText(const std::string& path) {
        // Binary mode makes the before and after comparisons exact to the byte.
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Reading the whole image before and after a command is how tests prove that a failing command
    // left the card untouched.
    std::string FileText() { return FileText(image); }
    Card Read() {
        CardStore store(SystemFileSystem(), image, kFactoryKdfCost);
        std::string detail;
        Card card;
        // kRefuse turns a missing image into a failure instead of a new card, and the store's
        // detail text goes into the failure message.
        EXPECT_EQ(store.Read(&card, &detail, IfMissing::kRefuse), StoreStatus::kOk) << detail;
        return card;
    }
    // Runs `change` on the card as a process of the driver would.
    void Change(const std::function<void(Card&)>& change) {
        // Changes go through the store's Update rather than editing bytes, so the image is
        // rewritten in its own format, with whatever the store keeps for the card.
        CardStore store(SystemFileSystem(), image, kFactoryKdfCost);
        std::string detail;
        ASSERT_EQ(store.Update([&](Card& c) {
            change(c);
            return true;
        }, &detail), StoreStatus::kOk) << detail;
    }
    std::string dir, image;
};

// Each row has a missing operand, an empty path, an extra word, a number that is not one, or mixed
// options; "export-cert 13" and "reset 3" are one past the 12 and the 1 or 2 that other tests
// accept.
TEST_F(CardAdmin, UsageErrors) {
    const std::vector<std::vector<std::string>> rows = {
        {},
        {"--image"},
        {"--image", "", "status"},
        {"format"},
        {"status", "extra"},
        {"export-cert"},
        {"export-cert", "13"},
        {"export-cert", "1x"},
        {"unlock"},
        {"unlock", "3"},
        {"reset", "now"},
        {"reset", "3"},
        {"reset", "1", "--factory"},
        {"reset", "1", "2"},
        {"export"},
        {"import", "a", "b"},
    };
    // Every row runs with no input, so a command that wrongly got as far as a prompt would also
    // see end of input.
    for (const auto& args : rows) {
        Outcome o = Run(args);
        std::string joined;
        for (const auto& a : args) joined += a + " ";
        EXPECT_EQ(o.code, cardadmin::kExitUsage) << joined;
        EXPECT_FALSE(o.err.empty()) << joined;
    }
    // --help is the only argument list here expected to succeed.
    EXPECT_EQ(Run({"--help"}).code, cardadmin::kExitOk);
    EXPECT_FALSE(std::filesystem::exists(image));
}

// Only reset makes a card: a mistyped path must not turn into a new factory card.
TEST_F(CardAdmin, ReadingCommandsNeverCreateAnImage) {
    // Every command that needs an existing card; export's output file is placed beside the image
    // so that its absence can be checked too.
    const std::vector<std::vector<std::string>> rows = {
        {"status"}, {"export-cert", "12"}, {"unlock", "1"}, {"reset", "1"}, {"export", dir + "/out.qvx"}};
    for (const auto& command : rows) {
        std::vector<std::string> args{"--image", image};
        args.insert(args.end(), command.begin(), command.end());
        // The input answers both a PIN prompt and a passphrase prompt, so only the missing image,
        // not a lack of input, can stop each command.
        Outcome o = Run(args, std::string(kFactoryAdminPin) + "\npassphrase-1\n");
        EXPECT_EQ(o.code, cardadmin::kExitCardError) << command[0];
        EXPECT_NE(o.err.find("no card image at " + image), std::string::npos) << o.err;
        EXPECT_FALSE(std::filesystem::exists(image)) << command[0];
        EXPECT_FALSE(std::filesystem::exists(dir + "/out.qvx")) << command[0];
    }
}

TEST_F(CardAdmin, StatusOfANewCardAndExport) {
    // A plain reset on a path with no file creates the factory card, with its sample keys and
    // factory PINs.
    ASSERT_EQ(Run({"--image", image, "reset"}).code, cardadmin::kExitOk);
    Outcome s = Run({"--image", image, "status"});
    ASSERT_EQ(s.code, cardadmin::kExitOk) << s.err;
    EXPECT_NE(s.out.find("user PIN: 6 of 6 tries left"), std::string::npos) << s.out;
    EXPECT_NE(s.out.find(kSampleCiPublicKey), std::string::npos) << s.out;
    EXPECT_NE(s.out.find("application 1 holds the published sample keys: for tests only"), std::string::npos);
    for (const char* line : {"application 1: its keys are still wrapped under a published factory value",
                             "application 2: its keys are still wrapped under a published factory value",
                             "application 2: app2.user low cost, app2.admin low cost"})
        EXPECT_NE(s.out.find(line), std::string::npos) << line << " in\n" << s.out;
    // Status warns that the factory values are published, yet never prints the values themselves.
    EXPECT_EQ(s.out.find(kFactoryAdminPin), std::string::npos);
    EXPECT_EQ(s.out.find(kFactoryMasterKeyHex), std::string::npos);
    Outcome e = Run({"--image", image, "export-cert", "12"});
    EXPECT_EQ(e.code, cardadmin::kExitOk);
    // Exactly the sample certificate and one newline, with nothing else on standard output.
    EXPECT_EQ(e.out, std::string(kSampleTestSignCert) + "\n");
}

// Fresh keys get the full cost, though under the factory PINs: status says both.
TEST_F(CardAdmin, FreshKeysAreNoSampleKeys) {
    // --fresh-keys makes new keys but keeps the factory PINs, which is why the warning below still
    // shows.
    ASSERT_EQ(Run({"--image", image, "reset", "--fresh-keys"}).code, cardadmin::kExitOk);
    const Card card = Read();
    for (const Application& app : card.apps) {
        EXPECT_TRUE(IsFullCost(app.userPin.secret));
        EXPECT_TRUE(IsFullCost(app.adminPin.secret));
    }
    // The master key is at full cost as well, not only the PIN secrets of each application.
    EXPECT_TRUE(IsFullCost(card.masterKey));
    Outcome s = Run({"--image", image, "status"});
    ASSERT_EQ(s.code, cardadmin::kExitOk) << s.err;
    EXPECT_NE(s.out.find("application 1: its keys are still wrapped under a published factory value"), std::string::npos)
        << s.out;
    EXPECT_NE(s.out.find("app1.user full cost, app1.admin full cost, master full cost"), std::string::npos) << s.out;
    EXPECT_EQ(s.out.find("published sample keys"), std::string::npos) << s.out;
    EXPECT_EQ(s.out.find(kSampleCiPublicKey), std::string::npos) << s.out;
    // With no sample certificate on the card, export-cert fails as a card error rather than
    // printing something.
    EXPECT_EQ(Run({"--image", image, "export-cert", "12"}).code, cardadmin::kExitCardError);
}

// Once personalization replaced every credential of application 1 (at the full cost, as the
// driver does), status no longer warns about it; application 2 keeps its factory
// administrator PIN, which nothing but a factory reset changes.
TEST_F(CardAdmin, StatusNamesKeysUnderPublishedValues) {
    ASSERT_EQ(Run({"--image", image, "reset"}).code, cardadmin::kExitOk);
    // Every prompt answers kUnavailable, so CardPersonInit can only succeed with the values passed
    // to it directly.
    struct NoPins : PinSource {
        Answer AskPin(int, std::string*) override { return Answer::kUnavailable; }
        Answer AskPinChange(int, std::string*, std::string*) override { return Answer::kUnavailable; }
    } pins;
    // kFullKdfCost, unlike the fixture's stores, so the credentials that personalization writes
    // are at full cost.
    CardStore store(SystemFileSystem(), image, kFullKdfCost);
    Session session;
    Context ctx{store, pins, session};
    char msg[kCardPersonInitMsgCap];
    // Zero is success; otherwise the text written into `msg` is added to the failure message.
    ASSERT_EQ(CardPersonInit(ctx, kFactoryUserPin, kSampleCiEnvelope, kSampleCiEncCert, kSampleCiSignCert,
                             kFactoryMasterKeyHex, "FFEEDDCCBBAA99887766554433221100", "24681357", "97531086", msg),
              0)
        << msg;
    Outcome s = Run({"--image", image, "status"});
    ASSERT_EQ(s.code, cardadmin::kExitOk) << s.err;
    EXPECT_EQ(s.out.find("application 1: its keys are still wrapped"), std::string::npos) << s.out;
    EXPECT_NE(s.out.find("application 2: its keys are still wrapped under a published factory value"), std::string::npos)
        << s.out;
    EXPECT_NE(s.out.find("application 1: app1.user full cost, app1.admin full cost, master full cost"), std::string::npos)
        << s.out;
}

// unlock and reset APP need the application's administrator PIN; a wrong one costs a try, and a
// locked one is refused: only a factory reset is left then.
TEST_F(CardAdmin, UnlockAndResetAskForTheAdministratorPin) {
    ASSERT_EQ(Run({"--image", image, "reset"}).code, cardadmin::kExitOk);
    // Index 1 is application 2: its user PIN is locked and its administrator PIN has 3 tries.
    Change([](Card& c) {
        c.apps[1].userPin.triesLeft = 0;
        c.apps[1].adminPin.triesLeft = 3;
    });
    // The epoch is kept so the test can show that unlocking changes it.
    const uint64_t lockedEpoch = Read().apps[1].userPin.epoch;
    EXPECT_NE(Run({"--image", image, "status"}).out.find("LOCKED"), std::string::npos);

    // With no input there is no administrator PIN, which is a usage error and costs no try: the
    // wrong PIN below takes the count from 3 to 2.
    Outcome none = Run({"--image", image, "unlock", "2"});
    EXPECT_EQ(none.code, cardadmin::kExitUsage) << none.err;
    Outcome wrong = Run({"--image", image, "unlock", "2"}, "87654321\n");
    EXPECT_EQ(wrong.code, cardadmin::kExitCardError);
    EXPECT_NE(wrong.err.find("wrong administrator PIN, 2 tries left"), std::string::npos) << wrong.err;
    // A wrong administrator PIN leaves the user PIN locked.
    EXPECT_EQ(Read().apps[1].userPin.triesLeft, 0);

    Outcome right = Run({"--image", image, "unlock", "2"}, std::string(kFactoryAdminPin) + "\n");
    ASSERT_EQ(right.code, cardadmin::kExitOk) << right.err;
    Card card = Read();
    EXPECT_EQ(card.apps[1].userPin.triesLeft, card.apps[1].userPin.maxTries);
    EXPECT_EQ(card.apps[1].adminPin.triesLeft, card.apps[1].adminPin.maxTries);
    EXPECT_NE(card.apps[1].userPin.epoch, lockedEpoch);
    // Unlocking puts back the factory user PIN with both counters full.
    EXPECT_TRUE(SecretMatches(card.apps[1].userPin.secret, std::string(kFactoryUserPin)));

    // reset APP: the factory user PIN again, under a new salt and wrapping the same key.
    const AppKey key = AppKeyOf(card, kFactoryUserPin, 0);
    Change([](Card& c) { c.apps[0].userPin.triesLeft = 0; });
    ASSERT_EQ(Run({"--image", image, "reset", "1"}, std::string(kFactoryAdminPin) + "\n").code, cardadmin::kExitOk);
    Card reset = Read();
    EXPECT_EQ(reset.apps[0].userPin.triesLeft, reset.apps[0].userPin.maxTries);
    EXPECT_NE(reset.apps[0].userPin.secret.salt, card.apps[0].userPin.secret.salt);
    // A new salt, yet the same key comes out, so the reset rewrapped the key and did not replace
    // it.
    EXPECT_EQ(AppKeyOf(reset, kFactoryUserPin, 0), key);

    // With the administrator PIN itself locked, even the right PIN is refused, and the file stays
    // unchanged to the byte.
    Change([](Card& c) { c.apps[0].adminPin.triesLeft = 0; });
    const std::string before = FileText();
    Outcome locked = Run({"--image", image, "unlock", "1"}, std::string(kFactoryAdminPin) + "\n");
    EXPECT_EQ(locked.code, cardadmin::kExitCardError);
    EXPECT_NE(locked.err.find("reset --factory"), std::string::npos) << locked.err;
    EXPECT_EQ(FileText(), before);
}

TEST_F(CardAdmin, DamagedImageIsReportedUntilFactoryReset) {
    {
        // The inner scope closes the stream, so the bytes are on disk before the permissions are
        // set and the file is read.
        std::ofstream(image, std::ios::binary) << "QVXCARD\x1A garbage";
    }
    // Owner-only, as the card makes its images, whatever the umask: others' writable files are refused.
    std::filesystem::permissions(image, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    const std::string before = FileText();
    const std::vector<std::vector<std::string>> rows = {{"status"}, {"unlock", "1"}, {"reset", "1"}};
    for (const auto& command : rows) {
        std::vector<std::string> args{"--image", image};
        args.insert(args.end(), command.begin(), command.end());
        Outcome o = Run(args, std::string(kFactoryAdminPin) + "\n");
        EXPECT_EQ(o.code, cardadmin::kExitCardError) << command[0];
        EXPECT_NE(o.err.find("damaged"), std::string::npos) << o.err;
        // Every command reports the damage and leaves the file byte for byte as it was.
        EXPECT_EQ(FileText(), before) << command[0];
    }
    // A plain reset keeps any existing file; --factory replaces it on purpose.
    EXPECT_EQ(Run({"--image", image, "reset"}).code, cardadmin::kExitUsage);
    EXPECT_EQ(FileText(), before);
    // Only --factory replaces a damaged file, after which the card reads normally.
    EXPECT_EQ(Run({"--image", image, "reset", "--factory"}).code, cardadmin::kExitOk);
    EXPECT_EQ(Run({"--image", image, "status"}).code, cardadmin::kExitOk);
}

// export and import move the card under a passphrase; a wrong passphrase or a damaged file
// changes nothing.
TEST_F(CardAdmin, ExportAndImportUnderAPassphrase) {
    ASSERT_EQ(Run({"--image", image, "reset", "--fresh-keys"}).code, cardadmin::kExitOk);
    // A tries count of 4 differs from the factory value, so the round trip must carry state as
    // well as keys.
    Change([](Card& c) { c.apps[0].userPin.triesLeft = 4; });
    const Card original = Read();
    const std::string file = dir + "/card.qvx";
    // A short passphrase is refused as a usage error before any file is written.
    EXPECT_EQ(Run({"--image", image, "export", file}, "short\n").code, cardadmin::kExitUsage);
    EXPECT_FALSE(std::filesystem::exists(file));
    ASSERT_EQ(Run({"--image", image, "export", file}, "correct horse\n").code, cardadmin::kExitOk);

    // The factory reset makes the card differ from what the import must bring back.
    ASSERT_EQ(Run({"--image", image, "reset", "--factory"}).code, cardadmin::kExitOk);
    const std::string factory = FileText();
    Outcome wrong = Run({"--image", image, "import", file}, "correct horsf\n");
    EXPECT_EQ(wrong.code, cardadmin::kExitCardError);
    EXPECT_NE(wrong.err.find("wrong passphrase"), std::string::npos) << wrong.err;
    std::string damaged = FileText(file);
    // Flipping one bit in the middle must make the import fail, even with the right passphrase.
    damaged[damaged.size() / 2] ^= 1;
    std::ofstream(dir + "/damaged.qvx", std::ios::binary) << damaged;
    EXPECT_EQ(Run({"--image", image, "import", dir + "/damaged.qvx"}, "correct horse\n").code,
              cardadmin::kExitCardError);
    // The card image itself is not an export file and must not import.
    EXPECT_EQ(Run({"--image", image, "import", image}, "correct horse\n").code, cardadmin::kExitCardError);
    // None of the three failed imports changed the image.
    EXPECT_EQ(FileText(), factory);

    ASSERT_EQ(Run({"--image", image, "import", file}, "correct horse\n").code, cardadmin::kExitOk);
    Card imported = Read();
    Bytes a, b;
    // Comparing the encoded payloads covers every field of the card, the tries count of 4
    // included.
    EncodePayload(original, &a);
    EncodePayload(imported, &b);
    EXPECT_EQ(a, b);
}

TEST_F(CardAdmin, ImageFromTheEnvironment) {
    // The variable takes the place of --image; setting it to overwrite and removing it afterwards
    // keeps later tests in this process from picking it up, which still happens when the
    // expectations fail, since EXPECT does not leave the test.
    setenv("QUORVEX_CARD_IMAGE", image.c_str(), 1);
    EXPECT_EQ(Run({"reset"}).code, cardadmin::kExitOk);
    EXPECT_TRUE(std::filesystem::exists(image));
    unsetenv("QUORVEX_CARD_IMAGE");
}

}  // namespace
