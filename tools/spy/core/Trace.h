// The lines of a trace (JSON Lines, docs/trace-format.md): the first line describes the process,
// the spy and the real library; then one object per call. Built here, without Windows, so that
// every field is tested natively; the spy fills the records and writes each line whole.
#ifndef QUORVEX_SPY_TRACE_H
#define QUORVEX_SPY_TRACE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Settings.h"

namespace qvxspy {

enum : int32_t {
    // Every call, when the real library could not be loaded; the message names the path tried.
    kCodeNoRealLibrary = 9101,
    // The real library does not export this entry point.
    kCodeNotExported = 9102,
};

constexpr char kTraceFormat[] = "qvx-spy-trace/1";

struct ArgRecord {
    enum class Kind { kCode, kText, kNull };
    Kind kind = Kind::kText;
    const char* name = "";
    bool secret = false;
    int32_t code = 0;
    std::string bytes;       // a text argument's bytes up to its NUL (or `limit`)
    bool terminated = true;  // false: no NUL within the read limit, `bytes` holds the limit
};

struct CallRecord {
    uint64_t seq = 0;
    unsigned long pid = 0, tid = 0;
    int64_t startUs = 0, endUs = 0;  // microseconds since 1970-01-01 UTC
    int64_t durationUs = 0;          // from a monotonic clock
    const char* entry = "";
    std::vector<ArgRecord> args;
    int32_t code = 0;
    bool bySpy = false;              // the spy answered (no real library, entry not exported)
    // What the real library left in the guarded message buffer of `capacity` bytes.
    size_t capacity = 0;
    std::string message;             // bytes up to the first NUL, or the whole buffer
    bool terminated = true;
    size_t overrun = 0, underrun = 0;
};

struct Header {
    std::string spyVersion;
    std::string bitness;             // "x86" or "x64"
    unsigned long pid = 0;
    std::string startTime;           // ISO 8601, local time with its offset
    std::string executable;          // the process's program, GBK as Windows gives it
    std::string tracePath;
    Settings settings;
    std::string realPath;            // the real library, as it was loaded (or tried)
    bool loaded = false;
    std::string loadError;           // why it could not be loaded
    uint64_t realSize = 0;
    std::string realSha256;
    std::string fileVersion, productVersion;  // the version resource, "" without one
};

// One line each, '\n' included. Secret arguments are written by length alone unless `secrets`
// is kClear; a secret's value inside the message is then masked too.
std::string HeaderLine(const Header& h);
std::string CallLine(const CallRecord& c, Secrets secrets);

// `text` with every occurrence of each secret (4 bytes or longer) replaced by "****".
std::string MaskSecrets(const std::string& text, const std::vector<std::string>& secrets, bool* masked);

}  // namespace qvxspy

#endif
