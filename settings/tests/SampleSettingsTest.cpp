/*
 * Checks the sample settings parser and the path helper. The cases cover defaults when the file or
 * a key is absent, all five keys read from a `[samples]` section, the rules for each line, values
 * refused for length or control bytes, a megabyte-long value, and the directory part of paths that
 * hold double-byte characters. `Parse` wraps the pointer-and-length entry point so that each case
 * can pass a `std::string`, which keeps embedded NULs. The optional sources record shows where
 * each value came from: the default, the file, or a refusal.
 */
#include "SampleSettings.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// `sources` is left null in the cases that check only the values.
SampleSettings Parse(const std::string& text, SampleSettingSources* sources = nullptr) {
    return ParseSampleSettings(text.data(), text.size(), sources);
}

}  // namespace

TEST(SampleSettings, DefaultsWithoutAFileOrKeys) {
    const SampleSettings d = DefaultSampleSettings();
    EXPECT_EQ("123456", d.pin);
    EXPECT_EQ("1234", d.userPin);
    EXPECT_EQ("12345678", d.adminPin);
    EXPECT_EQ("00112233445566778899AABBCCDDEEFF", d.oldMasterKey);
    EXPECT_EQ("FFEEDDCCBBAA99887766554433221100", d.newMasterKey);

    // The five texts are empty input, blank lines, a comment, a key under another section, and a
    // key before any section header. Each must leave pin at its default and report `Default` as
    // the source.
    for (const char* text : {"", "\n\n", "; only a comment\n", "[other]\npin=999999\n", "pin=999999\n"}) {
        SampleSettingSources sources;
        const SampleSettings s = Parse(text, &sources);
        EXPECT_EQ(d.pin, s.pin) << text;
        EXPECT_EQ(d.newMasterKey, s.newMasterKey) << text;
        EXPECT_EQ(SettingSource::Default, sources.pin) << text;
    }
    // A null pointer with zero length is accepted and gives the defaults.
    EXPECT_EQ("123456", ParseSampleSettings(nullptr, 0).pin);
}

TEST(SampleSettings, EveryKeyFromTheFile) {
    SampleSettingSources sources;
    // The lines end in CRLF, so the expected values show that the carriage return is not kept in a
    // value.
    const SampleSettings s = Parse(
        "[samples]\r\n"
        "pin=654321\r\n"
        "user_pin=4321\r\n"
        "admin_pin=87654321\r\n"
        "old_master_key=0123456789ABCDEF0123456789ABCDEF\r\n"
        "new_master_key=FEDCBA9876543210FEDCBA9876543210\r\n",
        &sources);
    EXPECT_EQ("654321", s.pin);
    EXPECT_EQ("4321", s.userPin);
    EXPECT_EQ("87654321", s.adminPin);
    EXPECT_EQ("0123456789ABCDEF0123456789ABCDEF", s.oldMasterKey);
    EXPECT_EQ("FEDCBA9876543210FEDCBA9876543210", s.newMasterKey);
    EXPECT_EQ(SettingSource::File, sources.pin);
    EXPECT_EQ(SettingSource::File, sources.userPin);
    EXPECT_EQ(SettingSource::File, sources.adminPin);
    EXPECT_EQ(SettingSource::File, sources.oldMasterKey);
    EXPECT_EQ(SettingSource::File, sources.newMasterKey);
}

TEST(SampleSettings, LineRules) {
    struct Row {
        const char* name;
        const char* text;
        const char* pin;
    };
    // Each row holds a name printed on failure, the input, and the pin it must give; "123456"
    // means the default was kept. The rows show that section and key names are matched without
    // regard to case or surrounding blanks, and that a repeated `[samples]` section does not reset
    // first-occurrence matching.
    static const Row rows[] = {
        {"one key, others default", "[samples]\npin=111111", "111111"},
        {"blanks around everything", "  [ Samples ]  \n\t PIN \t=\t 222222 \t\n", "222222"},
        {"first occurrence counts", "[samples]\npin=333333\npin=444444\n", "333333"},
        {"first occurrence counts across sections", "[samples]\npin=333333\n[samples]\npin=444444\n", "333333"},
        {"comments skipped", "[samples]\n;pin=555555\n#pin=555555\npin=666666\n", "666666"},
        {"keys outside [samples] ignored", "[x]\npin=1\n[samples]\npin=777777\n", "777777"},
        {"leaving the section", "[samples]\n[x]\npin=1\n", "123456"},
        {"a line without = ignored", "[samples]\npin\npin=888888\n", "888888"},
        {"the value keeps its own = signs", "[samples]\npin=a=b\n", "a=b"},
        {"an empty value is a value", "[samples]\npin=\n", ""},
        {"byte-order mark", "\xEF\xBB\xBF[samples]\npin=999999\n", "999999"},
        {"unclosed section header", "[samples\npin=1\n", "123456"},
        {"other keys do not match by prefix", "[samples]\npins=1\npin_=2\n", "123456"},
        {"GBK bytes pass unchanged", "[samples]\npin=口令\n", "口令"},
    };
    // Only pin is checked; the other keys follow the same rules.
    for (const Row& r : rows) {
        EXPECT_EQ(std::string(r.pin), Parse(r.text).pin) << r.name;
    }
}

TEST(SampleSettings, UnacceptableValuesKeepTheDefault) {
    // A value of exactly `kMaxSettingLength` characters is accepted, while `user_pin` gets one
    // character more and is refused with `RefusedLength`.
    const std::string longest(kMaxSettingLength, '7');
    SampleSettingSources sources;
    SampleSettings s = Parse("[samples]\npin=" + longest + "\nuser_pin=" + longest + "8\n", &sources);
    EXPECT_EQ(longest, s.pin);
    EXPECT_EQ(SettingSource::File, sources.pin);
    EXPECT_EQ("1234", s.userPin);
    EXPECT_EQ(SettingSource::RefusedLength, sources.userPin);

    // A control character (here a NUL and an escape) would not survive as a field text.
    static const char kControl[] = "[samples]\nadmin_pin=1234\0" "5678\nold_master_key=\x1b[0m\n";
    // `sizeof - 1` drops the literal's terminator but keeps the embedded NUL; building the string
    // from the `char*` alone would stop at that NUL.
    s = Parse(std::string(kControl, sizeof kControl - 1), &sources);
    EXPECT_EQ("12345678", s.adminPin);
    EXPECT_EQ(SettingSource::RefusedByte, sources.adminPin);
    EXPECT_EQ("00112233445566778899AABBCCDDEEFF", s.oldMasterKey);
    EXPECT_EQ(SettingSource::RefusedByte, sources.oldMasterKey);

    // A refused first occurrence is still the first: a later line does not replace it.
    s = Parse("[samples]\npin=" + longest + "8\npin=121212\n", &sources);
    // The refused first pin still counts as the first occurrence, so the later "121212" is ignored
    // and the default stays.
    EXPECT_EQ("123456", s.pin);
}

TEST(SampleSettings, HugeInputIsParsedWithinItsBounds) {
    // The pin value is 1<<20 = 1,048,576 characters, far past the limit. `user_pin` on the next
    // line must still be read, so parsing resumes at the next line after a refusal.
    std::string text = "[samples]\npin=" + std::string(1 << 20, 'x') + "\nuser_pin=5555\n";
    SampleSettingSources sources;
    const SampleSettings s = Parse(text, &sources);
    EXPECT_EQ("123456", s.pin);
    EXPECT_EQ(SettingSource::RefusedLength, sources.pin);
    EXPECT_EQ("5555", s.userPin);
}

TEST(SampleSettings, DirectoryOfAGbkPath) {
    struct Row {
        std::string path;
        std::string directory;
    };
    // Both backslash and slash end the directory, and a path with no separator gives an empty
    // directory. In the last GBK row the trail byte sits just before the file name, so the
    // directory ends at the backslash before it.
    const Row rows[] = {
        {"C:\\Tools\\Quorvex.exe", "C:\\Tools\\"},
        {"C:/Tools/Quorvex.exe", "C:/Tools/"},
        {"Quorvex.exe", ""},
        {"", ""},
        // 0x95 0x5C is one double-byte character whose trail byte is the code of '\\'.
        {"C:\\\x95\x5C\\Quorvex.exe", "C:\\\x95\x5C\\"},
        {"C:\\dir\\\x95\x5C" "Quorvex.exe", "C:\\dir\\"},
        {"C:\\工具\\Quorvex.exe", "C:\\工具\\"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(r.directory, DirectoryOfPath(r.path)) << r.path;
    }
}
