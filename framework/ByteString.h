// A growable byte string: the one local string a handler uses for its whole reads and its
// result line. It takes whatever length the text needs; running out of memory throws
// std::bad_alloc, which the dialog procedure's firewall reports.
#ifndef QUORVEX_FRAMEWORK_BYTESTRING_H
#define QUORVEX_FRAMEWORK_BYTESTRING_H

#include <cstdarg>
#include <cstddef>
#include <string>

class CByteString {
public:
    CByteString() = default;
    explicit CByteString(const char* text);

    void Empty();
    std::size_t GetLength() const;
    bool IsEmpty() const;
    const char* GetString() const;  // always NUL-terminated

    // Room for at least minLength bytes plus a NUL; the caller writes into it, then calls
    // ReleaseBuffer, which sets the length to the text up to the first NUL.
    char* GetBuffer(std::size_t minLength);
    void ReleaseBuffer();

    void Assign(const char* bytes, std::size_t length);
    void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));

private:
    void FormatV(const char* format, va_list args);

    std::string m_bytes;
};

#endif
