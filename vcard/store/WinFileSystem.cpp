// The file seam on Windows: CreateFile/WriteFile/FlushFileBuffers, MoveFileEx to replace, and
// LockFileEx on a lock file. The card image lives in the user's own profile folder, whose
// default ACL already keeps other users out.
#include "store/FileSystem.h"

#include <windows.h>

namespace vcard {
namespace {

std::string ErrorText(const char* what, DWORD err) { return std::string(what) + ": error " + std::to_string(err); }

class WinLock : public FileLock {
public:
    explicit WinLock(HANDLE h) : h_(h) {}
    ~WinLock() override {
        OVERLAPPED ov = {};
        UnlockFileEx(h_, 0, 1, 0, &ov);
        CloseHandle(h_);
    }
private:
    HANDLE h_;
};

class WinFileSystem : public FileSystem {
public:
    ReadStatus ReadAll(const std::string& path, size_t limit, Bytes* out, std::string* error) override {
        HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            DWORD err = GetLastError();
            if (err == ERROR_FILE_NOT_FOUND) return ReadStatus::kNotFound;
            *error = ErrorText("open", err);
            return ReadStatus::kError;
        }
        Bytes data;
        uint8_t buf[65536];
        for (;;) {
            DWORD n = 0;
            if (!ReadFile(h, buf, sizeof buf, &n, nullptr)) {
                *error = ErrorText("read", GetLastError());
                CloseHandle(h);
                Wipe(data);
                Wipe(buf, sizeof buf);
                return ReadStatus::kError;
            }
            if (n == 0) break;
            AppendWiping(&data, buf, size_t(n));
            if (data.size() > limit) break;
        }
        Wipe(buf, sizeof buf);  // the image's private parts
        CloseHandle(h);
        *out = std::move(data);
        return ReadStatus::kOk;
    }

    bool WriteFlushed(const std::string& path, const Bytes& data, std::string* error) override {
        HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            *error = ErrorText("create", GetLastError());
            return false;
        }
        size_t done = 0;
        while (done < data.size()) {
            DWORD n = 0;
            DWORD chunk = DWORD(data.size() - done > 0x10000000 ? 0x10000000 : data.size() - done);
            if (!WriteFile(h, data.data() + done, chunk, &n, nullptr) || n == 0) {
                *error = ErrorText("write", GetLastError());
                CloseHandle(h);
                return false;
            }
            done += n;
        }
        if (!FlushFileBuffers(h)) {
            *error = ErrorText("flush", GetLastError());
            CloseHandle(h);
            return false;
        }
        CloseHandle(h);
        return true;
    }

    bool Replace(const std::string& from, const std::string& to, std::string* error) override {
        if (!MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            *error = ErrorText("replace", GetLastError());
            return false;
        }
        return true;
    }

    void Remove(const std::string& path) override { DeleteFileA(path.c_str()); }

    std::unique_ptr<FileLock> LockExclusive(const std::string& path, std::string* error) override {
        HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            *error = ErrorText("open lock", GetLastError());
            return nullptr;
        }
        OVERLAPPED ov = {};
        if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &ov)) {
            *error = ErrorText("lock", GetLastError());
            CloseHandle(h);
            return nullptr;
        }
        return std::make_unique<WinLock>(h);
    }
};

}  // namespace

FileSystem& SystemFileSystem() {
    static WinFileSystem fs;
    return fs;
}

}  // namespace vcard
