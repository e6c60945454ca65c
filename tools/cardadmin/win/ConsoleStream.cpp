#include "ConsoleStream.h"

namespace cardadmin {

size_t WholeUtf8Prefix(const std::string& bytes) {
    const size_t n = bytes.size();
    // A character is at most 4 bytes: look back at most 3 for the lead byte of the last one.
    for (size_t back = 1; back <= 3 && back <= n; ++back) {
        const unsigned char c = static_cast<unsigned char>(bytes[n - back]);
        if ((c & 0xC0) == 0x80) continue;  // a continuation byte
        const size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        return need > back ? n - back : n;
    }
    return n;
}

bool ConsoleBuf::Flush(bool all) {
    const size_t whole = all ? m_pending.size() : WholeUtf8Prefix(m_pending);
    if (whole == 0) return true;
    const int chars = MultiByteToWideChar(CP_UTF8, 0, m_pending.data(), static_cast<int>(whole), nullptr, 0);
    std::wstring wide(static_cast<size_t>(chars > 0 ? chars : 0), L'\0');
    if (chars > 0) MultiByteToWideChar(CP_UTF8, 0, m_pending.data(), static_cast<int>(whole), &wide[0], chars);
    m_pending.erase(0, whole);
    DWORD written = 0;
    for (size_t done = 0; done < wide.size(); done += written) {
        if (!WriteConsoleW(m_console, wide.data() + done, static_cast<DWORD>(wide.size() - done), &written, nullptr) ||
            written == 0)
            return false;
    }
    return true;
}

ConsoleBuf::int_type ConsoleBuf::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) return sync() == 0 ? traits_type::not_eof(c) : c;
    const char ch = traits_type::to_char_type(c);
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
}

std::streamsize ConsoleBuf::xsputn(const char* s, std::streamsize n) {
    m_pending.append(s, static_cast<size_t>(n));
    // Written line by line, so a prompt or a message shows before qvx-card waits or ends.
    if (m_pending.find('\n') != std::string::npos && !Flush(false)) return 0;
    return n;
}

int ConsoleBuf::sync() { return Flush(false) ? 0 : -1; }

ConsoleStream::ConsoleStream(DWORD which, std::ostream& fallback) : m_fallback(fallback) {
    HANDLE handle = GetStdHandle(which);
    DWORD mode = 0;
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode)) return;
    m_buf = std::make_unique<ConsoleBuf>(handle);
    m_stream = std::make_unique<std::ostream>(m_buf.get());
    m_stream->setf(std::ios::unitbuf);  // a prompt shows before qvx-card waits for its answer
}

}  // namespace cardadmin
