// What the FLTK view hands to FLTK: labels that show as typed, the CJK font choice, font sizes.
#include <gtest/gtest.h>

#include "platform/gui/fltk_text.h"

namespace {

TEST(FltkTextTest, MenuLabelsShowDeviceTextsAsTyped) {
    struct Row {
        const wchar_t* text;
        const char* label;
    };
    // Raw menu items: only the drawing marks are doubled; menu syntax stays as typed.
    const Row rows[] = {
        {L"VID_7A4C&PID_0001&REV_0100", "VID_7A4C&&PID_0001&&REV_0100"},
        {L"USB\\VID_7A4C", "USB\\VID_7A4C"},
        {L"Speaker / Mic", "Speaker / Mic"},
        {L"_first", "_first"},
        {L"@home", "@@home"},
        {L"a&&b", "a&&&&b"},
        {L"\x97F3\x6548", "\xE9\x9F\xB3\xE6\x95\x88"},
    };
    for (const Row& row : rows) EXPECT_EQ(FltkMenuLabel(row.text), row.label);
    EXPECT_EQ(FltkLabel(L"R&D @ 5/6"), "R&D @@ 5/6");
}

TEST(FltkTextTest, CjkTextsGetTheCjkFont) {
    EXPECT_TRUE(FltkNeedsCjkFont(L"\x8BF7\x8F38\x5165"));
    EXPECT_TRUE(FltkNeedsCjkFont(L"abc(\xFF08)"));
    EXPECT_FALSE(FltkNeedsCjkFont(L"Download Succeed \x00E9"));
    EXPECT_FALSE(FltkNeedsCjkFont(L""));
}

TEST(FltkTextTest, FontSizesScaleLikeTheLayout) {
    EXPECT_EQ(FltkFontSize(-11), 13);  // 8 points
    EXPECT_EQ(FltkFontSize(-24), 28);  // the PASS/FAIL field
    EXPECT_EQ(FltkFontSize(16), 16);   // a cell height holds some leading
    EXPECT_EQ(FltkFontSize(0), 13);    // the default
}

}  // namespace
