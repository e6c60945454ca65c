/*
 * Checks the result-line pieces byte for byte, without any window. The formats are compared with
 * hex bytes. Each table row is then formatted and compared with its expected text and byte count.
 * Further cases cover a message that ends at its first NUL or at the buffer's end, long messages,
 * a string that already held text, and a refusal message placed into a result line.
 */
#include "ResultLine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace forms;

namespace {

// Formats into a fresh string and returns its bytes by length, so an embedded NUL would still show
// in the comparison.
std::string Line(const char* format, std::int32_t code, const char* message, std::size_t capacity) {
    CByteString s;
    FormatResultLine(s, format, code, message, capacity);
    return std::string(s.GetString(), s.GetLength());
}

// Byte-exact expectations, written as hex so that they do not depend on this file's charset.
std::string Hex(const char* hex) {
    std::string out;
    for (const char* p = hex; p[0] && p[1]; p += 2) {
        // At a space, --p and the loop's p += 2 together move one character on, so spaces between
        // byte pairs are skipped; the loop ends when fewer than two characters remain.
        if (*p == ' ') {
            --p;
            continue;
        }
        out.push_back(static_cast<char>(std::stoi(std::string(p, 2), nullptr, 16)));
    }
    return out;
}

}  // namespace

TEST(ResultLineFormats, AreTheExactGbkBytes) {
    // 返回值 = B7 B5 BB D8 D6 B5; 提示信息 = CC E1 CA BE D0 C5 CF A2; ， = A3 AC.
    const std::string a = Hex("B7B5BBD8D6B5 3A5B25645D 2C CCE1CABED0C5CFA2 3A5B25735D 0D0A");
    const std::string b = Hex("B7B5BBD8D6B5 3A5B25645D A3AC CCE1CABED0C5CFA2 3A5B25735D 0D0A");
    const std::string c = Hex("B7B5BBD8D6B5 3B5B25645D A3AC CCE1CABED0C5CFA2 3A5B25735D");
    EXPECT_EQ(a, std::string(kFormatA));
    EXPECT_EQ(b, std::string(kFormatB));
    EXPECT_EQ(c, std::string(kFormatC));
    EXPECT_EQ(27u, std::strlen(kFormatA));
    EXPECT_EQ(28u, std::strlen(kFormatB));
    EXPECT_EQ(26u, std::strlen(kFormatC));
}

TEST(ResultLineFormats, CodesAndMessages) {
    struct Row {
        const char* format;
        std::int32_t code;
        const char* message;
        const char* expected;
        std::size_t bytes;
    };
    // The byte counts are GBK lengths. The first row is 6 bytes of 返回值, 4 of ":[0]", 1 comma, 8 of
    // 提示信息, 2 of ":[", 1 of "]" and 2 of CRLF, 24 in all.
    static const Row rows[] = {
        {kFormatA, 0, "", "返回值:[0],提示信息:[]\r\n", 24},
        {kFormatC, -1, "", "返回值;[-1]，提示信息:[]", 24},
        {kFormatB, 0, "MEUCIQ==", "返回值:[0]，提示信息:[MEUCIQ==]\r\n", 33},
        {kFormatA, -2147483647 - 1, "x", "返回值:[-2147483648],提示信息:[x]\r\n", 35},
        {kFormatA, 2147483647, "x", "返回值:[2147483647],提示信息:[x]\r\n", 34},
        {kFormatC, 5, "PIN错误", "返回值;[5]，提示信息:[PIN错误]", 30},
        // The message is only ever an argument: its % characters show as they are.
        {kFormatA, 1, "%s%d%n%%", "返回值:[1],提示信息:[%s%d%n%%]\r\n", 32},
    };
    for (const Row& r : rows) {
        // The capacity counts the literal's NUL, so the message text is the whole literal.
        const std::string got = Line(r.format, r.code, r.message, std::strlen(r.message) + 1);
        EXPECT_EQ(std::string(r.expected), got) << "code " << r.code << " message " << r.message;
        EXPECT_EQ(r.bytes, got.size()) << "code " << r.code << " message " << r.message;
    }
}

TEST(ResultLineFormats, MessageEndsAtItsFirstNulOrTheBufferEnd) {
    char buffer[8];
    std::memcpy(buffer, "abc\0defg", 8);
    EXPECT_EQ(3u, MessageTextLength(buffer, sizeof buffer));
    EXPECT_EQ("返回值:[0],提示信息:[abc]\r\n", Line(kFormatA, 0, buffer, sizeof buffer));

    // A driver that filled its buffer to the last byte without a NUL: the text is the buffer.
    std::memcpy(buffer, "ABCDEFGH", 8);
    EXPECT_EQ(8u, MessageTextLength(buffer, sizeof buffer));
    EXPECT_EQ("返回值:[0],提示信息:[ABCDEFGH]\r\n", Line(kFormatA, 0, buffer, sizeof buffer));

    std::memset(buffer, 0, sizeof buffer);
    EXPECT_EQ(0u, MessageTextLength(buffer, sizeof buffer));
}

TEST(ResultLineFormats, LongMessagesFitWhole) {
    for (std::size_t capacity : {512u, 4096u, 10240u}) {
        std::vector<char> message(capacity, 'M');
        message.back() = '\0';
        const std::string got = Line(kFormatA, 0, message.data(), capacity);
        // An empty message with code 0 gives 24 bytes, so each line is those 24 plus the capacity
        // - 1 'M' bytes, with no cut at any of the sizes.
        EXPECT_EQ(24u + capacity - 1, got.size()) << capacity;
        EXPECT_EQ(std::string("\r\n"), got.substr(got.size() - 2)) << capacity;
    }
}

TEST(ResultLineFormats, FormattingReplacesTheReadsText) {
    // The string starts with other text to show that formatting replaces it rather than appending.
    CByteString s("the whole text of field 1006 from an earlier read");
    FormatResultLine(s, kFormatB, 0, "sig", 4);
    EXPECT_STREQ("返回值:[0]，提示信息:[sig]\r\n", s.GetString());
}

TEST(RefusalMessage, NamesFieldLengthAndLimit) {
    CByteString m;
    FormatRefusalMessage(m, 1006, 9000, 8191);
    EXPECT_STREQ("字段1006的文本有9000字节，超过上限8191字节，未调用驱动", m.GetString());
    CByteString line;
    // GetLength() + 1 takes in the refusal message's NUL, so its whole text becomes the message.
    FormatResultLine(line, kFormatA, kFieldRefusedCode, m.GetString(), m.GetLength() + 1);
    EXPECT_STREQ("返回值:[-1],提示信息:[字段1006的文本有9000字节，超过上限8191字节，未调用驱动]\r\n",
                 line.GetString());
}
