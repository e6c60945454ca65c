#include "Gbk.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(GbkCompletePrefix, CutsNeverSplitACharacter) {
    struct Row {
        const char* text;  // GBK bytes
        std::size_t length;
        std::size_t expected;
    };
    static const Row rows[] = {
        {"", 0, 0},
        {"abc", 3, 3},
        {"签名", 4, 4},    // two whole characters
        {"签名", 3, 2},    // the cut leaves the lead byte of 名 alone: dropped
        {"签名", 1, 0},
        {"a签", 2, 1},
        {"a签b", 4, 4},
        {"PIN错误", 6, 5},  // cut after the lead byte of 误
        {"\x80" "a", 2, 2},  // 0x80 is a single byte in code page 936
        {"\xff" "a", 2, 2},  // so is 0xFF
        {"\x81", 1, 0},      // the lowest lead byte
        {"\xfe", 1, 0},      // the highest lead byte
        {"\x81" "a", 2, 2},  // a lead byte takes the next byte with it, whatever it is
        // A trail byte in the ASCII range (0x40-0x7E) is still a trail byte, never a lead.
        {"\x81\x5c\x81", 3, 2},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(r.expected, gbk::CompletePrefix(r.text, r.length)) << "text \"" << r.text << "\" length " << r.length;
    }
}

// A bounded read of capacity 17 keeps at most 16 bytes; for every cut of a mixed text the
// kept part is whole characters.
TEST(GbkCompletePrefix, EveryCutOfAMixedText) {
    const std::string text = "A1签名证书b2加密x";
    std::vector<bool> boundary(text.size() + 1, false);
    for (std::size_t i = 0; i <= text.size();) {
        boundary[i] = true;
        if (i == text.size()) break;
        i += gbk::IsLeadByte(static_cast<unsigned char>(text[i])) ? 2 : 1;
    }
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
        const std::size_t got = gbk::CompletePrefix(text.data(), cut);
        EXPECT_TRUE(boundary[got]) << "cut " << cut;
        EXPECT_TRUE(got == cut || got + 1 == cut) << "cut " << cut;
        EXPECT_EQ(boundary[cut] ? cut : cut - 1, got) << "cut " << cut;
    }
}

// The card's message cut: the whole text when it fits, else whole characters within the limit.
TEST(GbkPrefixWithin, WholeTextOrWholeCharactersWithinTheLimit) {
    struct Row {
        const char* text;  // GBK bytes
        std::size_t limit;
        std::size_t expected;
    };
    static const Row rows[] = {
        {"ab错", 3, 2},      // the cut would split 错
        {"ab错", 4, 4},
        {"ab错", 9, 4},
        {"ab\x81", 3, 3},    // a lone lead byte that ends the text is a character of its own
        {"ab\x81", 2, 2},
        {"", 0, 0},
    };
    for (const Row& r : rows) {
        const std::string text = r.text;
        EXPECT_EQ(r.expected, gbk::PrefixWithin(text.data(), text.size(), r.limit)) << "text \"" << r.text << "\" limit " << r.limit;
    }
}
