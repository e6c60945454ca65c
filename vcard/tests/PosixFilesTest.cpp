// The card's files in a folder other users may share (POSIX): planted temporary and lock files,
// images others could write, a folder flush that fails, and a lock another process holds.
#include "TempFolder.h"

#include "api/Args.h"
#include "api/Codes.h"
#include "store/CardStore.h"
#include "store/LockWait.h"
#include "store/PosixFileSystem.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vcard {
namespace {

using testsupport::ReadFileBytes;
using testsupport::TempFolder;
using testsupport::WriteFileBytes;

const KdfCost kFastKdf = kFactoryKdfCost;

// Uses lstat, so a symlink reports its own mode and not its target's. A missing path gives 0, so
// any mode or S_ISREG check on it fails instead of passing by accident.
mode_t ModeOf(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// Uses lstat, so a symlink whose target is missing still counts as existing.
bool Exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Each test gets two fresh folders. The image is in `dir`, and `victim` is in `elsewhere`, so a
// symlink planted beside the image points outside the card's folder. Members are built in
// declaration order, so `dir` and `image` must stay above `store`, which is built from them.
class PosixFiles : public ::testing::Test {
protected:
    TempFolder dir, elsewhere;
    std::string image = dir.File("card.qvc");
    std::string victim = elsewhere.File("victim");
    CardStore store{SystemFileSystem(), image, kFastKdf};

    // One ordinary update: it sets application 1's user PIN tries and returns true, so the store
    // writes the image. The tests judge it only by the returned status and by the files
    // afterwards.
    StoreStatus Change(std::string* detail) {
        return store.Update([](Card& c) {
            c.apps[1].userPin.triesLeft = 3;
            return true;
        }, detail);
    }
};

// What another user of the folder may have left beside the image before a write.
TEST_F(PosixFiles, PlantedTemporaryAndLockFilesAreNeverFollowedOrReused) {
    // `plant` runs after a Reset and before Change. `expected` is the status Change must return
    // with that plant in place.
    struct Row {
        const char* what;
        std::function<void()> plant;
        StoreStatus expected;
    };
    // The temporary and lock paths are the image path plus a suffix. They are the names the checks
    // below expect the store to use beside the image.
    const std::string temp = image + ".tmp", lock = image + ".lock";
    const Row rows[] = {
        {"stale temporary, mode 0666",
         [&] {
             WriteFileBytes(temp, "stale");
             chmod(temp.c_str(), 0666);
         },
         StoreStatus::kOk},
        {"temporary is a symlink to a file elsewhere",
         [&] {
             WriteFileBytes(victim, "victim");
             ASSERT_EQ(symlink(victim.c_str(), temp.c_str()), 0);
         },
         StoreStatus::kOk},
        {"temporary is a symlink to a missing file",
         [&] { ASSERT_EQ(symlink(victim.c_str(), temp.c_str()), 0); }, StoreStatus::kOk},
        {"lock is a symlink to a missing file",
         [&] {
             // Reset may already have left a lock file there, and symlink fails on an existing
             // path, so the file is removed first.
             unlink(lock.c_str());
             ASSERT_EQ(symlink(victim.c_str(), lock.c_str()), 0);
         },
         StoreStatus::kLockFailed},
        {"lock is a symlink to a file elsewhere",
         [&] {
             WriteFileBytes(victim, "victim");
             unlink(lock.c_str());
             ASSERT_EQ(symlink(victim.c_str(), lock.c_str()), 0);
         },
         StoreStatus::kLockFailed},
    };
    std::string detail;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // Each row starts from a fresh factory image so no row depends on the one before. `before`
        // is taken ahead of the plant.
        ASSERT_EQ(store.Reset(&detail), StoreStatus::kOk) << detail;
        const std::string before = ReadFileBytes(image);
        r.plant();
        // Read after planting. The dangling-symlink rows leave `victim` missing, and it must still
        // be missing after the update.
        const bool victimWas = Exists(victim);
        EXPECT_EQ(Change(&detail), r.expected) << detail;
        if (r.expected == StoreStatus::kOk) {
            EXPECT_TRUE(ReadFileBytes(image) != before) << "the change was not written";
            // The 07777 mask keeps the setuid, setgid and sticky bits, so the image must be
            // exactly 0600 with none of them. Together with S_ISREG, this shows the image is a
            // fresh regular file and not the planted one.
            EXPECT_EQ(ModeOf(image) & 07777, 0600u);
            EXPECT_TRUE(S_ISREG(ModeOf(image)));
            EXPECT_FALSE(Exists(temp));
        } else {
            EXPECT_TRUE(ReadFileBytes(image) == before) << "the image changed";
            // Removes the planted lock symlink so the next row's Reset can take the lock.
            unlink(lock.c_str());
        }
        // The file behind a symlink is neither written nor created.
        EXPECT_EQ(Exists(victim), victimWas);
        if (victimWas) {
            EXPECT_EQ(ReadFileBytes(victim), "victim");
        }
        // Cleanup for the next row. unlink on a path that isn't there only returns an error, which
        // is ignored.
        unlink(victim.c_str());
        unlink(temp.c_str());
    }
}

// Each mode gives group or others write permission. Both Read and Update must refuse with
// kReadFailed. The mapped failure must be kErrImageRead and name both the path and the mode in
// octal, and the file's bytes and mode must stay as they were.
TEST_F(PosixFiles, ImageOthersCouldWriteIsRefusedNamingPathAndMode) {
    struct Row {
        mode_t mode;
        const char* modeText;
    };
    const Row rows[] = {{0620, "0620"}, {0602, "0602"}, {0666, "0666"}};
    std::string detail;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.modeText);
        ASSERT_EQ(store.Reset(&detail), StoreStatus::kOk) << detail;
        // The mode is changed after Reset, so the store meets it on its next read of the file.
        ASSERT_EQ(chmod(image.c_str(), r.mode), 0);
        const std::string before = ReadFileBytes(image);
        Card card;
        EXPECT_EQ(store.Read(&card, &detail), StoreStatus::kReadFailed);
        EXPECT_EQ(Change(&detail), StoreStatus::kReadFailed);
        Failure f = StoreFailure(StoreStatus::kReadFailed, detail, image);
        EXPECT_EQ(f.code, kErrImageRead);
        EXPECT_NE(f.message.find(image), std::string::npos) << f.message;
        EXPECT_NE(f.message.find(r.modeText), std::string::npos) << f.message;
        EXPECT_TRUE(ReadFileBytes(image) == before) << "the image changed";
        EXPECT_EQ(ModeOf(image) & 07777, r.mode);
    }
    // Owner-only, even readable by others, is the user's own card.
    ASSERT_EQ(chmod(image.c_str(), 0644), 0);
    Card card;
    EXPECT_EQ(store.Read(&card, &detail), StoreStatus::kOk) << detail;
}

TEST_F(PosixFiles, ImageOfAnotherUserIsRefused) {
    std::string detail;
    ASSERT_EQ(store.Reset(&detail), StoreStatus::kOk) << detail;
    // Only root may chown a file to another owner, so other users skip this test once the factory
    // image exists.
    if (geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
    ASSERT_EQ(chown(image.c_str(), 65534, 65534), 0);
    const std::string before = ReadFileBytes(image);
    EXPECT_EQ(Change(&detail), StoreStatus::kReadFailed);
    // The detail names the owner's uid and the 0600 mode text. The check is on the raw detail, not
    // on the mapped Failure.
    EXPECT_NE(detail.find("uid 65534"), std::string::npos) << detail;
    EXPECT_NE(detail.find("0600"), std::string::npos) << detail;
    EXPECT_TRUE(ReadFileBytes(image) == before) << "the image changed";
}

// Passed to MakePosixFileSystem as its flush call. It fails with EIO only when the descriptor is a
// directory, so flushing file data still works and only the folder flush after the rename fails.
int FailingFolderSync(int fd) {
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        errno = EIO;
        return -1;
    }
    return fsync(fd);
}

TEST_F(PosixFiles, FailedFolderFlushIsAFailedWrite) {
    // `fs` is declared before `failing`, so it is destroyed after it and outlives the store built
    // on it.
    std::unique_ptr<FileSystem> fs = MakePosixFileSystem(&FailingFolderSync);
    CardStore failing(*fs, image, kFastKdf);
    std::string detail;
    EXPECT_EQ(failing.Update([](Card& c) {
        c.apps[0].userPin.triesLeft = 2;
        return true;
    }, &detail), StoreStatus::kWriteFailed);
    EXPECT_NE(detail.find("fsync folder"), std::string::npos) << detail;
    // The detail must carry the errno value as a number. The check looks for EIO's decimal text.
    EXPECT_NE(detail.find(std::to_string(EIO)), std::string::npos) << detail;
}

// Another process holds the image's lock for `holdMs`; the parent's call starts once it does.
class LockHolder {
public:
    // The child opens or creates the lock file, takes an exclusive flock, writes one byte into the
    // pipe and sleeps. The parent blocks on read until that byte arrives, so `held_` becomes true
    // only once the lock is really held. If the child exits first, or fork fails, the write end
    // has no holder and read returns 0, leaving `held_` false. If pipe fails, `pid_` stays -1. The
    // child uses _exit so it runs none of the parent's test teardown.
    LockHolder(const std::string& lockPath, int holdMs) {
        int ready[2];
        if (pipe(ready) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            int fd = open(lockPath.c_str(), O_RDWR | O_CREAT, 0600);
            if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(1);
            (void)!write(ready[1], "x", 1);
            usleep(useconds_t(holdMs) * 1000);
            _exit(0);
        }
        close(ready[1]);
        char c;
        held_ = read(ready[0], &c, 1) == 1;
        close(ready[0]);
    }
    // SIGKILL ends the holder whether or not its hold is over. waitpid reaps it, and its
    // descriptor closing releases the lock before the next row.
    ~LockHolder() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool held() const { return held_; }
private:
    // -1 means no child was started, so the destructor has nothing to kill.
    pid_t pid_ = -1;
    bool held_ = false;
};

// The rows check three cases. With the default 5 s wait and a 10 s holder, the call fails after
// about 5 s. With a 300 ms wait, it fails after about 0.3 s. With the default wait and a holder
// that lets go after 1 s, the call succeeds after about 1 s. Each lower bound sits a little under
// the nominal time, and each upper bound leaves room for a slow machine.
TEST_F(PosixFiles, LockHeldElsewhereIsWaitedForAtMostTheLockWait) {
    std::string detail;
    ASSERT_EQ(store.Reset(&detail), StoreStatus::kOk) << detail;
    const std::string lock = image + ".lock";
    struct Row {
        const char* wait;  // QUORVEX_CARD_LOCK_WAIT, or nullptr for unset
        int holdMs;
        StoreStatus expected;
        double minSeconds, maxSeconds;
    };
    const Row rows[] = {
        {nullptr, 10000, StoreStatus::kLockFailed, 4.8, 9.0},  // the default: 5 s
        {"300", 10000, StoreStatus::kLockFailed, 0.28, 4.0},
        {nullptr, 1000, StoreStatus::kOk, 0.8, 4.5},  // a holder that lets go in time is waited for
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.wait ? r.wait : "unset");
        // The setting is changed before the holder starts and before Change, after the fixture's
        // store already exists, so the rows rely on it being read when the update runs.
        if (r.wait) setenv(kLockWaitEnv, r.wait, 1);
        else unsetenv(kLockWaitEnv);
        // The holder lives for one iteration. Its destructor runs at the end of the loop body, so
        // each row starts with no other process holding the lock.
        LockHolder holder(lock, r.holdMs);
        ASSERT_TRUE(holder.held());
        const auto start = std::chrono::steady_clock::now();
        const StoreStatus s = Change(&detail);
        // Measured on the steady clock, so wall-clock adjustments cannot change the elapsed time.
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(s, r.expected) << detail;
        EXPECT_GE(took, r.minSeconds);
        EXPECT_LE(took, r.maxSeconds);
        if (s == StoreStatus::kLockFailed) {
            // A lock failure maps to kErrImageLock, and its message must name the lock file's
            // path, not just the image's.
            Failure f = StoreFailure(s, detail, image);
            EXPECT_EQ(f.code, kErrImageLock);
            EXPECT_NE(f.message.find(lock), std::string::npos) << f.message;
        }
    }
    // Unset so later tests see the default wait.
    unsetenv(kLockWaitEnv);
}

// Only plain decimal milliseconds from 0 to 600000 are taken as given, and 0 is a real zero wait.
// Unset, empty, too large, negative, a unit suffix, a leading space or a number too large for the
// range all give the 5000 ms default.
TEST(LockWait, SettingIsMillisecondsWithinBoundsElseTheDefault) {
    struct Row {
        const char* value;
        long expected;
    };
    const Row rows[] = {
        {nullptr, 5000}, {"", 5000}, {"0", 0}, {"250", 250}, {"600000", 600000},
        {"600001", 5000}, {"-1", 5000}, {"5s", 5000}, {" 100", 5000}, {"99999999999", 5000},
    };
    for (const Row& r : rows) {
        if (r.value) setenv(kLockWaitEnv, r.value, 1);
        else unsetenv(kLockWaitEnv);
        EXPECT_EQ(LockWaitMilliseconds(), r.expected) << (r.value ? r.value : "unset");
    }
    unsetenv(kLockWaitEnv);
}

}  // namespace
}  // namespace vcard
