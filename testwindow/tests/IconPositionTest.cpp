/*
 * Checks the minimised-icon position against hand-worked rows, including negative offsets where
 * the client area is smaller than the icon.
 */
#include "IconPosition.h"

#include <gtest/gtest.h>

TEST(IconPosition, CentresWithTruncatingDivision) {
    struct Row {
        int clientWidth, clientHeight, iconWidth, iconHeight;
        int x, y;
    };
    // Example: a 100 x 50 client area with a 32 x 32 icon gives (100 - 32 + 1) / 2 = 34 and (50 -
    // 32 + 1) / 2 = 9.
    static const Row rows[] = {
        {0, 0, 32, 32, -15, -15},   // -31 / 2 truncates to -15, not -16
        {160, 28, 32, 32, 64, -1},  // -3 / 2 gives -1
        {100, 50, 32, 32, 34, 9},
        {32, 32, 32, 32, 0, 0},
        {31, 33, 32, 32, 0, 1},
        {1, 2, 32, 32, -15, -14},
        {36, 36, 16, 16, 10, 10},
    };
    for (const Row& r : rows) {
        const IconPosition p = MinimizedIconPosition(r.clientWidth, r.clientHeight, r.iconWidth, r.iconHeight);
        EXPECT_EQ(r.x, p.x) << r.clientWidth << " x " << r.clientHeight << " icon " << r.iconWidth;
        EXPECT_EQ(r.y, p.y) << r.clientWidth << " x " << r.clientHeight << " icon " << r.iconHeight;
    }
}
