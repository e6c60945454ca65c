// The card image on disk: factory creation, checks, atomic replacement through the file seam,
// and updates from two processes at once.
#include "TempFolder.h"

#include "card/Factory.h"
#include "card/Secrets.h"
#include "store/CardStore.h"
#include "store/DefaultPath.h"
#include "store/ImageFormat.h"
#include "Format1Image.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vcard {
namespace {

using testsupport::ReadFileBytes;
using testsupport::TempFolder;
using testsupport::WriteFileBytes;

const KdfCost kFastKdf = kFactoryKdfCost;  // hashing cost is not what these tests are about

// `store` is built from `image`, which is built from `dir`, so the three members must keep this
// order.
class StoreTest : public ::testing::Test {
protected:
    TempFolder dir;
    std::string image = dir.File("card.qvc");
    CardStore store{SystemFileSystem(), image, kFastKdf};
};

// Reading with no image on disk creates one. It must be owner-only 0600, start with the format's
// magic, and hold a factory card with a pending factory key and default tries. Both factory PINs
// must verify against the stored secrets.
TEST_F(StoreTest, MissingImageBecomesOwnerOnlyFactoryCard) {
    std::string detail;
    Card card;
    ASSERT_EQ(store.Read(&card, &detail), StoreStatus::kOk) << detail;
    struct stat st;
    ASSERT_EQ(stat(image.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The first seven bytes are the magic. The "magic cut short" row below shows those seven alone
    // are still foreign.
    EXPECT_EQ(ReadFileBytes(image).substr(0, 7), "QVXCARD");
    EXPECT_TRUE(card.apps[0].sign.present);
    EXPECT_TRUE(card.hasPendingKey);
    EXPECT_TRUE(card.pendingIsFactoryKey);
    EXPECT_EQ(card.apps[0].userPin.triesLeft, kDefaultPinTries);
    EXPECT_TRUE(SecretMatches(card.apps[1].userPin.secret, std::string(kFactoryUserPin)));
    EXPECT_TRUE(SecretMatches(card.apps[0].adminPin.secret, std::string(kFactoryAdminPin)));
    // The image holds no PIN in clear.
    EXPECT_EQ(ReadFileBytes(image).find(kFactoryAdminPin), std::string::npos);
    EXPECT_EQ(ReadFileBytes(image).find(kFactoryUserPin), std::string::npos);
}

// Update writes only when the callback returns true. The second change, to 1 try, is dropped, so
// the read shows 2.
TEST_F(StoreTest, UpdatesPersistAndOnlyWhenAsked) {
    std::string detail;
    ASSERT_EQ(store.Update([](Card& c) {
        c.apps[1].userPin.triesLeft = 2;
        return true;
    }, &detail), StoreStatus::kOk);
    ASSERT_EQ(store.Update([](Card& c) {
        c.apps[1].userPin.triesLeft = 1;
        return false;  // no write
    }, &detail), StoreStatus::kOk);
    Card card;
    ASSERT_EQ(store.Read(&card, &detail), StoreStatus::kOk);
    EXPECT_EQ(card.apps[1].userPin.triesLeft, 2);
}

// A store keeps the image it last read or wrote, but bytes changed by anyone else are read anew.
TEST_F(StoreTest, AnotherWritersChangeIsSeen) {
    // A second store on the same path stands in for another writer. Each store must see the
    // other's writes on its next read.
    CardStore other(SystemFileSystem(), image, kFastKdf);
    std::string detail;
    Card card;
    ASSERT_EQ(store.Read(&card, &detail), StoreStatus::kOk);
    ASSERT_EQ(other.Update([](Card& c) {
        c.apps[1].userPin.triesLeft = 2;
        return true;
    }, &detail), StoreStatus::kOk);
    ASSERT_EQ(store.Read(&card, &detail), StoreStatus::kOk);
    EXPECT_EQ(card.apps[1].userPin.triesLeft, 2);
    ASSERT_EQ(store.Update([](Card& c) {
        c.apps[0].userPin.triesLeft = 3;
        return true;
    }, &detail), StoreStatus::kOk);
    ASSERT_EQ(other.Read(&card, &detail), StoreStatus::kOk);
    EXPECT_EQ(card.apps[0].userPin.triesLeft, 3);
    EXPECT_EQ(card.apps[1].userPin.triesLeft, 2);
    // The text keeps the magic at its start, so the store reports it as damaged rather than
    // foreign.
    WriteFileBytes(image, "QVXCARD\x1A damaged by hand");
    EXPECT_EQ(store.Read(&card, &detail), StoreStatus::kDamaged);
}

// For each bad file, Read and Update return the same status, Update never calls its callback, and
// the bytes on disk stay exactly as written. Reset afterwards replaces the bad file with a
// readable factory image.
TEST_F(StoreTest, BadImagesAreReportedAndKept) {
    std::string detail;
    Card card;
    ASSERT_EQ(store.Read(&card, &detail), StoreStatus::kOk);
    const std::string good = ReadFileBytes(image);
    struct Row {
        std::string content;
        StoreStatus expected;
        const char* what;
    };
    std::string flipped = good, version = good;
    // Flips one bit in the middle of the image, well past the header, so the magic and version
    // still read as valid.
    flipped[good.size() / 2] ^= 0x40;
    // Byte 8 holds the format version, which is 3 in a current image, as EveryByteIsCovered's note
    // shows. A 4 there is a version this code does not read.
    version[8] = 4;
    const Row rows[] = {
        {"", StoreStatus::kForeign, "empty file"},
        {"hello, not a card", StoreStatus::kForeign, "text file"},
        {"QVXCARD", StoreStatus::kForeign, "magic cut short"},
        {good.substr(0, good.size() - 1), StoreStatus::kDamaged, "last byte missing"},
        {good.substr(0, 20), StoreStatus::kDamaged, "header only"},
        {good + "x", StoreStatus::kDamaged, "a byte too many"},
        {flipped, StoreStatus::kDamaged, "one bit flipped"},
        {version, StoreStatus::kUnsupportedVersion, "format version 4"},
    };
    for (const Row& r : rows) {
        WriteFileBytes(image, r.content);
        EXPECT_EQ(store.Read(&card, &detail), r.expected) << r.what;
        bool called = false;
        EXPECT_EQ(store.Update([&called](Card&) {
            called = true;
            return true;
        }, &detail), r.expected) << r.what;
        EXPECT_FALSE(called) << r.what;
        EXPECT_EQ(ReadFileBytes(image), r.content) << r.what << ": the file must stay as it was";
    }
    ASSERT_EQ(store.Reset(&detail), StoreStatus::kOk);
    EXPECT_EQ(store.Read(&card, &detail), StoreStatus::kOk);
}

// Where images are sealed (Windows), an unsealed format 1 image could be anyone's plant with full
// tries: it is read only to migrate it on purpose.
TEST(ImageFormat, UnsealedFormat1IsReadWhereSealedOnlyToMigrate) {
    // The format 1 image must come out the same through three paths. With kSealUser it needs
    // migration unless kMigrate is passed. With kSealNone it is read directly. In every case a
    // card with an application key results.
    const std::string format1 = test::Format1Image(10);
    ASSERT_FALSE(format1.empty());
    const Bytes file = ToBytes(format1);
    Card card;
    EXPECT_EQ(DecodeImage(file, &card, kSealUser), ImageStatus::kNeedsMigration);
    EXPECT_EQ(DecodeImage(file, &card, kSealUser, Format1::kMigrate), ImageStatus::kOk);
    EXPECT_EQ(DecodeImage(file, &card, kSealNone), ImageStatus::kOk);
    EXPECT_FALSE(card.apps[0].openKey.get().empty());
}

// After an encode-decode-encode round trip keeps the size, the low bit of each byte is flipped in
// turn. Bytes 0–7 (the magic) give kForeign. Byte 8 gives kDamaged, because 3 ^ 1 = 2. Bytes 9–11
// give kUnsupportedVersion. Every later byte gives kDamaged. So no byte of the image can change
// unnoticed.
TEST(ImageFormat, EveryByteIsCovered) {
    Card card;
    ASSERT_TRUE(MakeFactoryCard(kFastKdf, &card));
    Bytes good, again;
    ASSERT_TRUE(EncodeImage(card, &good));
    Card back;
    ASSERT_EQ(DecodeImage(good, &back), ImageStatus::kOk);
    ASSERT_TRUE(EncodeImage(back, &again));
    EXPECT_EQ(again.size(), good.size());
    for (size_t i = 0; i < good.size(); ++i) {
        Bytes bad = good;
        bad[i] ^= 0x01;
        ImageStatus s = DecodeImage(bad, &back);
        if (i < 8) EXPECT_EQ(s, ImageStatus::kForeign) << i;
        else if (i == 8) EXPECT_EQ(s, ImageStatus::kDamaged) << i;  // 3 becomes 2: no format 2 image
        else if (i < 12) EXPECT_EQ(s, ImageStatus::kUnsupportedVersion) << i;
        else EXPECT_EQ(s, ImageStatus::kDamaged) << i;
    }
}

// Forwards to the real files but can make the temp-file write fail halfway or the rename fail.
class FaultyFileSystem : public FileSystem {
public:
    // `fault` is read on each call, so a test can switch it between store calls. kWriteHalf leaves
    // a half-written file on disk, while kRename touches no file.
    enum Fault { kNone, kWriteHalf, kRename };
    Fault fault = kNone;
    ReadStatus ReadAll(const std::string& p, size_t limit, Bytes* out, std::string* e) override {
        return SystemFileSystem().ReadAll(p, limit, out, e);
    }
    bool WriteFlushed(const std::string& p, const Bytes& data, std::string* e) override {
        if (fault == kWriteHalf) {
            // The real write's result is ignored, and its error text is overwritten with the
            // simulated one.
            SystemFileSystem().WriteFlushed(p, Bytes(data.begin(), data.begin() + data.size() / 2), e);
            *e = "disk full (simulated)";
            return false;
        }
        return SystemFileSystem().WriteFlushed(p, data, e);
    }
    bool Replace(const std::string& from, const std::string& to, std::string* e) override {
        if (fault == kRename) {
            *e = "rename refused (simulated)";
            return false;
        }
        return SystemFileSystem().Replace(from, to, e);
    }
    void Remove(const std::string& p) override { SystemFileSystem().Remove(p); }
    std::unique_ptr<FileLock> LockExclusive(const std::string& p, std::string* e) override {
        return SystemFileSystem().LockExclusive(p, e);
    }
};

// For both faults, the factory image is created first. The update must then fail with kWriteFailed
// and a non-empty detail, leave the image's bytes unchanged and leave no temporary file behind.
// With the fault cleared, a reread must still show the factory tries.
TEST(StoreFaults, FailedWriteLeavesTheOldImage) {
    for (auto fault : {FaultyFileSystem::kWriteHalf, FaultyFileSystem::kRename}) {
        TempFolder dir;
        FaultyFileSystem fs;
        CardStore store(fs, dir.File("card.qvc"), kFastKdf);
        std::string detail;
        Card card;
        ASSERT_EQ(store.Read(&card, &detail), StoreStatus::kOk);
        const std::string before = ReadFileBytes(dir.File("card.qvc"));
        fs.fault = fault;
        EXPECT_EQ(store.Update([](Card& c) {
            c.apps[0].userPin.triesLeft = 1;
            return true;
        }, &detail), StoreStatus::kWriteFailed) << fault;
        EXPECT_FALSE(detail.empty());
        EXPECT_EQ(ReadFileBytes(dir.File("card.qvc")), before) << fault;
        EXPECT_EQ(access(dir.File("card.qvc.tmp").c_str(), F_OK), -1) << "temp file left behind";
        fs.fault = FaultyFileSystem::kNone;
        ASSERT_EQ(store.Read(&card, &detail), StoreStatus::kOk);
        EXPECT_EQ(card.apps[0].userPin.triesLeft, kDefaultPinTries);
    }
}

// With no image present, Read has to write the factory image. When that write fails, Read reports
// kWriteFailed and no image file exists afterwards.
TEST(StoreFaults, FailedFactoryWriteCreatesNothing) {
    TempFolder dir;
    FaultyFileSystem fs;
    fs.fault = FaultyFileSystem::kWriteHalf;
    CardStore store(fs, dir.File("card.qvc"), kFastKdf);
    std::string detail;
    Card card;
    EXPECT_EQ(store.Read(&card, &detail), StoreStatus::kWriteFailed);
    EXPECT_EQ(access(dir.File("card.qvc").c_str(), F_OK), -1);
}

// Application 1's certificate is emptied first. Two processes then each append one byte 40 times.
// The final length must be exactly 80, so no process's update overwrote the other's. A child exits
// 1 on any status other than kOk.
TEST(StoreConcurrency, TwoProcessesLoseNoUpdate) {
    TempFolder dir;
    const std::string image = dir.File("card.qvc");
    {
        CardStore store(SystemFileSystem(), image, kFastKdf);
        std::string detail;
        ASSERT_EQ(store.Update([](Card& c) {
            c.apps[1].enc.certificate.clear();
            return true;
        }, &detail), StoreStatus::kOk);
    }
    const int kPerProcess = 40;
    pid_t children[2];
    for (pid_t& child : children) {
        // Children leave with _exit and never return into the test body, so only the parent runs
        // gtest's checks and teardown.
        child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            CardStore store(SystemFileSystem(), image, kFastKdf);
            std::string detail;
            for (int i = 0; i < kPerProcess; ++i) {
                if (store.Update([](Card& c) {
                    c.apps[1].enc.certificate.push_back(0x55);
                    return true;
                }, &detail) != StoreStatus::kOk)
                    _exit(1);
            }
            _exit(0);
        }
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    CardStore store(SystemFileSystem(), image, kFastKdf);
    std::string detail;
    Card card;
    ASSERT_EQ(store.Read(&card, &detail), StoreStatus::kOk);
    EXPECT_EQ(card.apps[1].enc.certificate.size(), size_t(2 * kPerProcess));
}

// An explicit image path from the environment is returned as given. Otherwise an absolute
// XDG_DATA_HOME is used, and the folder is created with mode 0700. A relative XDG_DATA_HOME is
// ignored in favour of HOME/.local/share.
TEST(DefaultPath, EnvironmentOverrideAndXdgDefault) {
    TempFolder dir;
    std::string error;
    setenv(kCardImageEnv, "/somewhere/else.qvc", 1);
    EXPECT_EQ(DefaultImagePath(&error), "/somewhere/else.qvc");
    unsetenv(kCardImageEnv);
    setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
    EXPECT_EQ(DefaultImagePath(&error), dir.path() + "/quorvex/VirtualCard.qvc");
    struct stat st;
    ASSERT_EQ(stat((dir.path() + "/quorvex").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    setenv("XDG_DATA_HOME", "relative/is/ignored", 1);
    setenv("HOME", dir.path().c_str(), 1);
    EXPECT_EQ(DefaultImagePath(&error), dir.path() + "/.local/share/quorvex/VirtualCard.qvc");
}

}  // namespace
}  // namespace vcard
