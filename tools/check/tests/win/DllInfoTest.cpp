// The version resource of a file as qvx-check's report and qvx-spy's trace header show it: this
// program carries one of its own (DllInfoTest.rc).
#include "DllInfo.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

namespace qvxcheck {
namespace {

std::string ThisProgram() {
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    return std::string(path, n);
}

TEST(DllInfo, TheFixedVersionsAsFourNumbers) {
    std::string file = "none", product = "none";
    ReadVersionResource(ThisProgram(), &file, &product);
    // Each half of a 32-bit word on its own, to its full 16 bits; the text "FileVersion" of
    // the resource is not what is read.
    EXPECT_EQ("1.2.65535.40000", file);
    EXPECT_EQ("7.0.0.300", product);
}

TEST(DllInfo, AFileWithoutOneLeavesBothAsTheyWere) {
    std::string file = "none", product = "none";
    ReadVersionResource(ThisProgram() + ".missing", &file, &product);
    EXPECT_EQ("none", file);
    EXPECT_EQ("none", product);
}

}  // namespace
}  // namespace qvxcheck
