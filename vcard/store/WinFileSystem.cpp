// The file seam on Windows: CreateFileW/WriteFile/FlushFileBuffers, MoveFileExW to replace, and
// LockFileEx on a lock file. The card image lives in the user's own profile folder, whose
// default ACL already keeps other users out. Paths are UTF-8 here and wide at each call.
// An antivirus, indexer or backup tool may hold the image or its temporary for a moment: a
// sharing or access failure is tried again a few times before it counts.
#include "store/FileSystem.h"

#include "store/LockWait.h"
#include "store/WinPath.h"

#include <windows.h>

namespace vcard {
namespace {

const int kTries = 10;
const DWORD kRetryMs = 50;

std::string ErrorText(const char* what, DWORD err) { return std::string(what) + ": error " + std::to_string(err); }

bool Transient(DWORD err) {
    return err == ERROR_SHARING_VIOLATION || err == ERROR_ACCESS_DENIED || err == ERROR_LOCK_VIOLATION;
}

bool Wide(const std::string& path, std::wstring* wide, std::string* error) {
    if (WidePath(path, wide)) return true;
    *error = "the path is not UTF-8";
    return false;
}

// CreateFileW, tried again while another program briefly holds the file.
HANDLE Open(const std::wstring& path, DWORD access, DWORD share, DWORD disposition, DWORD* err) {
    for (int i = 0;; ++i) {
        HANDLE h = CreateFileW(path.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) return h;
        *err = GetLastError();
        if (!Transient(*err) || i + 1 >= kTries) return INVALID_HANDLE_VALUE;
        Sleep(kRetryMs);
    }
}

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
        std::wstring wide;
        if (!Wide(path, &wide, error)) return ReadStatus::kError;
        DWORD err = 0;
        HANDLE h = Open(wide, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING, &err);
        if (h == INVALID_HANDLE_VALUE) {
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
        std::wstring wide;
        if (!Wide(path, &wide, error)) return false;
        DWORD err = 0;
        HANDLE h = Open(wide, GENERIC_WRITE, 0, CREATE_ALWAYS, &err);
        if (h == INVALID_HANDLE_VALUE) {
            *error = ErrorText("create", err);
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
        std::wstring wFrom, wTo;
        if (!Wide(from, &wFrom, error) || !Wide(to, &wTo, error)) return false;
        for (int i = 0;; ++i) {
            if (MoveFileExW(wFrom.c_str(), wTo.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
            DWORD err = GetLastError();
            if (!Transient(err) || i + 1 >= kTries) {
                *error = ErrorText("replace", err);
                return false;
            }
            Sleep(kRetryMs);
        }
    }

    void Remove(const std::string& path) override {
        std::wstring wide;
        if (WidePath(path, &wide)) DeleteFileW(wide.c_str());
    }

    std::unique_ptr<FileLock> LockExclusive(const std::string& path, std::string* error) override {
        std::wstring wide;
        if (!Wide(path, &wide, error)) return nullptr;
        DWORD err = 0;
        HANDLE h = Open(wide, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_ALWAYS, &err);
        if (h == INVALID_HANDLE_VALUE) {
            *error = ErrorText("open lock", err);
            return nullptr;
        }
        const long waitMs = LockWaitMilliseconds();
        const ULONGLONG deadline = GetTickCount64() + ULONGLONG(waitMs);
        for (;;) {
            OVERLAPPED ov = {};
            if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &ov)) break;
            err = GetLastError();
            if (err != ERROR_LOCK_VIOLATION && err != ERROR_IO_PENDING) {
                *error = ErrorText("lock", err);
                CloseHandle(h);
                return nullptr;
            }
            if (GetTickCount64() >= deadline) {
                *error = LockTimeoutText(path, waitMs);
                CloseHandle(h);
                return nullptr;
            }
            Sleep(20);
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
