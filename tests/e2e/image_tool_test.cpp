#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sstream>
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

std::string readBytesText(const std::string& path, std::size_t from, std::size_t to) {
    const std::vector<std::uint8_t> bytes = readBytes(path);
    return std::string(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.begin() + static_cast<std::ptrdiff_t>(to));
}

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

// The variants beside a new image: 40 tracks, error bytes (one 01, "no error", per
// sector after the last), or both.
TEST_F(ImageTool, CreateMakesTheFortyTrackAndErrorByteVariants) {
    struct Case {
        const char* file;
        std::vector<std::string> options;
        std::size_t bytes;
        std::size_t errorBytes;
        const char* variant;
    };
    const Case cases[] = {
        {"forty.d64", {"--tracks", "40"}, 196608, 0, "40 tracks"},
        {"errors.d64", {"--error-bytes"}, 175531, 683, "35 tracks with error bytes"},
        {"both.d64", {"--tracks", "40", "--error-bytes"}, 197376, 768, "40 tracks with error bytes"},
        {"errors.d71", {"--error-bytes"}, 351062, 1366, "70 tracks with error bytes"},
        {"errors.d81", {"--error-bytes"}, 822400, 3200, "80 tracks with error bytes"},
        {"plain.d64", {"--tracks", "35"}, 174848, 0, "35 tracks"},
    };
    for (const Case& c : cases) {
        const std::string image = dir.file(c.file);
        std::vector<std::string> args{"create", image};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const ProcessResult made = tool(args);
        ASSERT_EQ(made.exitCode, 0) << c.file << ": " << made.err;
        const std::vector<std::uint8_t> bytes = readBytes(image);
        ASSERT_EQ(bytes.size(), c.bytes) << c.file;
        const std::size_t data = c.bytes - c.errorBytes;
        EXPECT_TRUE(std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(data), bytes.end(),
                                [](std::uint8_t b) { return b == 1; }))
            << c.file;
        const ProcessResult info = tool({"info", image});
        EXPECT_TRUE(contains(info.out, std::string("Variant:      ") + c.variant + "\n")) << info.out;
        EXPECT_EQ(tool({"validate", image}).exitCode, 0) << c.file;
    }
    EXPECT_EQ(readBytesText(dir.file("forty.d64"), 174848, 196608), std::string(196608 - 174848, '\0'))
        << "tracks 36 to 40 are empty";
    for (const std::vector<std::string>& wrong : {std::vector<std::string>{"create", dir.file("x.d64"), "--tracks", "41"},
                                                  std::vector<std::string>{"create", dir.file("x.d16"), "--error-bytes"},
                                                  std::vector<std::string>{"create", dir.file("x.d71"), "--tracks", "40"}}) {
        const ProcessResult r = tool(wrong);
        EXPECT_EQ(r.exitCode, 2) << wrong[1];
        EXPECT_TRUE(contains(r.err, "variants")) << r.err;
        EXPECT_FALSE(std::filesystem::exists(wrong[1])) << wrong[1];
    }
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

// Every help text fits the terminal: wrapped to COLUMNS, or to 80 columns where it is
// not set; the extensions come from the kind table, and the exit codes are listed.
TEST_F(ImageTool, HelpFitsTheTerminal) {
    std::vector<std::string> commands = {"--help"};
    for (const char* name : {"create", "info", "bam", "read", "dir", "find", "add", "scratch", "write", "extract",
                             "copy", "rename", "label", "validate"})
        commands.push_back(name);
    for (const auto& [columns, widest] : {std::pair{"", 80u}, std::pair{"70", 70u}}) {
        for (const std::string& command : commands) {
            std::vector<std::string> args = {"/usr/bin/env", "-u", "COLUMNS"};
            if (*columns) args = {"/usr/bin/env", std::string("COLUMNS=") + columns};
            args.insert(args.end(), {binary("vesparo-image"), command});
            if (command != "--help") args.push_back("--help");
            const ProcessResult r = test::run(args);
            ASSERT_EQ(r.exitCode, 0) << command << r.err;
            std::istringstream lines(r.out);
            for (std::string line; std::getline(lines, line);)
                EXPECT_LE(line.size(), widest) << command << " at " << (*columns ? columns : "80") << ": " << line;
        }
    }
    const std::string help = tool({"dir", "--help"}).out;
    EXPECT_TRUE(contains(help, "(.d64 .d71 .d81 .d80 .d30 .d82 .d16)")) << help;
    EXPECT_TRUE(contains(tool({"--help"}).out, "Exit status: 0 done, 1 failed")) << tool({"--help"}).out;
}

// The words of other tools lead to ours, and the option library's messages read as ours.
TEST_F(ImageTool, UsageErrorsSpeakTheToolsLanguage) {
    const std::string image = dir.file("disk.d64");
    const struct {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{"ls", image}, "unknown command 'ls'; did you mean 'dir'?"},
        {{"list", image}, "unknown command 'list'; did you mean 'dir'?"},
        {{"rm", image, "X"}, "unknown command 'rm'; did you mean 'scratch'?"},
        {{"del", image, "X"}, "unknown command 'del'; did you mean 'scratch'?"},
        {{"new", image}, "unknown command 'new'; did you mean 'create'?"},
        {{"format", image}, "unknown command 'format'; did you mean 'create'?"},
        {{}, "no command given; the commands are create, info, bam, read, dir,"},
        {{"info"}, "IMAGE is missing"},
        {{"info", image, "b", "c"}, "more arguments than the command takes: 'b', 'c'"},
        {{"read", image, "x", "0"}, "TRACK is a number from 0 to 255, not 'x'"},
        {{"info", image, "--kind"}, "--kind needs a value"},
        {{"copy", image, image}, "SOURCE PATTERN... DESTINATION takes 3 arguments at least, not 2"},
    };
    for (const auto& c : cases) {
        const ProcessResult r = tool(c.args);
        EXPECT_EQ(r.exitCode, 2) << c.says;
        EXPECT_TRUE(contains(r.err, "vesparo-image: " + c.says)) << r.err;
    }
}

// A read-only file system is named as such, by every command that would write on it.
TEST_F(ImageTool, AReadOnlyFileSystemIsNamed) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a read-only file system needs root";
    const std::string folder = dir.file("ro");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, nullptr) != 0) GTEST_SKIP() << "no tmpfs: " << std::strerror(errno);
    struct Unmount {
        std::string at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{folder};
    const std::string image = folder + "/disk.d64";
    ASSERT_EQ(tool({"create", image}).exitCode, 0);
    writeBytes(dir.file("x.prg"), {1, 2, 3});
    ASSERT_EQ(::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << std::strerror(errno);

    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"create", folder + "/new.d64"}, {"create", image, "--force"}, {"write", image, dir.file("x.prg")},
             {"label", image, "NEW"}}) {
        const ProcessResult r = tool(args);
        EXPECT_EQ(r.exitCode, 1) << args[0];
        EXPECT_TRUE(contains(r.err, "Read-only file system")) << args[0] << ": " << r.err;
        EXPECT_FALSE(contains(r.err, "Permission denied")) << args[0] << ": " << r.err;
    }
    EXPECT_EQ(tool({"dir", image}).exitCode, 0) << "reading still works";
}

// The message style: "1 byte", a locked file named as locked, the holder of a lock named.
TEST_F(ImageTool, MessagesSayWhy) {
    const std::string image = dir.file("disk.d64");
    ASSERT_EQ(tool({"create", image}).exitCode, 0);
    writeBytes(dir.file("one.prg"), {42});
    ProcessResult r = tool({"write", image, dir.file("one.prg")});
    EXPECT_TRUE(contains(r.out, "(1 byte)")) << r.out;
    r = tool({"extract", image, "ONE", "--out", dir.file("back.prg")});
    EXPECT_TRUE(contains(r.out, "(1 byte)")) << r.out;

    ASSERT_EQ(tool({"add", image, "KEEP", "--type", "PRG<"}).exitCode, 0);
    writeBytes(dir.file("keep.prg"), {1, 2});
    r = tool({"write", image, dir.file("keep.prg"), "--replace"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(contains(r.err, "80, FILE IS LOCKED")) << r.err;
    EXPECT_TRUE(contains(r.err, "The existing file is locked")) << r.err;
    EXPECT_FALSE(contains(r.err, "another type")) << r.err;

    // A program that holds the image with an exclusive lock, as a running server does.
    // It holds the lock until its input ends.
    test::Child holder({"/usr/bin/flock", "-x", "-o", image, "-c", "echo locked; cat >/dev/null"});
    ASSERT_TRUE(holder.waitForOutput("locked"));
    r = tool({"label", image, "NEW"});
    holder.closeInput();
    EXPECT_EQ(holder.wait().exitCode, 0);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(contains(r.err, "in use by another program (flock, process " + std::to_string(holder.pid()) + ")"))
        << r.err;
    EXPECT_FALSE(contains(r.err, "a running server?")) << r.err;
}

}  // namespace
}  // namespace vesparo
