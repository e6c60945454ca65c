// The spy's settings: the real library, the trace path and whether secrets are masked. They come
// from the environment (QVX_SPY_DRIVER, QVX_SPY_TRACE, QVX_SPY_SECRETS) and, for programs
// started from a shortcut or as a service, from qvx-spy.ini beside the spy; the environment wins.
#ifndef QUORVEX_SPY_SETTINGS_H
#define QUORVEX_SPY_SETTINGS_H

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace qvxspy {

enum class Secrets { kMasked, kClear };

struct Setting {
    std::string value;
    std::string from;  // "environment", "qvx-spy.ini" or "default"
};

struct Settings {
    Setting driver;   // the real library: absolute, or relative to the spy's folder
    Setting trace;    // the trace path pattern (%p process id, %t start time)
    Secrets secrets = Secrets::kMasked;
    std::string secretsFrom = "default";
    std::vector<std::string> warnings;  // a bad line of the ini file, an unknown secrets value
};

// The keys of the [spy] section of qvx-spy.ini ("driver", "trace", "secrets"), lower case.
// Lines are `key = value`; `;` and `#` start a comment line; other sections are ignored.
// Anything else is a warning naming its line.
std::map<std::string, std::string> ParseIni(const std::string& text, std::vector<std::string>* warnings);

// `env` returns the variable's value, or false when it is not set (an empty value counts as
// not set). `ini` holds the ini file's [spy] keys. `defaultTrace` is used when neither names one.
Settings ResolveSettings(const std::function<bool(const char*, std::string*)>& env,
                         const std::map<std::string, std::string>& ini, const std::string& defaultTrace);

// The trace path: "%p" is the process id, "%t" the start time (YYYYMMDD-HHMMSS), "%%" a "%".
std::string ExpandTracePath(const std::string& pattern, unsigned long pid, const std::string& startTime);

// `path` relative to `folder` unless it is absolute (a drive, a UNC path or a leading slash).
std::string ResolveBeside(const std::string& folder, const std::string& path);

}  // namespace qvxspy

#endif
