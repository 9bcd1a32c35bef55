#include <gtest/gtest.h>

#include <string>

#include "main/intake.hpp"

namespace vesparo {
namespace {

TEST(Intake, FileNamesBroughtInStayInTheirFolderAndShowInIt) {
    const struct {
        std::string name;
        bool accepted;
    } cases[] = {
        {"GAMES.D64", true},       {"my disk (2).d64", true}, {"", false},          {".", false},
        {"..", false},             {".hidden.d64", false},    {"a/b.d64", false},   {"../up.d64", false},
        {"tab\there.d64", false},  {"bell\a.d64", false},     {"del\x7F.d64", false}, {std::string(256, 'a'), false},
    };
    for (const auto& c : cases) {
        std::string why;
        EXPECT_EQ(acceptableFileName(c.name, why), c.accepted) << c.name;
        EXPECT_EQ(why.empty(), c.accepted) << c.name << ": " << why;
    }
}

TEST(Intake, NoUploadIsLongerThanTheLargestImage) {
    EXPECT_EQ(largestImageSize(), 16711680u);  // 255 tracks of 256 sectors
}

}  // namespace
}  // namespace vesparo
