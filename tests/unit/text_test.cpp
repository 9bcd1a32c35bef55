#include <gtest/gtest.h>

#include "common/text.hpp"

namespace vesparo {
namespace {

TEST(Text, BlankClampsToZeroAnd255) {
    EXPECT_EQ(Blank(0), "");
    EXPECT_EQ(Blank(-5), "");
    EXPECT_EQ(Blank(3), "   ");
    EXPECT_EQ(Blank(300), std::string(255, ' '));
}

TEST(Text, MlPadsOnTheChosenSideAndNeverCuts) {
    EXPECT_EQ(ml("AB", 5, true), "AB   ");
    EXPECT_EQ(ml("AB", 5, false), "   AB");
    EXPECT_EQ(ml("ABCDEF", 3, true), "ABCDEF");
}

TEST(Text, ShortTrimsOnlyTabLineFeedReturnAndSpace) {
    EXPECT_EQ(Short(" \t\r\n \n"), "");
    EXPECT_EQ(Short("\fA B\f"), "\fA B\f");
    EXPECT_EQ(Short("\t GAMES \r\n"), "GAMES");
}

TEST(Text, UpperChangesOnlyAsciiLetters) {
    EXPECT_EQ(upper("a1z{"), "A1Z{");
    EXPECT_EQ(upper("\xe4x"), "\xe4X");
}

TEST(Text, Dec2HexWidths) {
    struct Case {
        std::int32_t value;
        std::uint8_t width;
        const char* text;
    };
    for (const Case& c : {Case{888, 3, "378"}, Case{10, 2, "0A"}, Case{4660, 2, "34"}, Case{0, 0, "0"},
                          Case{255, 0, "FF"}, Case{-1, 0, "FFFFFFFF"}, Case{0x1234, 8, "00001234"},
                          Case{0x1234, 12, "00001234"}})
        EXPECT_EQ(Dec2Hex(c.value, c.width), c.text) << c.value << " width " << int(c.width);
    EXPECT_EQ(hex_to_asc(0xA5), "A5");
}

TEST(Text, PlainTextShowsControlBytesAsCodes) {
    EXPECT_EQ(plainText("games/Disk 1.d64"), "games/Disk 1.d64");
    EXPECT_EQ(plainText("a\x1b[2Jb\n\x7f"), "a{$1B}[2Jb{$0A}{$7F}");
    EXPECT_EQ(plainText("sch\xc3\xb6n.d64"), "sch\xc3\xb6n.d64") << "UTF-8 names stay readable";
}

}  // namespace
}  // namespace vesparo
