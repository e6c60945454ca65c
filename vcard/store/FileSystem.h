// The seam between the card store and the disk: every file operation the store needs, so that
// tests can run on temporary images and make a write or a rename fail.
#ifndef QUORVEX_VCARD_STORE_FILESYSTEM_H
#define QUORVEX_VCARD_STORE_FILESYSTEM_H

#include "base/Bytes.h"

#include <memory>
#include <string>

namespace vcard {

enum class ReadStatus { kOk, kNotFound, kError };

// Held while the lock is; dropping it unlocks.
class FileLock {
public:
    virtual ~FileLock() = default;
};

class FileSystem {
public:
    virtual ~FileSystem() = default;
    // Reads at most `limit` + 1 bytes, so a huge foreign file can't exhaust memory.
    virtual ReadStatus ReadAll(const std::string& path, size_t limit, Bytes* out, std::string* error) = 0;
    // Creates `path` afresh (whatever was there is removed first), readable and writable by its
    // owner alone, writes `data` and flushes it to the disk.
    virtual bool WriteFlushed(const std::string& path, const Bytes& data, std::string* error) = 0;
    // Puts `from` in the place of `to` in one step: afterwards `to` is either old or new.
    virtual bool Replace(const std::string& from, const std::string& to, std::string* error) = 0;
    virtual void Remove(const std::string& path) = 0;
    // Takes the exclusive lock on `path` (created if missing), waiting for another holder at most
    // the lock wait of store/LockWait.h; then fails, naming `path`.
    virtual std::unique_ptr<FileLock> LockExclusive(const std::string& path, std::string* error) = 0;
};

// The operating system's files.
FileSystem& SystemFileSystem();

}  // namespace vcard

#endif
