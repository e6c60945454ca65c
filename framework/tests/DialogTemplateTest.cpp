/*
 * Checks that the style comes from offset 12 of the extended form and from offset 0 of the old
 * form. It also checks that data too short for either form gives false.
 */
#include "DialogTemplate.h"

#include <gtest/gtest.h>

#include <vector>

TEST(DialogTemplate, StyleOfBothTemplateForms) {
    // DLGTEMPLATEEX: dlgVer 1, signature FFFF, helpID, exStyle, style 0x10CA0800 (visible).
    const std::vector<unsigned char> ex = {1, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 4, 0, 0x00, 0x08, 0xCA, 0x10, 0, 0};
    // DLGTEMPLATE: style 0x80C80088 (pop-up, not visible) first.
    const std::vector<unsigned char> old = {0x88, 0x00, 0xC8, 0x80, 0, 0, 0, 0};
    std::uint32_t style = 0;
    ASSERT_TRUE(DialogTemplateStyle(ex.data(), ex.size(), style));
    EXPECT_EQ(0x10CA0800u, style);
    ASSERT_TRUE(DialogTemplateStyle(old.data(), old.size(), style));
    EXPECT_EQ(0x80C80088u, style);
}

TEST(DialogTemplate, ShortDataHasNoStyle) {
    // Fifteen bytes with the extended signature: the style's last byte would sit at offset 15, so
    // size 15 fails.
    const unsigned char ex[15] = {1, 0, 0xFF, 0xFF};
    std::uint32_t style = 0;
    EXPECT_FALSE(DialogTemplateStyle(ex, sizeof ex, style));
    EXPECT_FALSE(DialogTemplateStyle(ex, 3, style));
    EXPECT_FALSE(DialogTemplateStyle(nullptr, 0, style));
}
