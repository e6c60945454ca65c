/*
 * Maps the text's pages plus one extra page, makes the extra page inaccessible and puts the text
 * flush against it. A failed mmap records a test failure and leaves the text null.
 */
#include "GuardedText.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace vcard::test {

GuardedText::GuardedText(size_t size, char fill) {
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    // Size 10 with 4096-byte pages: readable is 4096, and the text starts at offset 4086.
    const size_t readable = (size + page - 1) / page * page;
    mapped_ = readable + page;
    void* p = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        ADD_FAILURE() << "mmap of " << mapped_ << " bytes failed";
        mapped_ = 0;
        return;
    }
    base_ = static_cast<char*>(p);
    if (mprotect(base_ + readable, page, PROT_NONE) != 0) ADD_FAILURE() << "mprotect failed";
    char* text = base_ + readable - size;
    std::memset(text, fill, size);
    text_ = text;
}

GuardedText::~GuardedText() {
    if (base_) munmap(base_, mapped_);
}

}  // namespace vcard::test
