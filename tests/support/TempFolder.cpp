/*
 * Makes a uniquely named folder under the system temporary directory and deletes it with all its
 * contents when the object is destroyed. The free helpers read, write and test files byte for
 * byte. Writing sets owner-only permissions only after the stream has closed.
 */
#include "TempFolder.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace testsupport {

TempFolder::TempFolder() {
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    // Falls back to /tmp when temp_directory_path reports an error; mkdtemp replaces the trailing
    // XXXXXX of templ in place, so the suffix must stay last.
    std::string templ = ((ec ? std::filesystem::path("/tmp") : base) / "qvx-test-XXXXXX").string();
    if (!mkdtemp(&templ[0])) throw std::runtime_error("no temporary folder under " + templ);
    path_ = templ;
}

TempFolder::~TempFolder() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing; a folder that cannot be removed
    // is left behind.
    std::filesystem::remove_all(path_, ec);
}

std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses keep this from parsing as a function declaration; a file that fails to
    // open yields an empty string.
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool WriteFileBytes(const std::string& path, const std::string& bytes) {
    bool written;
    {
        // The inner scope closes the stream before its permissions are changed.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
        written = static_cast<bool>(out.flush());
    }
    // Owner-only like the card's own images, whatever the umask: the card refuses an image
    // others may write.
    std::error_code ec;
    // A failure to change permissions is ignored; the result reflects only the write.
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, ec);
    return written;
}

bool FileExists(const std::string& path) {
    std::error_code ec;
    // A path that cannot be checked counts as absent instead of throwing.
    return std::filesystem::exists(path, ec);
}

}  // namespace testsupport
