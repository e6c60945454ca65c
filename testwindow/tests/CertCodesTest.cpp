/*
 * Tests the index-to-code table of each list, including the fallback for out-of-range indexes, and
 * which codes count as encryption types.
 */
#include "CertCodes.h"

#include <gtest/gtest.h>

TEST(CertCodes, IndexToCodeTables) {
    struct Row {
        // The list's number is only printed on failure, to tell rows apart.
        const char* list;
        std::int32_t (*code)(int);
        int index;
        std::int32_t expected;
    };
    static const Row rows[] = {
        {"1003", GetCertTypeCode, 0, 11},   {"1003", GetCertTypeCode, 1, 12},
        {"1003", GetCertTypeCode, 2, 21},   {"1003", GetCertTypeCode, 3, 22},
        {"1017", SignCertTypeCode, 0, 12},  {"1017", SignCertTypeCode, 1, 22},
        {"1018", DecryptCertTypeCode, 0, 11}, {"1018", DecryptCertTypeCode, 1, 21},
        // No selection (CB_ERR) or an index past the list: the first item's code.
        {"1003", GetCertTypeCode, -1, 11},  {"1003", GetCertTypeCode, 4, 11},
        {"1017", SignCertTypeCode, -1, 12}, {"1017", SignCertTypeCode, 2, 12},
        {"1018", DecryptCertTypeCode, -1, 11}, {"1018", DecryptCertTypeCode, 2, 11},
    };
    for (const Row& r : rows) {
        // The streamed text names the list and index, so a failing row can be found among the
        // fourteen.
        EXPECT_EQ(r.expected, r.code(r.index)) << "list " << r.list << " index " << r.index;
    }
}

// Codes 11 and 21 must pick the encryption field; 12 and 22 must not.
TEST(CertCodes, EncryptionCodesChooseTheEncryptionField) {
    EXPECT_TRUE(IsEncryptionCertType(11));
    EXPECT_TRUE(IsEncryptionCertType(21));
    EXPECT_FALSE(IsEncryptionCertType(12));
    EXPECT_FALSE(IsEncryptionCertType(22));
}
