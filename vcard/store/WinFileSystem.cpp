// The file seam on Windows: CreateFileW/WriteFile/FlushFileBuffers, MoveFileExW to replace, and
// LockFileEx on a lock file. The card image lives in the user's own profile folder, whose
// default ACL already keeps other users out; the temporary file and the lock file are made with
// a DACL of their own that lets only the user in (the temporary's goes with it onto the image),
// and a reparse point in their place is refused. Paths are UTF-8 here and wide at each call.
// An antivirus, indexer or backup tool may hold the image or its temporary for a moment: a
// sharing or access failure is tried again a few times before it counts.
#include "store/FileSystem.h"

#include "store/LockWait.h"
#include "store/WinPath.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <memory>
#include <vector>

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

// The current user's SID, from the process token.
class UserSid {
public:
    UserSid() {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return;
        DWORD size = 0;
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        buf_.resize(size);
        if (size == 0 || !GetTokenInformation(token, TokenUser, buf_.data(), size, &size)) buf_.clear();
        CloseHandle(token);
    }
    PSID get() const { return buf_.empty() ? nullptr : reinterpret_cast<const TOKEN_USER*>(buf_.data())->User.Sid; }
private:
    std::vector<BYTE> buf_;
};

const UserSid& CurrentUser() {
    static const UserSid sid;
    return sid;
}

// A security descriptor whose DACL, protected from inheritance, gives the current user full
// access and nobody else any.
class OwnerOnly {
public:
    OwnerOnly() {
        LPWSTR sid = nullptr;
        if (!CurrentUser().get() || !ConvertSidToStringSidW(CurrentUser().get(), &sid)) return;
        const std::wstring sddl = std::wstring(L"D:P(A;;FA;;;") + sid + L")";
        LocalFree(sid);
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd_, nullptr))
            sd_ = nullptr;
        attrs_.nLength = sizeof attrs_;
        attrs_.lpSecurityDescriptor = sd_;
        attrs_.bInheritHandle = FALSE;
    }
    ~OwnerOnly() { LocalFree(sd_); }
    OwnerOnly(const OwnerOnly&) = delete;
    OwnerOnly& operator=(const OwnerOnly&) = delete;
    SECURITY_ATTRIBUTES* get() { return sd_ ? &attrs_ : nullptr; }
    // Gives an open file (with WRITE_DAC) this DACL.
    bool Apply(HANDLE h) const {
        BOOL present = FALSE, defaulted = FALSE;
        PACL dacl = nullptr;
        if (!sd_ || !GetSecurityDescriptorDacl(sd_, &present, &dacl, &defaulted) || !present) return false;
        return SetSecurityInfo(h, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                               nullptr, nullptr, dacl, nullptr) == ERROR_SUCCESS;
    }
private:
    PSECURITY_DESCRIPTOR sd_ = nullptr;
    SECURITY_ATTRIBUTES attrs_{};
};

bool IsReparsePoint(HANDLE h) {
    BY_HANDLE_FILE_INFORMATION info;
    return !GetFileInformationByHandle(h, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Whether the file's DACL lets anyone in but the user and the system.
bool OpenToOthers(HANDLE h) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (GetSecurityInfo(h, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr, &sd) !=
        ERROR_SUCCESS)
        return true;
    bool others = dacl == nullptr;  // no DACL: everyone may
    for (DWORD i = 0; !others && i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace)) {
            others = true;
            break;
        }
        auto* header = static_cast<ACE_HEADER*>(ace);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
        PSID sid = &static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart;
        others = !(CurrentUser().get() && EqualSid(sid, CurrentUser().get())) && !IsWellKnownSid(sid, WinLocalSystemSid);
    }
    LocalFree(sd);
    return others;
}

// Whether the file's owner is the current user.
bool OwnedByUser(HANDLE h) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr, &sd) !=
        ERROR_SUCCESS)
        return false;
    const bool mine = owner && CurrentUser().get() && EqualSid(owner, CurrentUser().get());
    LocalFree(sd);
    return mine;
}

// CreateFileW, tried again while another program briefly holds the file. With `attrs` a file it
// creates gets that security; `flags` are added to the attributes (FILE_FLAG_OPEN_REPARSE_POINT).
HANDLE Open(const std::wstring& path, DWORD access, DWORD share, DWORD disposition, DWORD* err,
            SECURITY_ATTRIBUTES* attrs = nullptr, DWORD flags = 0, bool* existed = nullptr) {
    for (int i = 0;; ++i) {
        HANDLE h = CreateFileW(path.c_str(), access, share, attrs, disposition, FILE_ATTRIBUTE_NORMAL | flags, nullptr);
        if (h != INVALID_HANDLE_VALUE && existed) *existed = GetLastError() == ERROR_ALREADY_EXISTS;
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
        // Always a new file: whatever was planted there (with a DACL of its own, or as a reparse
        // point to elsewhere) is removed, not written through; its DACL would go with it onto the
        // image.
        if (!DeleteFileW(wide.c_str())) {
            const DWORD gone = GetLastError();
            if (gone != ERROR_FILE_NOT_FOUND && gone != ERROR_PATH_NOT_FOUND) {
                *error = ErrorText("remove the file already there", gone);
                return false;
            }
        }
        OwnerOnly security;
        if (!security.get()) {
            *error = ErrorText("owner-only security", GetLastError());
            return false;
        }
        DWORD err = 0;
        HANDLE h = Open(wide, GENERIC_WRITE, 0, CREATE_NEW, &err, security.get(), FILE_FLAG_OPEN_REPARSE_POINT);
        if (h == INVALID_HANDLE_VALUE) {
            *error = ErrorText("create", err);
            return false;
        }
        if (IsReparsePoint(h)) {
            CloseHandle(h);
            *error = "refused: a reparse point";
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
        OwnerOnly security;
        if (!security.get()) {
            *error = ErrorText("owner-only security", GetLastError());
            return nullptr;
        }
        DWORD err = 0;
        bool existed = false;
        HANDLE h = Open(wide, GENERIC_READ | GENERIC_WRITE | WRITE_DAC, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_ALWAYS,
                        &err, security.get(), FILE_FLAG_OPEN_REPARSE_POINT, &existed);
        if (h == INVALID_HANDLE_VALUE) {
            *error = ErrorText("open lock", err);
            return nullptr;
        }
        // A lock file is kept between calls (others may hold it), so it can't be made anew: one
        // already there must be a plain file of the user's own, and one that lets others in gets
        // the owner-only DACL.
        if (IsReparsePoint(h) || (existed && (!OwnedByUser(h) || (OpenToOthers(h) && !security.Apply(h))))) {
            CloseHandle(h);
            *error = "lock file refused: a reparse point, or not the user's own";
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
