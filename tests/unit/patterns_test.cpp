#include <gtest/gtest.h>

#include <string>

#include "diskimage/patterns.hpp"

namespace vesparo {
namespace {

struct MatchCase {
    std::string pattern;
    std::string name;
    bool matches;
};

void PrintTo(const MatchCase& c, std::ostream* os) { *os << "'" << c.pattern << "' against '" << c.name << "'"; }

class WildcardTable : public ::testing::TestWithParam<MatchCase> {};

TEST_P(WildcardTable, MatchesAsTheTableSays) {
    const MatchCase& c = GetParam();
    EXPECT_EQ(WildcardMatch(c.name, c.pattern), c.matches);
}

const std::string shiftedSpaces(3, '\xA0');

INSTANTIATE_TEST_SUITE_P(
    Patterns, WildcardTable,
    ::testing::Values(
        // Without stars: same length, "?" any one character, bytes compared exactly.
        MatchCase{"ABC", "ABC", true}, MatchCase{"ABC", "abc", false}, MatchCase{"AB?", "ABC", true},
        MatchCase{"?", "A", true}, MatchCase{"???", "AB", false}, MatchCase{"?B", "?B", true},
        MatchCase{"AB", "?B", false}, MatchCase{"", "", true}, MatchCase{"", "A", false},
        MatchCase{"A" + shiftedSpaces, "A" + shiftedSpaces, true}, MatchCase{"A   ", "A" + shiftedSpaces, false},
        // One star.
        MatchCase{"*", "", true}, MatchCase{"*", "ANY NAME", true}, MatchCase{"A*", "A", true},
        MatchCase{"A*", "ABC", true}, MatchCase{"A*", "BA", false}, MatchCase{"*Z", "XYZ", true},
        MatchCase{"*Y", "XYZ", false}, MatchCase{"X*Z", "XZ", true}, MatchCase{"X*Z", "XYZ", true},
        MatchCase{"AB*C", "AB", false}, MatchCase{"ABC*", "AB", false},
        // Runs between stars.
        MatchCase{"*AB*", "XABY", true}, MatchCase{"*AB*", "XAY", false}, MatchCase{"*ABC*", "AB", false},
        MatchCase{"*AB*B", "ABAB", true}, MatchCase{"*A?C*", "XXABCXX", true},
        // A "?" beside a star is swallowed; runs of stars are one star.
        MatchCase{"A?*", "A", true}, MatchCase{"??*", "", true}, MatchCase{"*??", "", true},
        MatchCase{"*??", "XYZ", true}, MatchCase{"A**B", "AXB", true}, MatchCase{"A*?*B", "AB", true},
        MatchCase{"A*D?", "ABXDE", true}, MatchCase{"G*S.D??", "GAMES.D64", true},
        MatchCase{"G*S.D??", "GAMES.D6", false},
        // The tail is compared with the name's end, also where the prefix already matched.
        MatchCase{"AB*BC", "ABC", true},
        // Seven stars decide; eight leave the pattern undecided.
        MatchCase{"A*B*D*E*F*G*H*J", "A1B2D3E4F5G6H7J", true},
        MatchCase{"A*B*D*E*F*G*H*J*", "A1B2D3E4F5G6H7J8", false},
        // A star in the name is an ordinary character.
        MatchCase{"A*", "*", false}, MatchCase{"*", "*", true}));

TEST(Wildcard, ComparesOnlyTheFirst80Characters) {
    const std::string common(80, 'Q');
    EXPECT_TRUE(WildcardMatch(common + "NAME", common + "OTHER"));
    EXPECT_TRUE(WildcardMatch(common, common + "X"));
    EXPECT_FALSE(WildcardMatch(std::string(79, 'Q') + "A", common + "X"));
}

TEST(FileTypes, TextsOfAllTypeBytes) {
    // Every byte either has its row in the listing table or shows as "?????".
    const std::pair<int, const char*> known[] = {
        {0x01, "*SEQ "}, {0x02, "*PRG "}, {0x03, "*USR "}, {0x05, "*DIR "}, {0x80, " DEL "}, {0xA0, " DEL "},
        {0x81, " SEQ "}, {0xA1, " SEQ "}, {0x82, " PRG "}, {0xA2, " PRG "}, {0x83, " USR "}, {0xA3, " USR "},
        {0x84, " REL "}, {0x85, " DIR "}, {0x86, " DIR "}, {0xC0, " DEL<"}, {0xC1, " SEQ<"}, {0xC2, " PRG<"},
        {0xC3, " USR<"}, {0xC4, " REL<"}, {0xC5, " DIR<"}, {0xC6, " DIR<"},
    };
    for (int by = 0; by < 256; ++by) {
        std::string expected = "?????";
        for (const auto& [type, text] : known)
            if (type == by) expected = text;
        EXPECT_EQ(FType2txt(static_cast<std::uint8_t>(by)), expected) << "type byte " << by;
    }
    EXPECT_EQ(FType2txt(0x00), "?????");
    EXPECT_EQ(FType2txt(0x04), "?????");
    EXPECT_EQ(FType2txt(0xE2), "?????");
    EXPECT_EQ(FType2txt(0xA4), "?????");
}

TEST(FileTypes, TypeTextsToBytes) {
    const std::pair<const char*, int> cases[] = {
        {"DEL", 0x80}, {"SEQ", 0x81}, {"PRG", 0x82}, {"USR", 0x83}, {"REL", 0x84}, {"DIR", 0x86},
        {"prg", 0x82}, {"Seq", 0x81}, {"PRG<", 0xC2}, {"rel<", 0xC4}, {"PRGX", 0x82}, {"PRG <", 0x82},
        {"PRG ", 0x82}, {"USR<junk", 0xC3}, {"PR", 0x00}, {"XYZ", 0x00}, {"", 0x00},
        // Only the first sixteen characters are read, and only the fourth can lock.
        {"PRG<aaaaaaaaaaaaaaaaaaaa", 0xC2},
    };
    for (const auto& [text, type] : cases) EXPECT_EQ(Txt2FType(text), type) << "'" << text << "'";
}

TEST(FileTypes, TextAndByteRoundTripForClosedAndLockedTypes) {
    for (std::uint8_t type : {0x80, 0x81, 0x82, 0x83, 0x84, 0x86, 0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC6})
        EXPECT_EQ(Txt2FType(FType2txt(type).substr(1)), type) << int(type);
}

}  // namespace
}  // namespace vesparo
