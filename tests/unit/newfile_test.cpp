#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "host/newfile.hpp"
#include "tests/support/temp_dir.hpp"

namespace vesparo::host {
namespace {

using test::readText;
using test::TempDir;
using test::writeText;

std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// Each way a file is brought in: without a name until it is placed, or under a hidden
// name where the file system makes no unnamed files.
class NewFiles : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { NewFile::makeUnnamed(GetParam()); }
    void TearDown() override { NewFile::makeUnnamed(true); }
};

TEST_P(NewFiles, AppearOnlyWhenPlacedAndReplaceOnlyWhenAsked) {
    TempDir dir;
    const std::string root = std::filesystem::canonical(dir.path());
    std::filesystem::create_directories(root + "/games");
    writeText(root + "/games/OLD.D64", "old");
    const mode_t umaskBefore = ::umask(077);
    {
        NewFile file = NewFile::makeBeneath(root, "games");
        ::umask(umaskBefore);
        ASSERT_TRUE(file.ok()) << file.status().text;
        ASSERT_TRUE(file.write("new", 3));
        ASSERT_TRUE(file.sync());
        EXPECT_EQ(file.size(), 3u);
        const std::vector<std::string> whileWritten = namesIn(root + "/games");
        if (GetParam()) {
            EXPECT_EQ(whileWritten, std::vector<std::string>{"OLD.D64"});
        } else {
            ASSERT_EQ(whileWritten.size(), 2u);
            EXPECT_EQ(whileWritten[0].rfind(".vesparo-incoming-", 0), 0u) << whileWritten[0];
        }
        EXPECT_EQ(file.entryType("OLD.D64"), EntryType::file);
        EXPECT_EQ(file.entryType("NEW.D64"), EntryType::missing);

        EXPECT_EQ(file.placeAs("OLD.D64", false), NewFile::Placed::exists);
        EXPECT_EQ(readText(root + "/games/OLD.D64"), "old");
        EXPECT_EQ(file.placeAs("OLD.D64", true), NewFile::Placed::done);
    }
    EXPECT_EQ(readText(root + "/games/OLD.D64"), "new");
    struct stat facts {};
    ASSERT_EQ(::stat((root + "/games/OLD.D64").c_str(), &facts), 0);
    EXPECT_EQ(facts.st_mode & 0777, 0644u) << "readable by all, whatever the umask";
    EXPECT_EQ(namesIn(root + "/games"), std::vector<std::string>{"OLD.D64"}) << "nothing left behind";

    {
        NewFile dropped = NewFile::makeBeneath(root, "games");
        ASSERT_TRUE(dropped.write("x", 1));
    }
    EXPECT_EQ(namesIn(root + "/games"), std::vector<std::string>{"OLD.D64"}) << "a file never placed leaves nothing";

    NewFile added = NewFile::makeBeneath(root, "");
    ASSERT_TRUE(added.write("root", 4));
    EXPECT_EQ(added.placeAs("NEW.D64", false), NewFile::Placed::done);
    EXPECT_EQ(readText(root + "/NEW.D64"), "root");
}

// The folder is found beneath the root once; a folder turned into a link to the outside
// after that leads the file nowhere else.
TEST_P(NewFiles, StayInTheFolderTheyWereMadeIn) {
    TempDir dir;
    const std::string root = std::filesystem::canonical(dir.path()).string() + "/root";
    const std::string outside = std::filesystem::canonical(dir.path()).string() + "/outside";
    std::filesystem::create_directories(root + "/games");
    std::filesystem::create_directories(outside);
    std::filesystem::create_symlink(outside, root + "/away");
    for (const bool kernel : {true, false}) {
        File::resolveInKernel(kernel);
        const NewFile refused = NewFile::makeBeneath(root, "away");
        EXPECT_FALSE(refused.ok());
        EXPECT_EQ(refused.status().dosError, dosAccessDenied) << refused.status().text;
    }
    File::resolveInKernel(true);

    NewFile file = NewFile::makeBeneath(root, "games");
    ASSERT_TRUE(file.write("game", 4));
    std::filesystem::rename(root + "/games", root + "/moved");
    std::filesystem::create_symlink(outside, root + "/games");
    EXPECT_EQ(file.placeAs("NEW.D64", false), NewFile::Placed::done);
    EXPECT_EQ(readText(root + "/moved/NEW.D64"), "game");
    EXPECT_TRUE(namesIn(outside).empty());
}

INSTANTIATE_TEST_SUITE_P(Ways, NewFiles, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& way) { return way.param ? "unnamed" : "hidden"; });

}  // namespace
}  // namespace vesparo::host
