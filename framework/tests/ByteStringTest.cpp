/*
 * Checks the string's observable behaviour: the empty state, Format across many lengths and on its
 * own text, verbatim percent signs, the GetBuffer/ReleaseBuffer pair and allocation failure.
 */
#include "ByteString.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

TEST(ByteString, StartsEmptyAndNulTerminated) {
    CByteString s;
    EXPECT_TRUE(s.IsEmpty());
    EXPECT_EQ(0u, s.GetLength());
    EXPECT_STREQ("", s.GetString());
    CByteString t("abc");
    EXPECT_EQ(3u, t.GetLength());
    t.Empty();
    EXPECT_STREQ("", t.GetString());
}

TEST(ByteString, FormatTakesWhateverLengthTheTextNeeds) {
    struct Row {
        std::size_t messageLength;
    };
    // The lengths run from empty text, across both sides of 256, up to 100000 bytes.
    static const Row rows[] = {{0}, {1}, {255}, {256}, {4095}, {10239}, {100000}};
    for (const Row& row : rows) {
        const std::string message(row.messageLength, 'x');
        CByteString s;
        s.Format("[%d][%s]", -7, message.c_str());
        // The extra six bytes are "[-7][" (five) and "]" (one).
        EXPECT_EQ(row.messageLength + 6, s.GetLength()) << "message length " << row.messageLength;
        EXPECT_EQ("[-7][" + message + "]", std::string(s.GetString())) << "message length " << row.messageLength;
    }
}

TEST(ByteString, FormatReplacesTheEarlierText) {
    CByteString s("a much longer earlier text");
    s.Format("%s", "ok");
    EXPECT_STREQ("ok", s.GetString());
    EXPECT_EQ(2u, s.GetLength());
}

TEST(ByteString, FormatMayTakeItsOwnTextAsAnArgument) {
    CByteString s("abc");
    // Both arguments point into the text that Format replaces, so they must still read as "abc"
    // while it formats.
    s.Format("[%s][%s]", s.GetString(), s.GetString());
    EXPECT_STREQ("[abc][abc]", s.GetString());
}

TEST(ByteString, PercentInAnArgumentStaysVerbatim) {
    CByteString s;
    // The argument's text is copied, not parsed again, so its %n writes nothing.
    s.Format("<%s>", "%s %d %n %%");
    EXPECT_STREQ("<%s %d %n %%>", s.GetString());
}

TEST(ByteString, BufferThenReleaseTakesTheTextUpToItsFirstNul) {
    CByteString s;
    char* p = s.GetBuffer(10);
    ASSERT_NE(nullptr, p);
    // Room for 10 bytes and the NUL, as GetWindowTextA is given length + 1.
    std::memcpy(p, "0123456789", 11);
    s.ReleaseBuffer();
    EXPECT_EQ(10u, s.GetLength());
    EXPECT_STREQ("0123456789", s.GetString());

    p = s.GetBuffer(10);
    // Eight bytes with a NUL at index 3: ReleaseBuffer stops at the first NUL, giving length 3.
    std::memcpy(p, "abc\0efg", 8);
    s.ReleaseBuffer();
    EXPECT_EQ(3u, s.GetLength());
    EXPECT_STREQ("abc", s.GetString());
}

TEST(ByteString, BufferKeepsALongerText) {
    CByteString s("longer text");
    // Asking for less room than the current length leaves the text whole.
    char* p = s.GetBuffer(2);
    EXPECT_EQ('l', p[0]);
    s.ReleaseBuffer();
    EXPECT_STREQ("longer text", s.GetString());
}

TEST(ByteString, AssignCopiesExactlyTheGivenBytes) {
    CByteString s;
    s.Assign("abcdef", 3);
    EXPECT_EQ(3u, s.GetLength());
    EXPECT_STREQ("abc", s.GetString());
}

TEST(ByteString, ExhaustionIsBadAlloc) {
    CByteString s;
    // Half the address space cannot be allocated, and the string stays empty after the throw.
    EXPECT_THROW(s.GetBuffer(static_cast<std::size_t>(-1) / 2), std::bad_alloc);
    EXPECT_TRUE(s.IsEmpty());
}
