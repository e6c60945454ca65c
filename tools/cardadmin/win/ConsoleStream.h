// qvx-card's output on a Windows console. qvx-card writes UTF-8 (its paths come from the wide
// command line); the C runtime would hand those bytes to the console in its own code page and a
// path outside ASCII would show garbled. When a standard handle is a console, its stream here
// turns whole UTF-8 characters into UTF-16 and writes them with WriteConsoleW; a file or a pipe
// gets the bytes as they are.
#pragma once

#include <windows.h>

#include <memory>
#include <ostream>
#include <streambuf>
#include <string>

namespace cardadmin {

class ConsoleBuf : public std::streambuf {
public:
    explicit ConsoleBuf(HANDLE console) : m_console(console) {}
    ~ConsoleBuf() override { Flush(true); }
    ConsoleBuf(const ConsoleBuf&) = delete;
    ConsoleBuf& operator=(const ConsoleBuf&) = delete;

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int sync() override;

private:
    // Writes what is buffered up to the last whole UTF-8 character (all of it when `all`).
    bool Flush(bool all);

    HANDLE m_console;
    std::string m_pending;
};

// The stream for standard handle `which` (STD_OUTPUT_HANDLE, STD_ERROR_HANDLE): through a
// ConsoleBuf when it is a console, otherwise `fallback` (std::cout, std::cerr) itself.
class ConsoleStream {
public:
    ConsoleStream(DWORD which, std::ostream& fallback);
    std::ostream& get() { return m_stream ? *m_stream : m_fallback; }

private:
    std::ostream& m_fallback;
    std::unique_ptr<ConsoleBuf> m_buf;
    std::unique_ptr<std::ostream> m_stream;
};

// The length of the longest prefix of `bytes` that ends on a whole UTF-8 character (a trailing
// lead byte with too few continuation bytes is kept for the next write).
size_t WholeUtf8Prefix(const std::string& bytes);

}  // namespace cardadmin
