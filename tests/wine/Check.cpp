/*
 * Counts passed and failed checks and prints each failure with its file's base name, its line, the
 * current test's name and a shared context string. Context objects grow that string when they are
 * built and restore it when they are destroyed, so they nest as scopes.
 */
#include "Check.h"

#include <cstdarg>
#include <cstdio>

namespace wt {
namespace {

int passed = 0;
int failed = 0;
const char* currentTest = "";
std::string context;

}  // namespace

void Check(bool ok, const char* file, int line, const char* format, ...) {
    if (ok) {
        ++passed;
        return;
    }
    ++failed;
    const char* base = file;
    // Keeps only what follows the last slash or backslash, so "tests/wine/Check.cpp" prints as
    // "Check.cpp".
    for (const char* p = file; *p; ++p) {
        if (*p == '/' || *p == '\\') base = p + 1;
    }
    std::printf("%s:%d: Test failed: [%s]%s%s ", base, line, currentTest, context.empty() ? "" : " ",
                context.c_str());
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::printf("\n");
    std::fflush(stdout);
}

void SetCurrentTest(const char* name) { currentTest = name; }

// Each Context saves the outer text and appends its own after " / ", so "b" inside "a" reads "a /
// b"; vsnprintf cuts each piece to 255 bytes.
Context::Context(const char* format, ...) : previous_(context) {
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    context = previous_.empty() ? text : previous_ + " / " + text;
}

Context::~Context() { context = previous_; }

int Passed() { return passed; }
int Failed() { return failed; }

std::string Escape(const std::string& bytes, std::size_t limit) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size() && i < limit; ++i) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        // Backslash is escaped too, so a literal "\x41" in the bytes can't be mistaken for an
        // escaped byte.
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    if (bytes.size() > limit) out += "...(" + std::to_string(bytes.size()) + " bytes)";
    return out;
}

}  // namespace wt
