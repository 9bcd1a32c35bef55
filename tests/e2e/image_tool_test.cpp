#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/files.hpp"
#include "tests/support/process.hpp"
#include "tests/support/temp_dir.hpp"

namespace vesparo {
namespace {

using test::binary;
using test::ProcessResult;
using test::readBytes;
using test::writeBytes;

constexpr std::size_t t18s0 = 91392;

ProcessResult tool(const std::vector<std::string>& args) {
    std::vector<std::string> argv{binary("vesparo-image")};
    argv.insert(argv.end(), args.begin(), args.end());
    return test::run(argv);
}

bool contains(const std::string& text, const std::string& needle) { return text.find(needle) != std::string::npos; }

class ImageTool : public ::testing::Test {
protected:
    test::TempDir dir;
};

TEST_F(ImageTool, CreatesEveryKindAndCountsBlocksFreeLikeADrive) {
    struct Case {
        std::string file;
        std::vector<std::string> extra;
        std::size_t bytes;
        std::string summary;
    };
    const Case cases[] = {
        {"a.d64", {}, 174848, "1541 image \"VESPARO\" ZK 2A, 664 blocks free"},
        {"b.d71", {}, 349696, "1571 image \"VESPARO\" ZK 2A, 1328 blocks free"},
        {"c.D81", {}, 819200, "1581 image \"VESPARO\" ZK 2D, 3160 blocks free"},
        {"d.d80", {}, 533248, "8050 image \"VESPARO\" ZK 2C, 2052 blocks free"},
        {"e.d82", {}, 1066496, "8250 image \"VESPARO\" ZK 2C, 4133 blocks free"},
        {"f.d30", {}, 176640, "3040 image \"VESPARO\" ZK   , 670 blocks free"},
        {"g.d16", {}, 16646144, "d16 image \"VESPARO\" ZK 2R, 65024 blocks free"},
        {"h.img", {"--kind", "4040"}, 174848, "4040 image \"VESPARO\" ZK 2A, 664 blocks free"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"create", dir.file(c.file)};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const ProcessResult r = tool(args);
        EXPECT_EQ(r.exitCode, 0) << c.file << ": " << r.err;
        EXPECT_TRUE(contains(r.out, c.summary)) << r.out;
        EXPECT_EQ(readBytes(dir.file(c.file)).size(), c.bytes) << c.file;
    }
}

TEST_F(ImageTool, CreateTakesLabelAndIdAndRefusesToOverwrite) {
    const std::string image = dir.file("disk.d64");
    ASSERT_EQ(tool({"create", image, "--label", "GAMES 1986", "--id", "Q7"}).exitCode, 0);
    auto bytes = readBytes(image);
    EXPECT_EQ(std::string(bytes.begin() + t18s0 + 144, bytes.begin() + t18s0 + 154), "GAMES 1986");
    EXPECT_EQ(std::string(bytes.begin() + t18s0 + 162, bytes.begin() + t18s0 + 167), "Q7\xA0" "2A");

    bytes[0] = 0x55;
    writeBytes(image, bytes);
    const ProcessResult refused = tool({"create", image});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(contains(refused.err, "63, FILE EXISTS, 0, 0")) << refused.err;
    EXPECT_EQ(readBytes(image)[0], 0x55) << "the file is left alone";

    // Replaced whole, by a new file renamed into its place with the old one's mode.
    ASSERT_EQ(::chmod(image.c_str(), 0640), 0);
    struct stat old {};
    ASSERT_EQ(::stat(image.c_str(), &old), 0);
    const ProcessResult forced = tool({"create", image, "--force", "--id", "XY-2A"});
    EXPECT_EQ(forced.exitCode, 0) << forced.err;
    bytes = readBytes(image);
    EXPECT_EQ(bytes[0], 0);
    EXPECT_EQ(std::string(bytes.begin() + t18s0 + 162, bytes.begin() + t18s0 + 167), "XY-2A");
    struct stat now {};
    ASSERT_EQ(::stat(image.c_str(), &now), 0);
    EXPECT_NE(now.st_ino, old.st_ino) << "a new file, not the old one emptied";
    EXPECT_EQ(now.st_mode & 07777, 0640u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "no working copy left";
}

TEST_F(ImageTool, CreateRefusesAnyExistingEntryWithoutForce) {
    ASSERT_EQ(::symlink(dir.file("target.d64").c_str(), dir.file("dangling.d64").c_str()), 0);
    ASSERT_EQ(::mkdir(dir.file("folder.d64").c_str(), 0755), 0);
    ASSERT_EQ(::mkfifo(dir.file("pipe.d64").c_str(), 0644), 0);
    for (const char* name : {"dangling.d64", "folder.d64", "pipe.d64"}) {
        const ProcessResult r = tool({"create", dir.file(name)});
        EXPECT_EQ(r.exitCode, 1) << name;
        EXPECT_TRUE(contains(r.err, "63, FILE EXISTS, 0, 0")) << name << ": " << r.err;
    }
    struct stat st {};
    EXPECT_NE(::lstat(dir.file("target.d64").c_str(), &st), 0) << "nothing was created through the link";
}

TEST_F(ImageTool, EveryCommandTakesTheExactNameGiven) {
    const std::string lower = dir.file("games.d64");
    ASSERT_EQ(tool({"create", lower, "--label", "LOWER"}).exitCode, 0);
    ASSERT_EQ(tool({"add", lower, "KEEP ME"}).exitCode, 0);
    const std::vector<std::uint8_t> kept = readBytes(lower);

    const std::string upper = dir.file("GAMES.D64");
    for (const char* command : {"dir", "info", "scratch", "add"}) {
        std::vector<std::string> args{command, upper};
        if (std::string(command) == "scratch" || std::string(command) == "add") args.push_back("KEEP ME");
        const ProcessResult r = tool(args);
        EXPECT_EQ(r.exitCode, 1) << command;
        EXPECT_TRUE(contains(r.err, upper + ": no such file")) << command << ": " << r.err;
    }
    ProcessResult r = tool({"create", upper, "--force", "--label", "UPPER"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    r = tool({"create", upper, "--label", "AGAIN"});
    EXPECT_EQ(r.exitCode, 1) << "the new file is there now";
    EXPECT_EQ(readBytes(lower), kept) << "the case variant is untouched";
    EXPECT_TRUE(contains(tool({"info", upper}).out, "Label:        \"UPPER\"\n"));
    EXPECT_TRUE(contains(tool({"dir", lower}).out, "\"KEEP ME\"          PRG\n"));
}

TEST_F(ImageTool, InfoNamesTheVariantAndBamShowsTracksOutsideTheMap) {
    const std::string image = dir.file("forty.d64");
    ASSERT_EQ(tool({"create", image}).exitCode, 0);
    auto bytes = readBytes(image);
    bytes.resize(196608, 0);
    writeBytes(image, bytes);
    ProcessResult r = tool({"info", image});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "Variant:      40 tracks\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "Blocks free:  664\n")) << "counted over tracks 1 to 35: " << r.out;
    EXPECT_TRUE(contains(r.out, "Error bytes:  none\n")) << r.out;
    r = tool({"bam", image});
    EXPECT_TRUE(contains(r.out, "   40     -  (not in the map: 17 sectors)\n664 blocks free\n")) << r.out;
    r = tool({"read", image, "40", "16"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "Track 40 sector 16 (offset 196352)\n")) << r.out;

    bytes.resize(197376, 0x01);
    bytes[196608 + 767] = 0x0F;  // 40/16
    writeBytes(image, bytes);
    r = tool({"info", image});
    EXPECT_TRUE(contains(r.out, "Variant:      40 tracks with error bytes\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "Error bytes:  1 sector not 01: 40/16 0F\n")) << r.out;
    bytes[196608 + 767] = 0x01;
    writeBytes(image, bytes);
    EXPECT_TRUE(contains(tool({"info", image}).out, "Error bytes:  every sector 01 (no error)\n"));
}

TEST_F(ImageTool, CreateFailsIntoAMissingDirectory) {
    const ProcessResult r = tool({"create", dir.file("missing/disk.d64")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(contains(r.err, "cannot create")) << r.err;
    EXPECT_FALSE(host::exists(dir.file("missing/disk.d64")));
}

TEST_F(ImageTool, InfoShowsWhatTheDriveMounts) {
    const std::string image = dir.file("disk.d81");
    ASSERT_EQ(tool({"create", image, "--label", "WORK", "--id", "W1"}).exitCode, 0);
    ProcessResult r = tool({"info", image});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    for (const char* line : {"Kind:         1581\n", "Label:        \"WORK\"\n", "Disk ID:      W1\n",
                             "DOS type:     2D\n", "DOS version:  D (matches the kind)\n", "Blocks free:  3160\n"})
        EXPECT_TRUE(contains(r.out, line)) << line << " in\n" << r.out;

    auto bytes = readBytes(image);
    bytes[399360 + 2] = 'X';
    bytes[399360 + 4 + 4] = 0x01;  // after "WORK"
    writeBytes(image, bytes);
    r = tool({"info", image});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(contains(r.out, "DOS version:  X (the kind expects D: no access)\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "Label:        \"WORK{$01}\"\n")) << "as the directory shows it:\n" << r.out;
}

TEST_F(ImageTool, BamListsEveryTrackAndFollowsTheCounts) {
    const std::string image = dir.file("disk.d64");
    ASSERT_EQ(tool({"create", image}).exitCode, 0);
    auto bytes = readBytes(image);
    bytes[t18s0 + 4] = 20;     // track 1: one sector fewer free
    bytes[t18s0 + 5] = 0xFE;   // sector 0 in use
    writeBytes(image, bytes);
    const ProcessResult r = tool({"bam", image});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "    1    20  *....................\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "   18    17  **.................\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "   35    17  .................\n")) << r.out;
    EXPECT_FALSE(contains(r.out, "   36 ")) << r.out;
    EXPECT_TRUE(r.out.ends_with("\n663 blocks free\n")) << r.out;
}

TEST_F(ImageTool, ReadDumpsOneSector) {
    const std::string image = dir.file("disk.d64");
    ASSERT_EQ(tool({"create", image}).exitCode, 0);
    const ProcessResult r = tool({"read", image, "18", "0"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "Track 18 sector 0 (offset 91392)\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "00: 12 01 41 00 15 FF FF 1F 15 FF FF 1F 15 FF FF 1F  ..A.............\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "90: 56 45 53 50 41 52 4F A0 A0 A0 A0 A0 A0 A0 A0 A0  VESPARO.........\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "F0: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00  ................\n")) << r.out;

    const ProcessResult directory = tool({"read", image, "18", "1"});
    EXPECT_TRUE(contains(directory.out, "00: 00 FF 00 00")) << directory.out;
}

// A new D16 ends before track 255: its sectors cannot be read until one is written.
TEST_F(ImageTool, AFailedReadFailsTheCommandAndNamesTheReadError) {
    const std::string image = dir.file("disk.d16");
    ASSERT_EQ(tool({"create", image}).exitCode, 0);
    ProcessResult r = tool({"read", image, "255", "0"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "") << "no dump of zeros";
    EXPECT_TRUE(contains(r.err, "20, READ ERROR, 255, 0")) << r.err;

    ASSERT_EQ(tool({"add", image, "FAR"}).exitCode, 0);
    std::vector<std::uint8_t> bytes = readBytes(image);
    const std::size_t slot0 = (17 * 256 + 1) * 256 + 2;  // 18/1, the first entry
    bytes[slot0 + 1] = 255;                            // its chain starts on track 255
    bytes[slot0 + 2] = 3;
    bytes[slot0 + 28] = 1;
    writeBytes(image, bytes);
    r = tool({"scratch", image, "FAR"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(contains(r.err, "20, READ ERROR, 255, 3")) << r.err;
    EXPECT_FALSE(contains(r.err, "73, ")) << r.err;
    EXPECT_EQ(readBytes(image), bytes);
}

TEST_F(ImageTool, DriveStatusesExitWithOne) {
    const std::string image = dir.file("disk.d64");
    ASSERT_EQ(tool({"create", image}).exitCode, 0);
    ProcessResult r = tool({"read", image, "36", "0"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(contains(r.err, "66, ILLEGAL TRACK AND SECTOR, 36, 0")) << r.err;
    r = tool({"read", image, "18", "19"});
    EXPECT_EQ(r.exitCode, 1);
    for (const char* command : {"info", "bam"}) {
        r = tool({command, dir.file("absent.d64")});
        EXPECT_EQ(r.exitCode, 1) << command;
        EXPECT_TRUE(contains(r.err, dir.file("absent.d64") + ": no such file")) << command << ": " << r.err;
    }
}

TEST_F(ImageTool, UsageErrorsExitWithTwoAndAHint) {
    const std::string image = dir.file("disk.d64");
    const std::vector<std::vector<std::string>> wrong = {
        {},
        {"format", image},
        {"info"},
        {"info", dir.file("disk.txt")},
        {"create", dir.file("x.d64"), "--kind", "1542"},
        {"create", dir.file("x.d64"), "--id", "ABC"},
        {"create", dir.file("x.d64"), "--label", "SEVENTEEN CHARS17"},
        {"read", image, "18"},
        {"read", image, "eighteen", "0"},
        {"read", image, "18", "256"},
        {"create", dir.file(std::string(90, 'L') + ".d64")},  // a name the drive cannot hold whole
    };
    for (const auto& args : wrong) {
        const ProcessResult r = tool(args);
        std::string shown;
        for (const auto& a : args) shown += a + " ";
        EXPECT_EQ(r.exitCode, 2) << shown;
        EXPECT_TRUE(contains(r.err, "--help' for usage.\n")) << shown << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << "the error and one hint: " << r.err;
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "no image made, under no name cut short";
}

TEST_F(ImageTool, HelpEverywhere) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--help"}, {"create", "--help"}, {"info", "--help"}, {"bam", "--help"}, {"read", "--help"}}) {
        const ProcessResult r = tool(args);
        EXPECT_EQ(r.exitCode, 0) << args.front();
        EXPECT_TRUE(contains(r.out, "Usage:")) << r.out;
    }
    EXPECT_TRUE(contains(tool({"create", "--help"}).out, "--force"));
    EXPECT_TRUE(contains(tool({"read", "--help"}).out, "SECTOR"));
}

}  // namespace
}  // namespace vesparo
