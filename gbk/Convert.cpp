#include "Gbk.h"

#include <climits>
#include <utility>

#if defined(_WIN32)
#include <windows.h>
#else
#include <iconv.h>
#endif

namespace gbk {
namespace {

bool IsAscii(const std::string& text) {
    for (unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}

#if defined(_WIN32)
constexpr UINT kGbk = 936;
constexpr UINT kUtf8 = CP_UTF8;

// Through UTF-16: MB_ERR_INVALID_CHARS refuses a malformed source, the default-character flag
// a character the target code page has not (UTF-8 holds every one and takes no such flag).
// Without WC_NO_BEST_FIT_CHARS code page 936 would write a look-alike for some of those
// ("\u00C0" as the bytes of "\u00E0") and flag nothing.
bool Convert(const std::string& in, UINT from, UINT to, std::string* out) {
    if (in.size() > static_cast<std::size_t>(INT_MAX)) return false;
    const int n = static_cast<int>(in.size());
    const int wide = MultiByteToWideChar(from, MB_ERR_INVALID_CHARS, in.data(), n, nullptr, 0);
    if (wide <= 0) return false;
    std::wstring w(static_cast<std::size_t>(wide), L'\0');
    MultiByteToWideChar(from, MB_ERR_INVALID_CHARS, in.data(), n, &w[0], wide);
    const bool utf8 = to == CP_UTF8;
    const DWORD flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
    BOOL lossy = FALSE;
    const int bytes = WideCharToMultiByte(to, flags, w.data(), wide, nullptr, 0, nullptr, utf8 ? nullptr : &lossy);
    if (bytes <= 0 || lossy) return false;
    std::string converted(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(to, flags, w.data(), wide, &converted[0], bytes, nullptr, nullptr);
    *out = std::move(converted);
    return true;
}
#else
constexpr const char* kGbk = "GBK";
constexpr const char* kUtf8 = "UTF-8";

// iconv refuses both a malformed source (EILSEQ, EINVAL at a cut sequence) and a character
// the target has not (EILSEQ). A GBK character takes at most 3 bytes of UTF-8, a UTF-8 one
// at most 2 of GBK: three bytes a byte are room enough either way.
bool Convert(const std::string& in, const char* from, const char* to, std::string* out) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    std::string source = in;  // iconv takes a char** to its input
    char* src = &source[0];
    std::size_t left = source.size();
    std::string converted(source.size() * 3 + 4, '\0');
    char* dst = &converted[0];
    std::size_t room = converted.size();
    const std::size_t r = iconv(cd, &src, &left, &dst, &room);
    iconv_close(cd);
    if (r == static_cast<std::size_t>(-1) || left != 0) return false;
    converted.resize(converted.size() - room);
    *out = std::move(converted);
    return true;
}
#endif

}  // namespace

bool ToUtf8(const std::string& gbk, std::string* out) {
    if (IsAscii(gbk)) {
        *out = gbk;
        return true;
    }
    return Convert(gbk, kGbk, kUtf8, out);
}

bool FromUtf8(const std::string& utf8, std::string* out) {
    if (IsAscii(utf8)) {
        *out = utf8;
        return true;
    }
    return Convert(utf8, kUtf8, kGbk, out);
}

}  // namespace gbk
