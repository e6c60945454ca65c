/*
 * Reads the [samples] section of a Quorvex.ini text into the five sample settings, and cuts the
 * directory out of a GBK path. ParseSampleSettings starts from DefaultSampleSettings, walks the
 * text line by line, and tracks whether the current section is [samples]. It matches each key
 * against the kKeys table, whose member pointers let one loop set both the value and its source. A
 * value replaces its default only when it passes the length and byte checks.
 */
#include "SampleSettings.h"

#include <cstring>

#include "Gbk.h"

namespace {

// Member pointers let the one loop in ParseSampleSettings write both the value and its source for
// any key.
struct Key {
    const char* name;
    std::string SampleSettings::*value;
    SettingSource SampleSettingSources::*source;
};

// Names are lower case because SameWord lowers only the text from the file.
const Key kKeys[] = {
    {"pin", &SampleSettings::pin, &SampleSettingSources::pin},
    {"user_pin", &SampleSettings::userPin, &SampleSettingSources::userPin},
    {"admin_pin", &SampleSettings::adminPin, &SampleSettingSources::adminPin},
    {"old_master_key", &SampleSettings::oldMasterKey, &SampleSettingSources::oldMasterKey},
    {"new_master_key", &SampleSettings::newMasterKey, &SampleSettingSources::newMasterKey},
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Only ASCII letters change; GBK bytes at 0x80 and above pass through untouched.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Lengths are compared first. For example, ("PIN", 3, "pin") matches, while ("pins", 4, "pin")
// does not.
bool SameWord(const char* a, std::size_t length, const char* word) {
    if (std::strlen(word) != length) return false;
    for (std::size_t i = 0; i < length; ++i) {
        if (Lower(a[i]) != word[i]) return false;
    }
    return true;
}

// Moves both ends inward past spaces and tabs; an empty or all-blank range ends up empty.
void Trim(const char*& begin, const char*& end) {
    while (begin < end && IsBlank(*begin)) ++begin;
    while (end > begin && IsBlank(end[-1])) --end;
}

}  // namespace

SampleSettings DefaultSampleSettings() {
    return {"123456", "1234", "12345678", "00112233445566778899AABBCCDDEEFF", "FFEEDDCCBBAA99887766554433221100"};
}

SampleSettings ParseSampleSettings(const char* text, std::size_t length, SampleSettingSources* sources) {
    // Each accepted value overwrites its default; every key that is not accepted keeps its
    // default.
    SampleSettings settings = DefaultSampleSettings();
    SampleSettingSources seen;
    // The first occurrence decides a key even when it is refused. For example, a first "pin" with
    // a control byte followed by "pin=1" keeps the default.
    bool decided[sizeof kKeys / sizeof kKeys[0]] = {};
    // A null text counts as empty and its length is ignored.
    const char* p = text ? text : "";
    const char* const end = text ? text + length : p;
    if (end - p >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0) p += 3;  // a UTF-8 byte-order mark
    bool inSamples = false;
    while (p < end) {
        const char* lineEnd = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        if (!lineEnd) lineEnd = end;
        const char* b = p;
        const char* e = lineEnd;
        // p advances before any continue below, so every path moves on to the next line.
        p = lineEnd < end ? lineEnd + 1 : end;
        if (e > b && e[-1] == '\r') --e;
        Trim(b, e);
        // Only a ';' or '#' at the start of the trimmed line marks a comment; one inside a value
        // is kept.
        if (b == e || *b == ';' || *b == '#') continue;
        // Any '[' line closes the current section. A line with no ']' leaves no section in force,
        // and text after ']' is ignored, so "[ Samples ]" matches.
        if (*b == '[') {
            const char* close = static_cast<const char*>(std::memchr(b, ']', static_cast<std::size_t>(e - b)));
            inSamples = false;
            if (close) {
                const char* nb = b + 1;
                const char* ne = close;
                Trim(nb, ne);
                inSamples = SameWord(nb, static_cast<std::size_t>(ne - nb), "samples");
            }
            continue;
        }
        if (!inSamples) continue;
        const char* eq = static_cast<const char*>(std::memchr(b, '=', static_cast<std::size_t>(e - b)));
        // The line splits at its first '=', so a value may itself contain '='.
        if (!eq) continue;
        const char* kb = b;
        const char* ke = eq;
        const char* vb = eq + 1;
        const char* ve = e;
        Trim(kb, ke);
        Trim(vb, ve);
        for (std::size_t k = 0; k < sizeof kKeys / sizeof kKeys[0]; ++k) {
            if (decided[k] || !SameWord(kb, static_cast<std::size_t>(ke - kb), kKeys[k].name)) continue;
            decided[k] = true;
            // An empty value is accepted as File: "pin=" gives an empty PIN field.
            const std::size_t n = static_cast<std::size_t>(ve - vb);
            SettingSource source = SettingSource::File;
            // A 64-byte value is taken; a 65-byte value is refused.
            if (n > kMaxSettingLength) {
                source = SettingSource::RefusedLength;
            } else {
                for (const char* c = vb; c < ve; ++c) {
                    // Any control byte refuses the value, tabs inside it included; bytes from 0x80
                    // up are allowed.
                    if (static_cast<unsigned char>(*c) < 0x20 || *c == 0x7F) source = SettingSource::RefusedByte;
                }
            }
            if (source == SettingSource::File) (settings.*kKeys[k].value).assign(vb, n);
            seen.*kKeys[k].source = source;
        }
    }
    if (sources) *sources = seen;
    return settings;
}

// Scans left to right and remembers the position just after the last separator. "C:\dir\a.exe"
// gives "C:\dir\", and "a.exe" gives "". A lead byte in the last position is read as a single
// byte.
std::string DirectoryOfPath(const std::string& path) {
    std::size_t cut = 0;
    for (std::size_t i = 0; i < path.size();) {
        const unsigned char c = static_cast<unsigned char>(path[i]);
        if (gbk::IsLeadByte(c) && i + 1 < path.size()) {
            i += 2;  // a double-byte character: its trail byte is never a separator
            continue;
        }
        if (c == '\\' || c == '/') cut = i + 1;
        ++i;
    }
    return path.substr(0, cut);
}
