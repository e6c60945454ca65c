// The card image under faults: processes killed in the middle of updates, two processes
// updating one image, and writes that fail. The image must always load as the old or the new
// card, no update may be lost, and a failed write must leave the image as it was.
#include "CardRig.h"
#include "Spawn.h"
#include "TempFolder.h"

#include "api/Codes.h"
#include "card/Factory.h"
#include "card/Secrets.h"
#include "store/ImageFormat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <random>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#if !defined(REL_CARD_WORKER) || !defined(REL_CARD_ADMIN)
#error "REL_CARD_WORKER and REL_CARD_ADMIN name the worker program and qvx-card"
#endif

namespace rel {

using testsupport::FileExists;
using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;
using testsupport::TempFolder;

namespace {

using vcard::Card;

// The image as a card; fails the test if it isn't a sound image.
::testing::AssertionResult LoadImage(const std::string& image, Card* card) {
    const std::string bytes = ReadFileBytes(image);
    const vcard::ImageStatus s = vcard::DecodeImage(vcard::Bytes(bytes.begin(), bytes.end()), card);
    if (s != vcard::ImageStatus::kOk)
        return ::testing::AssertionFailure() << "image of " << bytes.size() << " bytes is damaged (status "
                                             << int(s) << ")";
    return ::testing::AssertionSuccess();
}

bool UserPinIs(const Card& card, int app, const std::string& pin) {
    return vcard::SecretMatches(card.apps[app - 1].userPin.secret, pin);
}

// A started worker whose stdout comes back through a pipe.
struct Worker {
    pid_t pid = -1;
    int out = -1;

    Worker(const std::string& image, int app, int from, int count, int wrongAdmin = 0) {
        int fds[2];
        if (pipe(fds) != 0) return;
        const std::string a = std::to_string(app), f = std::to_string(from), c = std::to_string(count),
                          w = std::to_string(wrongAdmin);
        pid = fork();
        if (pid == 0) {
            dup2(fds[1], 1);
            close(fds[0]);
            close(fds[1]);
            execl(REL_CARD_WORKER, REL_CARD_WORKER, image.c_str(), a.c_str(), f.c_str(), c.c_str(), w.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        out = fds[0];
    }
    ~Worker() {
        if (out >= 0) close(out);
    }
    // Blocks until the worker has written its first line (or ended); that line is kept.
    void WaitForFirstLine() {
        char c;
        ssize_t n;
        while ((n = read(out, &c, 1)) == 1 || (n < 0 && errno == EINTR)) {
            if (n != 1) continue;
            head.push_back(c);
            if (c == '\n') return;
        }
    }
    std::string head;
    // Everything the worker wrote until it ended.
    std::string Drain() {
        std::string text = head;
        char buf[4096];
        ssize_t n;
        while ((n = read(out, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
            if (n > 0) text.append(buf, size_t(n));
        return text;
    }
    int Wait() {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        return status;
    }
};

// The last complete line of the worker's reports: the index its last finished change reached.
int LastReported(const std::string& text, int otherwise) {
    const size_t end = text.rfind('\n');
    if (end == std::string::npos) return otherwise;
    const size_t start = text.rfind('\n', end - 1);
    return std::atoi(text.substr(start == std::string::npos ? 0 : start + 1, end).c_str());
}

class CardFaultTest : public ::testing::Test {
protected:
    TempFolder dir;
    std::string image = dir.File("card.qvc");

    void SetUp() override {
        std::string detail;
        ASSERT_EQ(CardRig(image).store().Reset(&detail), vcard::StoreStatus::kOk) << detail;
    }
};

TEST_F(CardFaultTest, KilledInTheMiddleOfUpdatesTheImageIsOldOrNew) {
    const int kKills = 250;
    CardRig rig(image);
    ASSERT_EQ(rig.ChangePin(1, vcard::kFactoryUserPin, ChainPin(1, 0)).code, 0);
    // The kills are spread over about four changes' time (at least 15 ms), so that they strike
    // running updates on a fast machine and on a loaded one alike.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(rig.ChangePin(1, ChainPin(1, 0), ChainPin(1, 1)).code, 0);
    ASSERT_EQ(rig.ChangePin(1, ChainPin(1, 1), ChainPin(1, 0)).code, 0);
    const int changeUs = int(std::chrono::duration_cast<std::chrono::microseconds>(
                                 std::chrono::steady_clock::now() - start).count() / 2);

    std::mt19937 random(20261216);  // fixed, so a failure can be replayed
    std::uniform_int_distribution<int> delayUs(0, std::max(15000, 4 * changeUs));
    int index = 0, landedAfterWrite = 0, tempLeft = 0;
    for (int kill = 0; kill < kKills; ++kill) {
        Worker w(image, 1, index, 1000000);
        ASSERT_GT(w.pid, 0);
        w.WaitForFirstLine();
        std::this_thread::sleep_for(std::chrono::microseconds(delayUs(random)));
        ::kill(w.pid, SIGKILL);
        const std::string reports = w.Drain();
        const int status = w.Wait();
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "kill " << kill << ": the worker ended by itself (status " << status << ")";
        const int reported = LastReported(reports, index);

        Card card;
        ASSERT_TRUE(LoadImage(image, &card)) << "kill " << kill << " after change " << reported;
        // Old: the last change it reported; new: the change it was making when it was killed.
        if (UserPinIs(card, 1, ChainPin(1, reported))) {
            index = reported;
        } else {
            ASSERT_TRUE(UserPinIs(card, 1, ChainPin(1, reported + 1)))
                << "kill " << kill << ": the PIN is neither change " << reported << " nor the next";
            index = reported + 1;
            ++landedAfterWrite;
        }
        EXPECT_EQ(card.apps[0].userPin.triesLeft, card.apps[0].userPin.maxTries) << "kill " << kill;
        if (FileExists(image + ".tmp")) ++tempLeft;
    }
    // The card still works from where the last kill left it.
    EXPECT_EQ(rig.ChangePin(1, ChainPin(1, index), ChainPin(1, index + 1)).code, 0);
    std::printf("[ figures  ] %d kills, %d changes done in all (one change took %d us); %d kills left a temporary "
                "file, %d struck after the image was replaced but before the change was reported\n",
                kKills, index, changeUs, tempLeft, landedAfterWrite);
    RecordProperty("kills", kKills);
    RecordProperty("changes", index);
    // The kills must have struck running updates, not only start-up.
    EXPECT_GT(index, kKills / 2);
}

// qvx-card killed while it resets the card or unlocks an application: the image is the card
// before the command or after it, never anything else.
TEST_F(CardFaultTest, AdminToolKilledDuringItsCommandLeavesTheOldOrTheNewCard) {
    const int kKillsPerCommand = 60;
    const std::string out = dir.File("tool.out"), err = dir.File("tool.err"), in = dir.File("tool.in");
    ASSERT_TRUE(WriteFileBytes(in, std::string(vcard::kFactoryAdminPin) + "\n"));  // what unlock asks for
    auto runFor = [&](const char* command, const char* arg, int delayUs) {
        std::vector<std::string> argv = {REL_CARD_ADMIN, "--image", image, command};
        if (arg) argv.push_back(arg);
        const auto start = std::chrono::steady_clock::now();
        const pid_t pid = Start(argv, out, err, in);
        int status = 0;
        if (delayUs >= 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
            ::kill(pid, SIGKILL);
        }
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        if (delayUs < 0) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadFileBytes(err);
        }
        return int(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count());
    };
    // How long each command takes when it runs to its end: the kills are spread over that time.
    const int resetUs = runFor("reset", "--factory", -1), unlockUs = runFor("unlock", "1", -1);
    std::mt19937 random(1216);
    std::string pin = vcard::kFactoryUserPin;
    int resetOld = 0, resetNew = 0, unlockOld = 0, unlockNew = 0;
    for (int k = 0; k < kKillsPerCommand; ++k) {
        SCOPED_TRACE("kill " + std::to_string(k));
        {
            CardRig rig(image);
            const std::string changed = ChainPin(1, k);
            ASSERT_EQ(rig.ChangePin(1, pin, changed).code, 0);
            pin = changed;
        }
        runFor("reset", "--factory", std::uniform_int_distribution<int>(0, resetUs)(random));
        Card card;
        ASSERT_TRUE(LoadImage(image, &card));
        if (UserPinIs(card, 1, pin)) {
            ++resetOld;
        } else {
            ASSERT_TRUE(UserPinIs(card, 1, vcard::kFactoryUserPin) && card.pendingIsFactoryKey)
                << "the card is neither the changed one nor a factory card";
            pin = vcard::kFactoryUserPin;
            ++resetNew;
        }

        {
            CardRig rig(image);
            ASSERT_EQ(rig.VerifyPin(2, vcard::kFactoryUserPin).code, 0);  // full tries, then two wrong
            ASSERT_NE(rig.VerifyPin(2, "wrong-pin").code, 0);
            ASSERT_NE(rig.VerifyPin(2, "wrong-pin").code, 0);
        }
        runFor("unlock", "2", std::uniform_int_distribution<int>(0, unlockUs)(random));
        ASSERT_TRUE(LoadImage(image, &card));
        const vcard::PinState& user2 = card.apps[1].userPin;
        if (user2.triesLeft == user2.maxTries - 2) {
            ++unlockOld;
        } else {
            ASSERT_EQ(user2.triesLeft, user2.maxTries) << "neither the old nor the unlocked try count";
            ++unlockNew;
        }
        EXPECT_TRUE(UserPinIs(card, 2, vcard::kFactoryUserPin));
    }
    std::printf("[ figures  ] qvx-card reset (%d us) killed %d times: %d old card, %d factory card; unlock (%d us) "
                "killed %d times: %d old, %d unlocked\n",
                resetUs, kKillsPerCommand, resetOld, resetNew, unlockUs, kKillsPerCommand, unlockOld, unlockNew);
}

TEST_F(CardFaultTest, TwoProcessesUpdatingOneImageLoseNothing) {
    const int kChanges = 100;
    const int kWrongAdmin = 2;  // each worker, on application 1's administrator PIN
    CardRig rig(image);
    ASSERT_EQ(rig.ChangePin(1, vcard::kFactoryUserPin, ChainPin(1, 0)).code, 0);
    ASSERT_EQ(rig.ChangePin(2, vcard::kFactoryUserPin, ChainPin(2, 0)).code, 0);

    Worker a(image, 1, 0, kChanges, kWrongAdmin);
    Worker b(image, 2, 0, kChanges, kWrongAdmin);
    ASSERT_GT(a.pid, 0);
    ASSERT_GT(b.pid, 0);
    const std::string reportsA = a.Drain(), reportsB = b.Drain();
    const int statusA = a.Wait(), statusB = b.Wait();
    EXPECT_TRUE(WIFEXITED(statusA) && WEXITSTATUS(statusA) == 0) << "worker of application 1: " << statusA;
    EXPECT_TRUE(WIFEXITED(statusB) && WEXITSTATUS(statusB) == 0) << "worker of application 2: " << statusB;
    EXPECT_EQ(LastReported(reportsA, -1), kChanges);
    EXPECT_EQ(LastReported(reportsB, -1), kChanges);

    Card card;
    ASSERT_TRUE(LoadImage(image, &card));
    EXPECT_TRUE(UserPinIs(card, 1, ChainPin(1, kChanges)));
    EXPECT_TRUE(UserPinIs(card, 2, ChainPin(2, kChanges)));
    // Both workers' wrong administrator PINs were counted on the one counter.
    EXPECT_EQ(card.apps[0].adminPin.triesLeft, card.apps[0].adminPin.maxTries - 2 * kWrongAdmin);
    EXPECT_EQ(card.apps[1].adminPin.triesLeft, card.apps[1].adminPin.maxTries);
}

// The system's files, with writes or renames made to fail on demand.
class FailingFs : public vcard::FileSystem {
public:
    enum class Fail { kNothing, kWrite, kReplace };
    Fail fail = Fail::kNothing;

    vcard::ReadStatus ReadAll(const std::string& path, size_t limit, vcard::Bytes* out, std::string* error) override {
        return sys_.ReadAll(path, limit, out, error);
    }
    bool WriteFlushed(const std::string& path, const vcard::Bytes& data, std::string* error) override {
        if (fail == Fail::kWrite) {
            // Half the data reaches the disk, as when it fills up.
            sys_.WriteFlushed(path, vcard::Bytes(data.begin(), data.begin() + data.size() / 2), error);
            *error = "write: no space left on device";
            return false;
        }
        return sys_.WriteFlushed(path, data, error);
    }
    bool Replace(const std::string& from, const std::string& to, std::string* error) override {
        if (fail == Fail::kReplace) {
            *error = "rename: read-only file system";
            return false;
        }
        return sys_.Replace(from, to, error);
    }
    void Remove(const std::string& path) override { sys_.Remove(path); }
    std::unique_ptr<vcard::FileLock> LockExclusive(const std::string& path, std::string* error) override {
        return sys_.LockExclusive(path, error);
    }

private:
    vcard::FileSystem& sys_ = vcard::SystemFileSystem();
};

struct WriteCase {
    const char* name;
    std::function<void(CardRig&)> before;  // with working files
    std::function<Outcome(CardRig&)> call;  // with failing ones
    std::function<bool(CardRig&)> oldStateWorks;
};

const std::string kNewPin = "Nw-7431";

std::vector<WriteCase> WriteCases() {
    const std::string user = vcard::kFactoryUserPin, admin = vcard::kFactoryAdminPin;
    auto nothing = [](CardRig&) {};
    auto oldUserPin = [user](CardRig& r) { return r.VerifyPin(1, user).code == 0; };
    return {
        {"verify PIN", nothing, [user](CardRig& r) { return r.VerifyPin(1, user); }, oldUserPin},
        {"verify a wrong PIN", nothing, [](CardRig& r) { return r.VerifyPin(1, "wrong-pin"); }, oldUserPin},
        {"change PIN", nothing, [user](CardRig& r) { return r.ChangePin(1, user, kNewPin); }, oldUserPin},
        {"reset PIN", [user](CardRig& r) { r.ChangePin(2, user, kNewPin); },
         [admin](CardRig& r) { return r.ReloadPin(2, admin); },
         [](CardRig& r) { return r.VerifyPin(2, kNewPin).code == 0; }},
        {"write step one", nothing, [admin](CardRig& r) { return r.WriteStep1(admin, kNewPin); },
         // The factory's pending key is still to be handed out: step two can't run yet.
         [](CardRig& r) {
             vcard::Card c;
             std::string detail;
             return r.store().Read(&c, &detail) == vcard::StoreStatus::kOk && c.pendingIsFactoryKey &&
                    !c.hasStepOneUserPin;
         }},
    };
}

TEST_F(CardFaultTest, AFailedWriteFailsTheCallAndLeavesTheImage) {
    for (FailingFs::Fail mode : {FailingFs::Fail::kWrite, FailingFs::Fail::kReplace}) {
        for (const WriteCase& c : WriteCases()) {
            SCOPED_TRACE(std::string(c.name) + (mode == FailingFs::Fail::kWrite ? ", write fails" : ", rename fails"));
            std::string detail;
            ASSERT_EQ(CardRig(image).store().Reset(&detail), vcard::StoreStatus::kOk);
            CardRig good(image);
            c.before(good);
            const std::string before = ReadFileBytes(image);

            FailingFs fs;
            fs.fail = mode;
            CardRig failing(image, fs);
            const Outcome o = c.call(failing);
            EXPECT_EQ(o.code, vcard::kErrImageWrite) << o.message;
            EXPECT_NE(o.message.find("无法写入卡片映像文件，卡片内容未改变"), std::string::npos) << o.message;
            EXPECT_NE(o.message.find(mode == FailingFs::Fail::kWrite ? "no space left" : "read-only"),
                      std::string::npos)
                << o.message;
            EXPECT_NE(o.message.find(image), std::string::npos) << o.message;
            EXPECT_TRUE(ReadFileBytes(image) == before) << "the image changed";
            EXPECT_FALSE(FileExists(image + ".tmp")) << "the temporary file was left";
            CardRig after(image);
            EXPECT_TRUE(c.oldStateWorks(after));
        }
    }
}

// A PIN that a failed write could not record must not count as verified afterwards: otherwise
// a card whose image can't be written would let anyone guess the PIN without losing a try.
TEST_F(CardFaultTest, APinCheckThatCouldNotBeWrittenVerifiesNothing) {
    FailingFs fs;
    CardRig rig(image, fs);
    fs.fail = FailingFs::Fail::kWrite;
    EXPECT_EQ(rig.VerifyPin(1, vcard::kFactoryUserPin).code, vcard::kErrImageWrite);
    fs.fail = FailingFs::Fail::kNothing;
    // No PIN is given with the call: only a PIN verified earlier could let it sign.
    const Outcome sign = rig.SignData(12, "0123456789ABCDEF", "");
    EXPECT_NE(sign.code, 0) << "signed without a verified PIN: " << sign.message;
}

// A real failing write, not through the seam: the file size limit stops the temporary file
// short (EFBIG) in a child process.
TEST_F(CardFaultTest, AWriteStoppedByTheFileSizeLimitLeavesTheImage) {
    const std::string before = ReadFileBytes(image);
    ASSERT_FALSE(before.empty());
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{before.size() / 2, before.size() / 2};
        setrlimit(RLIMIT_FSIZE, &limit);
        CardRig rig(image);
        const Outcome o = rig.ChangePin(1, vcard::kFactoryUserPin, kNewPin);
        const std::string line = std::to_string(o.code) + " " + o.message;
        ssize_t unused = write(fds[1], line.data(), line.size());
        (void)unused;
        _exit(0);
    }
    close(fds[1]);
    std::string line;
    char buf[1024];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) line.append(buf, size_t(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(line.substr(0, line.find(' ')), std::to_string(vcard::kErrImageWrite)) << line;
    EXPECT_NE(line.find("无法写入卡片映像文件"), std::string::npos) << line;
    EXPECT_TRUE(ReadFileBytes(image) == before) << "the image changed";
    CardRig rig(image);
    EXPECT_EQ(rig.VerifyPin(1, vcard::kFactoryUserPin).code, 0);

    // The same limit on qvx-card (the shell ignores SIGXFSZ, so the write fails with EFBIG).
    const std::string afterVerify = ReadFileBytes(image);
    const Captured tool = RunCaptured({"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 1; exec \"$0\" --image \"$1\" unlock 1",
                                       REL_CARD_ADMIN, image},
                                      dir.path(), std::string(vcard::kFactoryAdminPin) + "\n");
    EXPECT_TRUE(WIFEXITED(tool.status) && WEXITSTATUS(tool.status) == 1) << tool.status << " " << tool.err;
    EXPECT_NE(tool.err.find("cannot write the card image, nothing changed"), std::string::npos) << tool.err;
    EXPECT_TRUE(ReadFileBytes(image) == afterVerify) << "qvx-card changed the image";
}

}  // namespace
}  // namespace rel
