// The five sample settings: the default texts of the PIN and master-key fields of both
// windows. They come from an optional Quorvex.ini beside the executable, section [samples];
// a missing file, key or acceptable value gives the built-in default. The program only reads.
#ifndef QUORVEX_SETTINGS_SAMPLESETTINGS_H
#define QUORVEX_SETTINGS_SAMPLESETTINGS_H

#include <cstddef>
#include <string>

struct SampleSettings {
    std::string pin;           // [samples] pin            default "123456"
    std::string userPin;       // [samples] user_pin       default "1234"
    std::string adminPin;      // [samples] admin_pin      default "12345678"
    std::string oldMasterKey;  // [samples] old_master_key default "0011...EEFF"
    std::string newMasterKey;  // [samples] new_master_key default "FFEE...1100"
};

// A value longer than this (in bytes) is refused: the setting keeps its default.
constexpr std::size_t kMaxSettingLength = 64;
// A settings file larger than this is not read at all: every setting keeps its default.
constexpr std::size_t kMaxSettingsFileSize = 64 * 1024;

enum class SettingSource {
    Default,        // no such key (or no file)
    File,           // taken from the file
    RefusedLength,  // the value was longer than kMaxSettingLength: default kept
    RefusedByte,    // the value held a control character: default kept
};

struct SampleSettingSources {
    SettingSource pin = SettingSource::Default;
    SettingSource userPin = SettingSource::Default;
    SettingSource adminPin = SettingSource::Default;
    SettingSource oldMasterKey = SettingSource::Default;
    SettingSource newMasterKey = SettingSource::Default;
};

SampleSettings DefaultSampleSettings();

// The settings from the text of a Quorvex.ini. Lines end in LF or CR LF; blank lines and lines
// starting with ';' or '#' are skipped; section names and keys are matched without regard to
// case; spaces and tabs around keys and values are dropped. The first occurrence of a key
// counts. Values are bytes, handed to the fields unchanged (GBK, like every text).
SampleSettings ParseSampleSettings(const char* text, std::size_t length, SampleSettingSources* sources = nullptr);

// The directory part of a GBK path, with its final separator ('\\' or '/'); empty if none.
// A trail byte of a double-byte character may be 0x5C and is never taken for a separator.
std::string DirectoryOfPath(const std::string& path);

#ifdef _WIN32
// Reads Quorvex.ini beside the running executable now (each window calls this as it opens).
SampleSettings ReadSampleSettings();
#endif

#endif
