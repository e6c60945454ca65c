/*
 * Runs an entry point on a message buffer with 64 guard bytes behind its capacity, then checks the
 * message contract. Nothing may be written past the capacity and a NUL must lie inside it. A
 * failure must also carry a non-empty message that contains none of the fixture's secrets.
 */
#include "ApiFixture.h"

#include <cstring>

namespace vcard::test {

CallResult ApiTest::Call(size_t capacity, const std::function<int32_t(char*)>& call) {
    const size_t kGuard = 64;
    std::vector<char> buf(capacity + kGuard, 0);
    // Only the guard gets the fill; the capacity itself stays zeroed.
    std::memset(buf.data() + capacity, 0x5A, kGuard);
    int32_t code = call(buf.data());
    for (size_t i = capacity; i < buf.size(); ++i) {
        if (buf[i] != 0x5A) {
            ADD_FAILURE() << "byte " << i << " behind the capacity " << capacity << " was written";
            break;
        }
    }
    const char* end = static_cast<const char*>(std::memchr(buf.data(), 0, capacity));
    if (!end) {
        ADD_FAILURE() << "no NUL inside the capacity " << capacity;
        return {code, std::string()};
    }
    std::string text(static_cast<const char*>(buf.data()), end);
    if (code != kOk) {
        EXPECT_FALSE(text.empty()) << "failure " << code << " without a message";
        for (const std::string& s : secrets) EXPECT_EQ(text.find(s), std::string::npos) << "secret in: " << text;
    }
    return {code, text};
}

}  // namespace vcard::test
