#include <gtest/gtest.h>

#include "CardInitRules.h"

namespace {

struct AppTypeCase {
    int selectedIndex;
    std::int32_t code;
};

// The first item and "no selection" both give the social-security application; only the
// second item gives the local one. Indexes past the two items fall back like -1.
const AppTypeCase kAppTypeCases[] = {
    {0, 1}, {1, 2}, {-1, 1}, {2, 1}, {3, 1},
};

TEST(AppTypeCode, SelectedIndexGivesCode) {
    for (const auto& c : kAppTypeCases) {
        EXPECT_EQ(cardinit::AppTypeCode(c.selectedIndex), c.code) << "index " << c.selectedIndex;
    }
}

}  // namespace
