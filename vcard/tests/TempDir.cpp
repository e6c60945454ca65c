/*
 * Gives each test a uniquely named folder under the system temporary directory, made by mkdtemp
 * and removed with all its contents on destruction. Reads and writes whole files as raw bytes, and
 * every file written is left owner-only.
 */
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace vcard::test {

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vcard-test-XXXXXX").string();
    // mkdtemp replaces the X's in `tmpl` itself, so `tmpl` then holds the real folder name. A
    // failure is reported as a non-fatal test failure.
    char* p = mkdtemp(&tmpl[0]);
    EXPECT_NE(p, nullptr);
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing.
    std::filesystem::remove_all(path_, ec);
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteText(const std::string& path, const std::string& text) {
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
    }
    // Owner-only like the card's own images, whatever the umask: the card refuses an image
    // others may write.
    std::error_code ec;
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, ec);
}

}  // namespace vcard::test
