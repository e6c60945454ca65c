/*
 * Builds list-contents resources byte by byte and checks which rows survive, the status and the
 * bad offset. The cases are a full resource, empty data, trailing bytes, a missing terminator,
 * every truncation and each kind of bad row.
 */
#include "ListContents.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Low byte first, the order ReadWord expects.
void PutWord(Bytes& b, unsigned v) {
    b.push_back(static_cast<unsigned char>(v & 0xFF));
    b.push_back(static_cast<unsigned char>((v >> 8) & 0xFF));
}

void PutDword(Bytes& b, unsigned long v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>((v >> (8 * i)) & 0xFF));
}

// One row as the resource holds it: the text and its NUL, counted in the DWORD.
void PutRow(Bytes& b, unsigned id, const std::string& text, unsigned message = kListContentsAddString) {
    PutWord(b, id);
    PutWord(b, message);
    // The count includes the NUL, so an n-byte text gives a count of n + 1 and a row of n + 9
    // bytes.
    PutDword(b, text.size() + 1);
    b.insert(b.end(), text.begin(), text.end());
    b.push_back(0);
}

// The test window's lists, as GBK bytes (this file is compiled to GBK).
Bytes TestWindowLists() {
    Bytes b;
    // Control 1003 gets four rows and 1017 and 1018 two each, eight in all, before the WORD 0.
    PutRow(b, 1003, "11-社保加密证书");
    PutRow(b, 1003, "12-社保签名证书");
    PutRow(b, 1003, "21-地方加密证书");
    PutRow(b, 1003, "22-地方签名证书");
    PutRow(b, 1017, "12-社保签名证书");
    PutRow(b, 1017, "22-地方签名证书");
    PutRow(b, 1018, "11-社保加密证书");
    PutRow(b, 1018, "21-地方加密证书");
    PutWord(b, 0);
    return b;
}

}  // namespace

TEST(ListContents, ReadsEveryRowInOrder) {
    const Bytes b = TestWindowLists();
    const ListContents lc = ParseListContents(b.data(), b.size());
    EXPECT_EQ(ListContentsStatus::Complete, lc.status);
    ASSERT_EQ(8u, lc.rows.size());
    static const struct {
        unsigned id;
        const char* text;
    } expected[] = {{1003, "11-社保加密证书"}, {1003, "12-社保签名证书"}, {1003, "21-地方加密证书"},
                    {1003, "22-地方签名证书"}, {1017, "12-社保签名证书"}, {1017, "22-地方签名证书"},
                    {1018, "11-社保加密证书"}, {1018, "21-地方加密证书"}};
    for (std::size_t i = 0; i < lc.rows.size(); ++i) {
        EXPECT_EQ(expected[i].id, lc.rows[i].controlId) << "row " << i;
        EXPECT_EQ(kListContentsAddString, lc.rows[i].message) << "row " << i;
        EXPECT_STREQ(expected[i].text, lc.rows[i].text) << "row " << i;
    }
    // GBK: 15 bytes of text, each Chinese character two bytes.
    EXPECT_EQ(15u, std::string(lc.rows[0].text).size());
}

TEST(ListContents, EmptyAndTerminatorOnly) {
    // Null with size 0 saw no WORD 0, so it is Unterminated, not Malformed.
    EXPECT_EQ(ListContentsStatus::Unterminated, ParseListContents(nullptr, 0).status);
    const unsigned char zero[2] = {0, 0};
    const ListContents lc = ParseListContents(zero, sizeof zero);
    EXPECT_EQ(ListContentsStatus::Complete, lc.status);
    EXPECT_TRUE(lc.rows.empty());
}

TEST(ListContents, BytesAfterTheTerminatorAreIgnored) {
    Bytes b = TestWindowLists();
    // The parser returns at the WORD 0 and never reads these two bytes.
    b.push_back(0xCC);
    b.push_back(0xCC);
    const ListContents lc = ParseListContents(b.data(), b.size());
    EXPECT_EQ(ListContentsStatus::Complete, lc.status);
    EXPECT_EQ(8u, lc.rows.size());
}

TEST(ListContents, MissingTerminatorKeepsTheRows) {
    Bytes b;
    // Two whole rows and no WORD 0: the data ends on a boundary, so both rows are kept.
    PutRow(b, 1031, "1-人社证书应用");
    PutRow(b, 1031, "2-地方证书应用");
    const ListContents lc = ParseListContents(b.data(), b.size());
    EXPECT_EQ(ListContentsStatus::Unterminated, lc.status);
    EXPECT_EQ(2u, lc.rows.size());
}

// Every cut of a good resource: the rows wholly before the cut survive, nothing is read past it.
TEST(ListContents, EveryTruncationKeepsOnlyWholeRows) {
    const Bytes full = TestWindowLists();
    std::vector<std::size_t> rowEnds;  // offset after each row
    // Each row's count is read from header bytes 4 and 5 (all counts here are below 65536). The
    // walk stops when only the two terminator bytes remain.
    for (std::size_t off = 0; off + 2 < full.size();) {
        const std::size_t len = full[off + 4] | (full[off + 5] << 8);
        off += 8 + len;
        rowEnds.push_back(off);
    }
    ASSERT_EQ(8u, rowEnds.size());
    // Cuts run up to one byte short of the whole; the full size is covered by
    // ReadsEveryRowInOrder.
    for (std::size_t cut = 0; cut < full.size(); ++cut) {
        // A copy of exactly `cut` bytes, so a read past the end is a heap overflow under ASan.
        const Bytes part(full.begin(), full.begin() + static_cast<long>(cut));
        const ListContents lc = ParseListContents(part.data(), part.size());
        std::size_t whole = 0;
        while (whole < rowEnds.size() && rowEnds[whole] <= cut) ++whole;
        EXPECT_EQ(whole, lc.rows.size()) << "cut at " << cut;
        // A cut at 0 or at a row end leaves nothing partial. Any other cut, including full.size()
        // - 1 inside the terminator, leaves fewer than 2 or 8 header bytes or a short text.
        const bool onBoundary = cut == 0 || (whole > 0 && rowEnds[whole - 1] == cut);
        EXPECT_EQ(onBoundary ? ListContentsStatus::Unterminated : ListContentsStatus::Malformed, lc.status)
            << "cut at " << cut;
        if (!onBoundary) {
            // Example: a cut at 3 has 3 bytes, enough for the id but not the 8-byte header, so the
            // row at 0 is bad.
            EXPECT_EQ(whole == 0 ? 0u : rowEnds[whole - 1], lc.badOffset) << "cut at " << cut;
        }
    }
}

TEST(ListContents, BadRowsEndTheList) {
    struct Case {
        const char* name;
        Bytes bad;
    };
    // Builds a row from raw parts so that the count can disagree with the bytes that follow.
    auto row = [](unsigned id, unsigned message, unsigned long length, const Bytes& text) {
        Bytes b;
        PutWord(b, id);
        PutWord(b, message);
        PutDword(b, length);
        b.insert(b.end(), text.begin(), text.end());
        return b;
    };
    const Case cases[] = {
        {"another message (LB_ADDSTRING)", row(1003, 0x0180, 2, {'x', 0})},
        {"zero byte count", row(1003, kListContentsAddString, 0, {})},
        {"no NUL at the end", row(1003, kListContentsAddString, 3, {'a', 'b', 'c'})},
        {"NUL inside the text", row(1003, kListContentsAddString, 4, {'a', 0, 'c', 0})},
        {"count past the end", row(1003, kListContentsAddString, 100, {'a', 0})},
        {"count near 4 GiB", row(1003, kListContentsAddString, 0xFFFFFFFFul, {'a', 0})},
    };
    for (const Case& c : cases) {
        Bytes b;
        PutRow(b, 1003, "first");
        // The first row is 8 + 6 = 14 bytes ("first" and its NUL), so the bad row starts at 14.
        const std::size_t badAt = b.size();
        b.insert(b.end(), c.bad.begin(), c.bad.end());
        // A good row and a terminator follow the bad one, so stopping at the bad row is what keeps
        // the row count at 1.
        PutRow(b, 1003, "after the bad row");
        PutWord(b, 0);
        const ListContents lc = ParseListContents(b.data(), b.size());
        EXPECT_EQ(ListContentsStatus::Malformed, lc.status) << c.name;
        EXPECT_EQ(badAt, lc.badOffset) << c.name;
        ASSERT_EQ(1u, lc.rows.size()) << c.name;
        EXPECT_STREQ("first", lc.rows[0].text) << c.name;
    }
}
