/*
 * Reads the spy's ini text into a map holding only the recognised keys of its [spy] section, with
 * a warning for each line it cannot use. ResolveSettings then chooses each setting from the
 * environment, that map or a default, and records which source gave it. ExpandTracePath fills in
 * the trace path pattern, and ResolveBeside places a relative path in the spy's folder. The
 * functions share no state: ParseIni's map is passed to ResolveSettings by the caller.
 */
#include "Settings.h"

#include <cctype>

namespace qvxspy {
namespace {

std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

std::string Lower(std::string s) {
    // The cast to unsigned char matters because std::tolower on a negative char, such as a GBK
    // lead byte, is undefined.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// In [spy], any key not in this list draws an "unknown key" warning and is dropped.
const char* const kKeys[] = {"driver", "trace", "secrets"};

}  // namespace

std::map<std::string, std::string> ParseIni(const std::string& text, std::vector<std::string>* warnings) {
    std::map<std::string, std::string> out;
    std::string section;
    size_t pos = 0;
    int lineNo = 0;
    // A UTF-8 byte order mark, as Notepad writes it, is not part of the first line.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) pos = 3;
    while (pos < text.size()) {
        // Lines are split on '\n' only; Trim removes the '\r' of a CRLF ending. A final "\n" ends
        // the loop without yielding an extra empty line.
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = Trim(text.substr(pos, end - pos));
        pos = end + 1;
        ++lineNo;
        // A comment must begin the line, so in "trace = a.log ; old" the "; old" stays part of the
        // value.
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line[0] == '[') {
            if (line.back() != ']') {
                warnings->push_back("qvx-spy.ini:" + std::to_string(lineNo) + ": a section header without ']'");
                // Clearing the section makes the following key lines count as outside [spy], so
                // they are skipped until the next good header.
                section.clear();
                continue;
            }
            // The section name is trimmed and lowered, so "[ SPY ]" selects "spy".
            section = Lower(Trim(line.substr(1, line.size() - 2)));
            continue;
        }
        // Lines in other sections, and lines before any header, are skipped without a warning.
        if (section != "spy") continue;
        // Only the first '=' splits the line, so "trace = C:\a=b.log" gives the value
        // "C:\a=b.log".
        size_t eq = line.find('=');
        if (eq == std::string::npos) {
            warnings->push_back("qvx-spy.ini:" + std::to_string(lineNo) + ": not a 'key = value' line");
            continue;
        }
        std::string key = Lower(Trim(line.substr(0, eq)));
        bool known = false;
        for (const char* k : kKeys) known |= key == k;
        if (!known) {
            warnings->push_back("qvx-spy.ini:" + std::to_string(lineNo) + ": unknown key '" + key + "'");
            continue;
        }
        // If a key appears twice, the later line wins.
        out[key] = Trim(line.substr(eq + 1));
    }
    return out;
}

Settings ResolveSettings(const std::function<bool(const char*, std::string*)>& env,
                         const std::map<std::string, std::string>& ini, const std::string& defaultTrace) {
    Settings s;
    // Both an empty environment value and an empty ini value count as unset, so "QVX_SPY_TRACE="
    // still falls through to the ini file or the default.
    auto pick = [&](const char* var, const char* key, Setting* out) {
        std::string v;
        if (env(var, &v) && !v.empty()) {
            *out = {v, "environment"};
            return true;
        }
        auto it = ini.find(key);
        if (it != ini.end() && !it->second.empty()) {
            *out = {it->second, "qvx-spy.ini"};
            return true;
        }
        return false;
    };
    if (!pick("QVX_SPY_DRIVER", "driver", &s.driver)) s.driver = {"SSCardDriver.real.dll", "default"};
    if (!pick("QVX_SPY_TRACE", "trace", &s.trace)) s.trace = {defaultTrace, "default"};
    Setting secrets;
    // If neither source names secrets, secretsFrom stays "default". Otherwise "Clear" in any case
    // turns masking off, while a value such as "yes" gives a warning and keeps masking on.
    if (pick("QVX_SPY_SECRETS", "secrets", &secrets)) {
        s.secretsFrom = secrets.from;
        const std::string v = Lower(secrets.value);
        if (v == "clear") {
            s.secrets = Secrets::kClear;
        } else if (v != "masked") {
            // Anything but the one word that turns masking off keeps the secrets masked.
            s.warnings.push_back("secrets = \"" + secrets.value + "\" (from " + secrets.from +
                                 ") is neither 'masked' nor 'clear': secrets stay masked");
        }
    }
    return s;
}

// "trace-%p.jsonl" with pid 42 becomes "trace-42.jsonl". An unknown "%x", or a lone '%' at the
// end, is copied as it is.
std::string ExpandTracePath(const std::string& pattern, unsigned long pid, const std::string& startTime) {
    std::string out;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '%' && i + 1 < pattern.size()) {
            char c = pattern[i + 1];
            if (c == 'p') {
                out += std::to_string(pid);
                ++i;
                continue;
            }
            if (c == 't') {
                out += startTime;
                ++i;
                continue;
            }
            if (c == '%') {
                out += '%';
                ++i;
                continue;
            }
        }
        out += pattern[i];
    }
    return out;
}

std::string ResolveBeside(const std::string& folder, const std::string& path) {
    // Any path whose second character is ':' counts as absolute, as does one that starts with a
    // slash or backslash (this covers UNC paths). An empty folder leaves the path unchanged.
    const bool absolute = (path.size() >= 2 && path[1] == ':') || (!path.empty() && (path[0] == '\\' || path[0] == '/'));
    if (absolute || folder.empty()) return path;
    const char last = folder.back();
    // "C:\spy" and "real.dll" give "C:\spy\real.dll", while "C:\spy\" gets no second separator.
    return folder + (last == '\\' || last == '/' ? "" : "\\") + path;
}

}  // namespace qvxspy
