/*
 * Keeps process-wide pass and fail counts, the current test name and a context note, and prints
 * one line per failing check: file basename, line, test name and context, then the caller's
 * message. Context objects nest like a stack: each saves the text it replaces and restores it when
 * destroyed, so they must end in reverse order of creation, as scoped locals do.
 */
#include "Check.h"

#include <windows.h>

#include <cstdarg>
#include <cstdio>

namespace wt {
namespace {

int passed = 0;
int failed = 0;
const char* currentTest = "";
std::string context;

void Report(const char* what, const char* file, int line, const char* format, va_list args) {
    const char* base = file;
    // Keeps what follows the last separator of either kind, so "C:\src/a.cpp" gives "a.cpp".
    for (const char* p = file; *p; ++p) {
        if (*p == '/' || *p == '\\') base = p + 1;
    }
    // The space before the context is printed only when there is a context.
    std::printf("%s:%d: %s: [%s]%s%s ", base, line, what, currentTest, context.empty() ? "" : " ", context.c_str());
    std::vprintf(format, args);
    std::printf("\n");
    std::fflush(stdout);
}

}  // namespace

void Check(bool ok, const char* file, int line, const char* format, ...) {
    if (ok) {
        ++passed;
        return;
    }
    ++failed;
    va_list args;
    va_start(args, format);
    Report("Test failed", file, line, format, args);
    va_end(args);
}

void SetCurrentTest(const char* name) { currentTest = name; }

Context::Context(const char* format, ...) : previous_(context) {
    // Notes longer than 255 characters are cut off by vsnprintf.
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // Nested notes are joined, so "row 3" inside "sheet 1" shows as "sheet 1 / row 3".
    context = previous_.empty() ? text : previous_ + " / " + text;
}

Context::~Context() { context = previous_; }

int Passed() { return passed; }
int Failed() { return failed; }

std::string Narrow(const std::wstring& text) {
    // The first call, with no buffer, only measures the UTF-8 length; empty input or a failed
    // conversion gives an empty string.
    int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &out[0], n, nullptr, nullptr);
    return out;
}

std::string Escape(const std::string& bytes, std::size_t limit) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size() && i < limit; ++i) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        // A backslash is escaped too, so "a\b" becomes "a\x5cb" and escapes stay unambiguous.
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    // With the default limit of 120 and 200 input bytes, only the first 120 are shown, followed by
    // "...(200 bytes)".
    if (bytes.size() > limit) out += "...(" + std::to_string(bytes.size()) + " bytes)";
    return out;
}

}  // namespace wt
