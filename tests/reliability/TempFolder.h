// A fresh temporary folder per test, removed with everything in it afterwards.
#ifndef QUORVEX_TESTS_RELIABILITY_TEMPFOLDER_H
#define QUORVEX_TESTS_RELIABILITY_TEMPFOLDER_H

#include "base/Bytes.h"

#include <string>

namespace rel {

class TempFolder {
public:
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
bool FileExists(const std::string& path);
bool WriteFileBytes(const std::string& path, const std::string& bytes);

}  // namespace rel

#endif
