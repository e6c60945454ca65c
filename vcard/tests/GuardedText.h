// A text argument that ends exactly where readable memory ends: `size` bytes, no NUL, followed
// by a page that may not be read. Reading one byte past the text faults at once.
#ifndef QUORVEX_VCARD_TESTS_GUARDEDTEXT_H
#define QUORVEX_VCARD_TESTS_GUARDEDTEXT_H

#include <cstddef>

namespace vcard::test {

class GuardedText {
public:
    GuardedText(size_t size, char fill);
    ~GuardedText();
    GuardedText(const GuardedText&) = delete;
    GuardedText& operator=(const GuardedText&) = delete;
    const char* get() const { return text_; }
private:
    char* base_ = nullptr;
    size_t mapped_ = 0;
    const char* text_ = nullptr;
};

}  // namespace vcard::test

#endif
