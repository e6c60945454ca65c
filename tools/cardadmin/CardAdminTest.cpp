// qvx-card on temporary card images: each command, its exit codes, and what it never prints.
#include "CardAdmin.h"

#include "card/Factory.h"
#include "store/CardStore.h"

#include <SampleTexts.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

namespace {

using namespace vcard;

// The exit code with everything one run wrote to standard output and standard error.
struct Outcome {
    int code;
    std::string out, err;
};

class CardAdmin : public ::testing::Test {
protected:
    // mkdtemp fills in the XXXXXX in place, so each test gets its own directory; the image path
    // inside it does not exist yet.
    void SetUp() override {
        std::string tmpl = (std::filesystem::temp_directory_path() / "qvx-card-XXXXXX").string();
        ASSERT_NE(mkdtemp(&tmpl[0]), nullptr);
        dir = tmpl;
        image = dir + "/card.qvc";
    }
    // Removes the directory with everything the test wrote there.
    void TearDown() override { std::filesystem::remove_all(dir); }
    // Puts "qvx-card" at argv[0] as a shell would, since Run parses from index 1; argv points into
    // args, which lives until the call returns.
    Outcome Run(std::vector<std::string> args) {
        std::vector<const char*> argv{"qvx-card"};
        for (const std::string& a : args) argv.push_back(a.c_str());
        std::ostringstream out, err;
        int code = cardadmin::Run(int(argv.size()), argv.data(), out, err);
        return {code, out.str(), err.str()};
    }
    // The image's raw bytes, for comparing them before and after a command.
    std::string FileText() {
        std::ifstream in(image, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::string dir, image;
};

// Each row must fail with exit 2 and a message: "--image" alone lacks its path, "export-cert 13"
// is no certificate code, "unlock 3" names no application, and "reset now" is no number.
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
    };
    for (const auto& args : rows) {
        Outcome o = Run(args);
        std::string joined;
        for (const auto& a : args) joined += a + " ";
        EXPECT_EQ(o.code, cardadmin::kExitUsage) << joined;
        EXPECT_FALSE(o.err.empty()) << joined;
    }
    EXPECT_EQ(Run({"--help"}).code, cardadmin::kExitOk);
}

// Status must show the full tries and the pending sample public key but never the factory
// administrator PIN or master key; export-cert 12 prints exactly one line.
TEST_F(CardAdmin, StatusOfANewCardAndExport) {
    Outcome s = Run({"--image", image, "status"});
    ASSERT_EQ(s.code, cardadmin::kExitOk) << s.err;
    EXPECT_NE(s.out.find("user PIN: 6 of 6 tries left"), std::string::npos) << s.out;
    EXPECT_NE(s.out.find(kSampleCiPublicKey), std::string::npos) << s.out;
    EXPECT_EQ(s.out.find(kFactoryAdminPin), std::string::npos);
    EXPECT_EQ(s.out.find(kFactoryMasterKeyHex), std::string::npos);
    Outcome e = Run({"--image", image, "export-cert", "12"});
    EXPECT_EQ(e.code, cardadmin::kExitOk);
    EXPECT_EQ(e.out, std::string(kSampleTestSignCert) + "\n");
}

// Lowers the counters directly through the store, then checks that unlock brings both back to
// maxTries and leaves the user PIN's hash as it was.
TEST_F(CardAdmin, UnlockGivesBackTheTries) {
    CardStore store(SystemFileSystem(), image, 10);
    std::string detail;
    ASSERT_EQ(store.Update([](Card& c) {
        c.apps[1].userPin.triesLeft = 0;
        c.apps[1].adminPin.triesLeft = 2;
        return true;
    }, &detail), StoreStatus::kOk);
    EXPECT_NE(Run({"--image", image, "status"}).out.find("LOCKED"), std::string::npos);
    EXPECT_EQ(Run({"--image", image, "unlock", "2"}).code, cardadmin::kExitOk);
    Card card;
    ASSERT_EQ(store.Read(&card, &detail), StoreStatus::kOk);
    EXPECT_EQ(card.apps[1].userPin.triesLeft, card.apps[1].userPin.maxTries);
    EXPECT_EQ(card.apps[1].adminPin.triesLeft, card.apps[1].adminPin.maxTries);
    EXPECT_TRUE(SecretMatches(card.apps[1].userPin.secret, std::string(kFactoryUserPin)));
}

// A damaged image makes status and unlock fail with exit 1 and a message naming the damage, and
// neither changes a byte of it.
TEST_F(CardAdmin, DamagedImageIsReportedUntilReset) {
    {
        std::ofstream(image, std::ios::binary) << "QVXCARD\x1A garbage";
    }
    // Owner-only, as the card makes its images, whatever the umask: others' writable files are refused.
    std::filesystem::permissions(image, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    const std::string before = FileText();
    for (const char* cmd : {"status", "unlock"}) {
        std::vector<std::string> args{"--image", image, cmd};
        if (std::string(cmd) == "unlock") args.push_back("1");
        Outcome o = Run(args);
        EXPECT_EQ(o.code, cardadmin::kExitCardError) << cmd;
        EXPECT_NE(o.err.find("damaged"), std::string::npos) << o.err;
        EXPECT_EQ(FileText(), before) << cmd;
    }
    EXPECT_EQ(Run({"--image", image, "reset"}).code, cardadmin::kExitOk);
    EXPECT_EQ(Run({"--image", image, "status"}).code, cardadmin::kExitOk);
}

// Without --image the path comes from QUORVEX_CARD_IMAGE; it is unset again so later tests do not
// pick it up.
TEST_F(CardAdmin, ImageFromTheEnvironment) {
    setenv("QUORVEX_CARD_IMAGE", image.c_str(), 1);
    EXPECT_EQ(Run({"reset"}).code, cardadmin::kExitOk);
    EXPECT_TRUE(std::filesystem::exists(image));
    unsetenv("QUORVEX_CARD_IMAGE");
}

}  // namespace
