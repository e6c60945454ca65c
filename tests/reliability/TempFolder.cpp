/*
 * TempFolder makes a folder with a unique name under TMPDIR, or /tmp when that is unset or empty,
 * and on destruction unlinks the entries directly inside it and removes the folder. The free
 * functions read or write a whole file in binary, or test whether a path exists.
 */
#include "TempFolder.h"

#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace rel {

TempFolder::TempFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/qvx-rel-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so the template's own buffer is passed and then kept
    // as the path.
    if (!mkdtemp(&templ[0])) throw std::runtime_error("no temporary folder");
    path_ = templ;
}

TempFolder::~TempFolder() {
    if (DIR* d = opendir(path_.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            // Only direct entries are unlinked; rmdir succeeds only if that leaves the folder
            // empty.
            if (name != "." && name != "..") unlink(File(name).c_str());
        }
        closedir(d);
    }
    rmdir(path_.c_str());
}

std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool WriteFileBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    // The flush result is false if the file would not open or any byte failed to be written.
    return static_cast<bool>(out.flush());
}

bool FileExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

}  // namespace rel
