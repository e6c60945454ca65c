// The file seam on POSIX systems: open/write/fsync/rename, and flock on a lock file. The image
// folder may be shared with other users, so nothing here follows a planted symlink or writes
// into a file someone else made: a stale temporary is removed and the new one created
// exclusively, owner-only; an image that is not the user's own, or that others may write, is
// refused (its tries and PINs would be theirs to set).
#include "store/PosixFileSystem.h"

#include "store/LockWait.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace vcard {
namespace {

// Words a failing call with its errno number, e.g. ("open", 13) gives "open: errno 13".
std::string ErrnoText(const char* what, int err) { return std::string(what) + ": errno " + std::to_string(err); }

// Keeps the permission, setuid, setgid and sticky bits as four octal digits, so st_mode 0100664 is
// shown as "0664".
std::string ModeText(mode_t mode) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04o", unsigned(mode & 07777));
    return buf;
}

// Owns the lock file's descriptor; the exclusive flock is held for exactly as long as this object
// lives.
class PosixLock : public FileLock {
public:
    explicit PosixLock(int fd) : fd_(fd) {}
    ~PosixLock() override { close(fd_); }  // closing releases the flock
private:
    int fd_;
};

// The real POSIX seam; syncFolder_ is used only by Replace, to flush the folder after a rename.
class PosixFileSystem : public FileSystem {
public:
    explicit PosixFileSystem(int (*syncFolder)(int)) : syncFolder_(syncFolder) {}

    // Reads in 64 KiB chunks and stops once more than limit bytes are gathered, so a result longer
    // than limit tells the caller the file is too big.
    ReadStatus ReadAll(const std::string& path, size_t limit, Bytes* out, std::string* error) override {
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            // A missing file is reported as kNotFound, apart from real errors, and leaves error
            // untouched.
            if (errno == ENOENT) return ReadStatus::kNotFound;
            *error = ErrnoText("open", errno);
            return ReadStatus::kError;
        }
        struct stat st;
        if (fstat(fd, &st) != 0) {
            *error = ErrnoText("fstat", errno);
            close(fd);
            return ReadStatus::kError;
        }
        // Checked on the open descriptor, so the file actually read must be this user's and not
        // group or other writable; a symlink is followed and its target checked, and mode 0664 is
        // refused.
        if (st.st_uid != geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH))) {
            *error = "refused: the file has owner uid " + std::to_string(st.st_uid) + " and mode " +
                     ModeText(st.st_mode) + "; it must belong to this user (uid " + std::to_string(geteuid()) +
                     ") and be writable by its owner alone";
            close(fd);
            return ReadStatus::kError;
        }
        Bytes data;
        uint8_t buf[65536];
        for (;;) {
            ssize_t n = read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                *error = ErrnoText("read", errno);
                close(fd);
                Wipe(data);
                Wipe(buf, sizeof buf);
                return ReadStatus::kError;
            }
            if (n == 0) break;
            AppendWiping(&data, buf, size_t(n));
            if (data.size() > limit) break;
        }
        Wipe(buf, sizeof buf);  // the image's private parts
        close(fd);
        *out = std::move(data);
        return ReadStatus::kOk;
    }

    // Writes a temporary path in this order: remove, create exclusively, verify, chmod, write,
    // fsync, close; Replace then moves the result onto the image.
    bool WriteFlushed(const std::string& path, const Bytes& data, std::string* error) override {
        // A stale temporary (ours from a crash, or planted) is never reused.
        if (unlink(path.c_str()) != 0 && errno != ENOENT) {
            *error = ErrnoText("remove stale temporary", errno);
            return false;
        }
        // O_EXCL with O_NOFOLLOW makes open fail if anything, a symlink included, reappears at
        // path after the unlink, instead of writing through it.
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            *error = ErrnoText("create", errno);
            return false;
        }
        struct stat st;
        if (fstat(fd, &st) != 0 || st.st_uid != geteuid() || !S_ISREG(st.st_mode)) {
            *error = "create: the new temporary file is not this user's own regular file";
            close(fd);
            return false;
        }
        if (fchmod(fd, 0600) != 0) {  // the umask can only take bits away; make it exactly 0600
            *error = ErrnoText("fchmod", errno);
            close(fd);
            return false;
        }
        size_t done = 0;
        while (done < data.size()) {
            ssize_t n = write(fd, data.data() + done, data.size() - done);
            if (n < 0 && errno == EINTR) continue;
            // A write of zero bytes counts as failure so the loop cannot spin forever.
            if (n <= 0) {
                *error = ErrnoText("write", errno);
                close(fd);
                return false;
            }
            done += size_t(n);
        }
        // The data must reach the disk before the rename makes this file the image; otherwise a
        // crash could leave an image without its contents.
        if (fsync(fd) != 0) {
            *error = ErrnoText("fsync", errno);
            close(fd);
            return false;
        }
        if (close(fd) != 0) {
            *error = ErrnoText("close", errno);
            return false;
        }
        return true;
    }

    bool Replace(const std::string& from, const std::string& to, std::string* error) override {
        if (rename(from.c_str(), to.c_str()) != 0) {
            *error = ErrnoText("rename", errno);
            return false;
        }
        // The rename itself is durable only once the folder is flushed.
        std::string dir = to.find('/') == std::string::npos ? "." : to.substr(0, to.rfind('/') + 1);
        int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd < 0) {
            *error = ErrnoText("open folder to flush", errno);
            return false;
        }
        if (syncFolder_(dfd) != 0) {
            *error = ErrnoText("fsync folder", errno);
            close(dfd);
            return false;
        }
        close(dfd);
        return true;
    }

    // Failures are ignored; removal here is best effort.
    void Remove(const std::string& path) override { unlink(path.c_str()); }

    std::unique_ptr<FileLock> LockExclusive(const std::string& path, std::string* error) override {
        // The lock file is kept between calls, so it is opened or created but never exclusively;
        // O_NOFOLLOW refuses a symlink in its place.
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            *error = ErrnoText("open lock", errno);
            return nullptr;
        }
        const long waitMs = LockWaitMilliseconds();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        // Polls flock every 20 ms until the deadline; a wait of 0 fails after one try, a wait of
        // 5000 after about 250.
        while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EINTR) continue;
            if (errno != EWOULDBLOCK) {
                *error = ErrnoText("flock", errno);
                close(fd);
                return nullptr;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                *error = LockTimeoutText(path, waitMs);
                close(fd);
                return nullptr;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return std::make_unique<PosixLock>(fd);
    }

private:
    int (*syncFolder_)(int);
};

}  // namespace

std::unique_ptr<FileSystem> MakePosixFileSystem(int (*syncFolder)(int fd)) {
    return std::make_unique<PosixFileSystem>(syncFolder);
}

FileSystem& SystemFileSystem() {
    // The process-wide seam, flushing folders with fsync; built on first use.
    static PosixFileSystem fs(&fsync);
    return fs;
}

}  // namespace vcard
