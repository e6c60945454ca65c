// A fresh temporary folder per test, removed with its files afterwards.
#ifndef QUORVEX_VCARD_TESTS_TEMPDIR_H
#define QUORVEX_VCARD_TESTS_TEMPDIR_H

#include <string>

namespace vcard::test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }
private:
    std::string path_;
};

std::string ReadText(const std::string& path);
// Writes the file owner-only (mode 0600).
void WriteText(const std::string& path, const std::string& text);

}  // namespace vcard::test

#endif
