#include "ByteString.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>

#ifdef __MINGW32__
// The C99 formatter of MinGW-w64: msvcrt's own vsnprintf does not measure with a null buffer.
#define QVX_VSNPRINTF __mingw_vsnprintf
#else
#define QVX_VSNPRINTF std::vsnprintf
#endif

// std::string reports a request beyond max_size() as length_error; to the handlers both mean
// the same thing: no memory for the text.
template <class F>
static void Grow(F&& f) {
    try {
        f();
    } catch (const std::length_error&) {
        throw std::bad_alloc();
    }
}

CByteString::CByteString(const char* text) {
    if (text) Grow([&] { m_bytes.assign(text); });
}

void CByteString::Empty() { m_bytes.clear(); }

std::size_t CByteString::GetLength() const { return m_bytes.size(); }

bool CByteString::IsEmpty() const { return m_bytes.empty(); }

const char* CByteString::GetString() const { return m_bytes.c_str(); }

char* CByteString::GetBuffer(std::size_t minLength) {
    if (minLength > m_bytes.size()) Grow([&] { m_bytes.resize(minLength, '\0'); });
    // std::string keeps a NUL at data()[size()], so the caller may write minLength + 1 bytes
    // as long as the last one is the NUL.
    return &m_bytes[0];
}

void CByteString::ReleaseBuffer() { m_bytes.resize(std::strlen(m_bytes.c_str())); }

void CByteString::Assign(const char* bytes, std::size_t length) {
    Grow([&] { m_bytes.assign(bytes, length); });
}

void CByteString::Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    try {
        FormatV(format, args);
    } catch (...) {
        va_end(args);
        throw;
    }
    va_end(args);
}

void CByteString::FormatV(const char* format, va_list args) {
    // First pass measures, second pass writes: the text takes whatever length it needs.
    va_list measure;
    va_copy(measure, args);
    const int needed = QVX_VSNPRINTF(nullptr, 0, format, measure);
    va_end(measure);
    if (needed < 0) throw std::bad_alloc();  // a text longer than INT_MAX bytes
    std::string text;
    Grow([&] { text.resize(static_cast<std::size_t>(needed)); });
    va_list write;
    va_copy(write, args);
    QVX_VSNPRINTF(&text[0], text.size() + 1, format, write);
    va_end(write);
    m_bytes.swap(text);
}
