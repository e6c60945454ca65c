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

// The tracer writes a call's GBK texts as UTF-8 (and keeps the raw bytes where they are not
// GBK); qvx-check's from-trace turns that UTF-8 back into the bytes the application passed.
// ToUtf8 takes valid GBK only, FromUtf8 refuses what GBK cannot hold.
TEST(GbkConvert, EachWayTakesValidTextOnly) {
    using Convert = bool (*)(const std::string&, std::string*);
    const Convert toUtf8 = gbk::ToUtf8, fromUtf8 = gbk::FromUtf8;
    struct Row {
        const char* what;
        Convert convert;
        std::string in;
        bool ok;
        std::string out;
    };
    const Row rows[] = {
        {"empty", toUtf8, "", true, ""},
        {"ASCII", toUtf8, "PKI_SignData 1", true, "PKI_SignData 1"},
        {"two characters", toUtf8, "签名", true, u8"签名"},
        {"mixed", toUtf8, "a签名b", true, u8"a签名b"},
        {"a trail byte in the ASCII range", toUtf8, "\x81\x5c", true, u8"乗"},
        {"a lone lead byte", toUtf8, "\xD6", false, ""},
        {"a lead byte at the end", toUtf8, "abc\xD6", false, ""},
        {"a lead byte before a byte no trail can be", toUtf8, "\xD6\x20" "a", false, ""},
        {"0xFF begins no character", toUtf8, "a\xFF\xFF", false, ""},

        {"empty", fromUtf8, "", true, ""},
        {"ASCII", fromUtf8, "recorded by qvx-spy", true, "recorded by qvx-spy"},
        {"two characters", fromUtf8, u8"签名", true, "签名"},
        {"mixed", fromUtf8, u8"PIN错误x", true, "PIN错误x"},
        {"a pinyin letter GBK has", fromUtf8, u8"\u00e0", true, "\xA8\xA4"},
        {"a sequence cut short", fromUtf8, "a\xE4\xB8", false, ""},
        {"a byte no sequence begins with", fromUtf8, "a\xFF", false, ""},
        {"an overlong NUL", fromUtf8, "a\xC0\x80", false, ""},
        {"an encoded surrogate", fromUtf8, "a\xED\xA0\x80", false, ""},
        // Code page 936 would write the look-alike \u00e0 for it unless told not to.
        {"a letter GBK has not", fromUtf8, u8"\u00c0", false, ""},
        {"a character beyond the BMP", fromUtf8, u8"a\U0001F600", false, ""},
    };
    for (const Row& r : rows) {
        const char* way = r.convert == toUtf8 ? "ToUtf8: " : "FromUtf8: ";
        std::string out = "kept";
        EXPECT_EQ(r.ok, r.convert(r.in, &out)) << way << r.what;
        EXPECT_EQ(r.ok ? r.out : std::string("kept"), out) << way << r.what;
    }
}

// A replay passes the bytes recorded: every double-byte character comes back from its UTF-8
// as the same two bytes.
TEST(GbkConvert, EveryDoubleByteCharacterComesBackWhole) {
    int characters = 0;
    for (int lead = 0x81; lead <= 0xFE; ++lead) {
        for (int trail = 0x40; trail <= 0xFE; ++trail) {
            const std::string bytes = {static_cast<char>(lead), static_cast<char>(trail)};
            std::string utf8, back;
            if (!gbk::ToUtf8(bytes, &utf8)) continue;
            ++characters;
            ASSERT_TRUE(gbk::FromUtf8(utf8, &back)) << std::hex << lead << " " << trail;
            EXPECT_EQ(bytes, back) << std::hex << lead << " " << trail;
        }
    }
    EXPECT_GT(characters, 20000);  // GBK has 21886 characters
}
