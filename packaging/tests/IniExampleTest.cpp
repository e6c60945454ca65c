// The Quorvex.ini.example that the release ships, copied to Quorvex.ini as its comments say:
// the program reads every one of the five settings from it, each with its built-in default.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "SampleSettings.h"

namespace {

std::string ReadFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(IniExample, GivesEverySettingItsDefaultFromTheFile) {
    const std::string text = ReadFile(QUORVEX_INI_EXAMPLE);
    ASSERT_FALSE(text.empty()) << QUORVEX_INI_EXAMPLE;
    SampleSettingSources sources;
    const SampleSettings got = ParseSampleSettings(text.data(), text.size(), &sources);
    const SampleSettings want = DefaultSampleSettings();
    struct Row {
        const char* key;
        const std::string& got;
        const std::string& want;
        SettingSource source;
    };
    const Row rows[] = {
        {"pin", got.pin, want.pin, sources.pin},
        {"user_pin", got.userPin, want.userPin, sources.userPin},
        {"admin_pin", got.adminPin, want.adminPin, sources.adminPin},
        {"old_master_key", got.oldMasterKey, want.oldMasterKey, sources.oldMasterKey},
        {"new_master_key", got.newMasterKey, want.newMasterKey, sources.newMasterKey},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.source, SettingSource::File) << row.key << " is not set by the example";
        EXPECT_EQ(row.got, row.want) << row.key;
    }
}

}  // namespace
