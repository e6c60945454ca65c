// A fresh temporary folder per test, removed with everything in it afterwards, and the small
// file helpers the native suites use around it.
#ifndef QUORVEX_TESTS_SUPPORT_TEMPFOLDER_H
#define QUORVEX_TESTS_SUPPORT_TEMPFOLDER_H

#include <string>

namespace testsupport {

class TempFolder {
public:
    // Under $TMPDIR (or /tmp); throws std::runtime_error when no folder can be made.
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// The file's bytes; empty if it can't be read.
std::string ReadFileBytes(const std::string& path);
// Replaces the file's content with `bytes`, owner-only (mode 0600); false when it could not be written.
bool WriteFileBytes(const std::string& path, const std::string& bytes);
bool FileExists(const std::string& path);

}  // namespace testsupport

#endif
