// The file seam on POSIX systems: open/write/fsync/rename, and flock on a lock file.
#include "store/FileSystem.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vcard {
namespace {

std::string ErrnoText(const char* what, int err) { return std::string(what) + ": errno " + std::to_string(err); }

class PosixLock : public FileLock {
public:
    explicit PosixLock(int fd) : fd_(fd) {}
    ~PosixLock() override { close(fd_); }  // closing releases the flock
private:
    int fd_;
};

class PosixFileSystem : public FileSystem {
public:
    ReadStatus ReadAll(const std::string& path, size_t limit, Bytes* out, std::string* error) override {
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ENOENT) return ReadStatus::kNotFound;
            *error = ErrnoText("open", errno);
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

    bool WriteFlushed(const std::string& path, const Bytes& data, std::string* error) override {
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) {
            *error = ErrnoText("create", errno);
            return false;
        }
        fchmod(fd, 0600);  // a stale temp file of another mode
        size_t done = 0;
        while (done < data.size()) {
            ssize_t n = write(fd, data.data() + done, data.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                *error = ErrnoText("write", errno);
                close(fd);
                return false;
            }
            done += size_t(n);
        }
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
        // Make the rename itself durable.
        std::string dir = to.find('/') == std::string::npos ? "." : to.substr(0, to.rfind('/') + 1);
        int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd >= 0) {
            fsync(dfd);
            close(dfd);
        }
        return true;
    }

    void Remove(const std::string& path) override { unlink(path.c_str()); }

    std::unique_ptr<FileLock> LockExclusive(const std::string& path, std::string* error) override {
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) {
            *error = ErrnoText("open lock", errno);
            return nullptr;
        }
        while (flock(fd, LOCK_EX) != 0) {
            if (errno == EINTR) continue;
            *error = ErrnoText("flock", errno);
            close(fd);
            return nullptr;
        }
        return std::make_unique<PosixLock>(fd);
    }
};

}  // namespace

FileSystem& SystemFileSystem() {
    static PosixFileSystem fs;
    return fs;
}

}  // namespace vcard
