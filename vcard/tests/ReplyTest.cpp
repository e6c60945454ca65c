// The message buffer at its capacity: a result of capacity - 1 bytes fits, one more is an
// error, and a long message is cut between characters; nothing lands behind the capacity.
#include "api/Reply.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace vcard {
namespace {

struct Outcome {
    int32_t code;
    std::string text;
    bool guardIntact;
};

template <typename F>
Outcome WithBuffer(size_t cap, F f) {
    std::vector<char> buf(cap + 16, 0);
    std::memset(buf.data() + cap, 0x77, 16);
    Reply reply(buf.data(), cap);
    int32_t code = f(reply);
    bool intact = true;
    for (size_t i = cap; i < buf.size(); ++i) intact = intact && buf[i] == 0x77;
    return {code, std::string(buf.data(), strnlen(buf.data(), cap)), intact};
}

TEST(Reply, ResultAtTheCapacity) {
    const size_t cap = 512;
    struct Row {
        size_t length;
        int32_t code;
    };
    const Row rows[] = {{0, kOk}, {510, kOk}, {511, kOk}, {512, kErrResultTooLarge}, {5000, kErrResultTooLarge}};
    for (const Row& r : rows) {
        Outcome o = WithBuffer(cap, [&](Reply& reply) { return reply.Ok(std::string(r.length, 'R')); });
        EXPECT_EQ(o.code, r.code) << r.length;
        EXPECT_TRUE(o.guardIntact) << r.length;
        if (r.code == kOk) {
            EXPECT_EQ(o.text, std::string(r.length, 'R'));
        } else {
            EXPECT_EQ(o.text.find('R'), std::string::npos) << "no part of the result";
            EXPECT_FALSE(o.text.empty());
        }
    }
}

TEST(Reply, LongMessagesAreCutBetweenCharacters) {
    // "错" is two GBK bytes: in a 6-byte buffer, "a" + two characters fit (5 bytes), the third doesn't.
    Outcome o = WithBuffer(6, [](Reply& r) { return r.Fail(kErrInternal, "a错错错"); });
    EXPECT_EQ(o.code, kErrInternal);
    EXPECT_EQ(o.text, "a错错");
    EXPECT_TRUE(o.guardIntact);
    Outcome even = WithBuffer(5, [](Reply& r) { return r.Fail(kErrInternal, "错错错"); });
    EXPECT_EQ(even.text, "错错");
    EXPECT_EQ(GbkPrefixLength("ab错", 3), 2u);
    EXPECT_EQ(GbkPrefixLength("ab错", 4), 4u);
}

}  // namespace
}  // namespace vcard
