#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main/swap.hpp"

namespace vesparo {
namespace {

TEST(SwapList, EntriesAreTheLinesButBlankOnesAndComments) {
    const struct {
        const char* what;
        const char* text;
        std::vector<std::string> entries;
    } cases[] = {
        {"one a line", "A.D64\nB.D64\n", {"A.D64", "B.D64"}},
        {"no line end at the end", "A.D64\nB.D64", {"A.D64", "B.D64"}},
        {"CR LF lines", "A.D64\r\nB.D64\r\n", {"A.D64", "B.D64"}},
        {"blank lines and comments skipped", "# disks\n\n  \nA.D64\n#B.D64\n\tC.D64  \n", {"A.D64", "C.D64"}},
        {"a name with spaces and a folder", "side 1/game one.d64\n", {"side 1/game one.d64"}},
        {"empty", "", {}},
        {"comments only", "# nothing\n", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(swapListEntries(c.text), c.entries) << c.what;
}

TEST(SwapList, ListsAreTheFilesEndingInLst) {
    EXPECT_TRUE(isSwapListName("GAMES.LST"));
    EXPECT_TRUE(isSwapListName("games.lst"));
    EXPECT_FALSE(isSwapListName(".LST"));
    EXPECT_FALSE(isSwapListName("GAMES.D64"));
    EXPECT_FALSE(isSwapListName("GAMES.LST.D64"));
}

}  // namespace
}  // namespace vesparo
