#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "tests/support/d64_image.hpp"
#include "tests/support/process.hpp"
#include "tests/support/temp_dir.hpp"

namespace vesparo {
namespace {

using test::binary;
using test::D64Image;
using test::ProcessResult;

ProcessResult tool(const std::vector<std::string>& args) {
    std::vector<std::string> argv{binary("vesparo-image")};
    argv.insert(argv.end(), args.begin(), args.end());
    return test::run(argv, {}, {}, std::chrono::seconds(20));
}

bool contains(const std::string& text, const std::string& needle) { return text.find(needle) != std::string::npos; }

class FileCommands : public ::testing::Test {
protected:
    void SetUp() override {
        image = dir.file("disk.d64");
        ASSERT_EQ(tool({"create", image}).exitCode, 0);
    }
    void expectDone(const std::vector<std::string>& args) {
        const ProcessResult r = tool(args);
        EXPECT_EQ(r.exitCode, 0) << args.front() << ": " << r.err;
    }
    test::TempDir dir;
    std::string image;
};

TEST_F(FileCommands, DirListsTheEntriesAddedInOrder) {
    expectDone({"add", image, "FIRST"});
    expectDone({"add", image, "NOTES", "--type", "seq"});
    expectDone({"add", image, "KEEP", "--type", "USR<"});
    expectDone({"add", image, "SUB", "--type", "DIR"});
    const ProcessResult r = tool({"dir", image});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out,
              "0 \"VESPARO         \" ZK 2A\n"
              "0    \"FIRST\"            PRG\n"
              "0    \"NOTES\"            SEQ\n"
              "0    \"KEEP\"             USR<\n"
              "0    \"SUB\"              DIR\n"
              "664 BLOCKS FREE.\n");
}

TEST_F(FileCommands, DirShowsBlocksAndBytesAsACommodoreScreenDoes) {
    D64Image disk("ODD\x01LABEL");
    disk.chain({{19, 0}, {19, 10}});
    disk.entry(18, 1, 0, {0x82, std::string("A\xA0") + "B", 19, 0, 2});
    disk.entry(18, 1, 1, {0x01, "OPEN\x7F", 0, 0, 300});
    disk.entry(18, 1, 2, {0x83, "A", 0, 0, 1});
    disk.entry(18, 1, 3, {0x07, "STRANGE"});
    disk.save(image);
    const ProcessResult r = tool({"dir", image});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out,
              "0 \"ODD{$01}LABEL       \" ID 2A\n"
              "2    \"A\"B               PRG\n"
              "300  \"OPEN{$7F}\"       *SEQ\n"
              "1    \"A\"                USR\n"
              "0    \"STRANGE\"         ?????\n"
              "662 BLOCKS FREE.\n");
}

TEST_F(FileCommands, FindReportsTheFirstHit) {
    D64Image disk;
    disk.chain({{17, 0}, {17, 10}, {17, 20}});
    disk.entry(18, 1, 0, {0x81, "GAMES.TXT", 0, 0, 1});
    disk.entry(18, 1, 4, {0x82, "GAMES", 17, 0, 3});
    disk.save(image);
    ProcessResult r = tool({"find", image, "GAMES*"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "\"GAMES.TXT\" SEQ, 1 block, first block 0/0, entry in 18/1 slot 0\n");
    r = tool({"find", image, "GAMES*", "--type", "prg"});
    EXPECT_EQ(r.out, "\"GAMES\" PRG, 3 blocks, first block 17/0, entry in 18/1 slot 4\n");
    r = tool({"find", image, "GAMES", "--type", "rel"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(contains(r.err, ": no file matches \"GAMES\"")) << r.err;
}

TEST_F(FileCommands, AddRefusesAnExistingNameUnlessReplacingTheSameType) {
    expectDone({"add", image, "TWICE"});
    ProcessResult r = tool({"add", image, "TWICE"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(contains(r.err, "63, FILE EXISTS, 0, 0")) << r.err;
    EXPECT_TRUE(contains(r.err, "--replace")) << r.err;
    r = tool({"add", image, "TWICE", "--type", "SEQ", "--replace"});
    EXPECT_EQ(r.exitCode, 1) << "another type is not replaced";
    EXPECT_TRUE(contains(r.err, "The existing file is PRG: scratch it first.")) << r.err;
    EXPECT_FALSE(contains(r.err, "--replace")) << "replacing cannot help here: " << r.err;
    r = tool({"add", image, "TWICE", "--replace"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "Added \"TWICE\" PRG in 18/1 slot 0, 664 blocks free\n");
    EXPECT_EQ(tool({"dir", image}).out, "0 \"VESPARO         \" ZK 2A\n0    \"TWICE\"            PRG\n664 BLOCKS FREE.\n");
}

TEST_F(FileCommands, AddExtendsTheDirectoryUntilItsTrackIsFull) {
    for (int i = 0; i < 144; ++i) ASSERT_EQ(tool({"add", image, "F" + std::to_string(i)}).exitCode, 0) << i;
    const ProcessResult r = tool({"add", image, "ONE TOO MANY"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(contains(r.err, ": the directory is full")) << r.err;
    const ProcessResult listing = tool({"dir", image});
    EXPECT_TRUE(contains(listing.out, "0    \"F143\"             PRG\n664 BLOCKS FREE.\n")) << "the directory track is not counted";
    EXPECT_EQ(std::count(listing.out.begin(), listing.out.end(), '\n'), 146);
}

TEST_F(FileCommands, ScratchFreesEveryMatchingFileAndReportsEachLockedOne) {
    D64Image disk;
    disk.chain({{17, 0}, {17, 10}});
    disk.chain({{19, 0}});
    disk.chain({{20, 0}, {20, 10}, {20, 1}});
    disk.chain({{21, 0}});
    disk.entry(18, 1, 0, {0xC2, "GAME2", 20, 0, 3});  // a locked file before the others
    disk.entry(18, 1, 1, {0x82, "GAME1", 17, 0, 2});
    disk.entry(18, 1, 2, {0x81, "GAME NOTES", 19, 0, 1});
    disk.entry(18, 1, 3, {0xC1, "GAME3", 21, 0, 1});
    disk.entry(18, 1, 4, {0x82, "OTHER", 0, 0, 0});
    disk.save(image);
    const int freeBefore = disk.blocksFree();

    ProcessResult r = tool({"scratch", image, "GAME*", "--type", "PRG"});
    EXPECT_EQ(r.exitCode, 1) << "the locked GAME2 is refused";
    EXPECT_EQ(r.out, "Scratched \"GAME1\" PRG, 2 blocks\n1 file scratched, " + std::to_string(freeBefore + 2) +
                         " blocks free\n");
    EXPECT_EQ(r.err, "vesparo-image: " + image + ": not scratched \"GAME2\" PRG<: 80, FILE IS LOCKED, 0, 0\n");

    r = tool({"scratch", image, "GAME*"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(contains(r.out, "Scratched \"GAME NOTES\" SEQ, 1 block\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "1 file scratched, " + std::to_string(freeBefore + 3) + " blocks free\n")) << r.out;
    EXPECT_EQ(r.err, "vesparo-image: " + image + ": not scratched \"GAME2\" PRG<: 80, FILE IS LOCKED, 0, 0\n" +
                         "vesparo-image: " + image + ": not scratched \"GAME3\" SEQ<: 80, FILE IS LOCKED, 0, 0\n");

    r = tool({"scratch", image, "GAME*", "--force"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "2 files scratched, " + std::to_string(freeBefore + 7) + " blocks free\n")) << r.out;
    EXPECT_EQ(tool({"dir", image}).out, "0 \"TEST DISK       \" ID 2A\n0    \"OTHER\"            PRG\n" +
                                            std::to_string(freeBefore + 7) + " BLOCKS FREE.\n");

    r = tool({"scratch", image, "GAME*"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(contains(r.err, ": no file matches")) << r.err;
}

TEST_F(FileCommands, ScratchByTypeTakesFilesOfThatTypeOnly) {
    // One file of every type (the DEL one without blocks), and a second PRG that the
    // pattern below leaves out.
    D64Image disk;
    const struct {
        std::uint8_t type;
        const char* name;
        int track;
    } files[] = {{0x80, "DEL FILE", 17}, {0x81, "SEQ FILE", 19}, {0x82, "PRG FILE", 20},
                 {0x83, "USR FILE", 21}, {0x84, "REL FILE", 22}, {0x82, "PRG TWO", 23}};
    int slot = 0;
    for (const auto& f : files) {
        const bool del = f.type == 0x80;
        if (!del) disk.chain({{f.track, 0}});
        disk.entry(18, 1, slot++, {f.type, f.name, static_cast<std::uint8_t>(del ? 0 : f.track), 0,
                                   static_cast<std::uint16_t>(del ? 0 : 1)});
    }
    const std::string del = "0    \"DEL FILE\"         DEL\n", seq = "1    \"SEQ FILE\"         SEQ\n",
                      prg = "1    \"PRG FILE\"         PRG\n", usr = "1    \"USR FILE\"         USR\n",
                      rel = "1    \"REL FILE\"         REL\n", prgTwo = "1    \"PRG TWO\"          PRG\n";
    const std::string all = del + seq + prg + usr + rel + prgTwo;
    const struct {
        const char* pattern;
        const char* type;
        std::string left;  // the entries still listed
    } cases[] = {
        {"*", "USR", del + seq + prg + rel + prgTwo},
        {"*", "SEQ", del + prg + usr + rel + prgTwo},
        {"*", "DEL", seq + prg + usr + rel + prgTwo},
        {"*", "PRG", del + seq + usr + rel},
        {"*FILE", "PRG", del + seq + usr + rel + prgTwo},
        {"*", "REL", del + seq + prg + usr + prgTwo},
        {"*", "any", ""},
    };
    for (const auto& c : cases) {
        disk.save(image);
        ASSERT_EQ(tool({"dir", image}).out, "0 \"TEST DISK       \" ID 2A\n" + all + "659 BLOCKS FREE.\n");
        const ProcessResult r = tool({"scratch", image, c.pattern, "--type", c.type});
        EXPECT_EQ(r.exitCode, 0) << c.pattern << " " << c.type << ": " << r.err;
        const int left = static_cast<int>(std::count(c.left.begin(), c.left.end(), '\n')) -
                         (c.left.find("DEL FILE") != std::string::npos);
        EXPECT_EQ(tool({"dir", image}).out, "0 \"TEST DISK       \" ID 2A\n" + c.left +
                                                std::to_string(664 - left) + " BLOCKS FREE.\n")
            << c.pattern << " " << c.type;
    }
}

TEST_F(FileCommands, ANameToAddHoldsNoWildcard) {
    D64Image disk;
    disk.chain({{17, 0}, {17, 10}, {17, 20}});
    disk.entry(18, 1, 0, {0x82, "APPLE", 17, 0, 3});
    disk.save(image);
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"add", image, "A*", "--replace"}, {"add", image, "A*"}, {"add", image, "APPL?", "--replace"},
             {"add", image, "*"}, {"add", image, "?"}}) {
        const ProcessResult r = tool(args);
        EXPECT_EQ(r.exitCode, 2) << args[2];
        EXPECT_TRUE(contains(r.err, "a file name holds none of")) << r.err;
        EXPECT_EQ(D64Image::load(image).bytes, disk.bytes) << args[2] << ": nothing changed";
    }
}

TEST_F(FileCommands, DamagedImagesFinish) {
    D64Image disk;
    disk.link(18, 1, 18, 4);
    disk.link(18, 4, 18, 1);  // the directory chain loops
    disk.allocate(18, 4);
    disk.chain({{19, 0}, {19, 10}});
    disk.link(19, 10, 19, 0);  // so does the file's block chain
    disk.entry(18, 1, 0, {0x82, "LOOPY", 19, 0, 2});
    for (int slot = 1; slot < 8; ++slot) disk.entry(18, 1, slot, {0x81, "A" + std::to_string(slot)});
    for (int slot = 0; slot < 8; ++slot) disk.entry(18, 4, slot, {0x81, "B" + std::to_string(slot)});
    disk.save(image);

    ProcessResult r = tool({"dir", image});
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 18) << "each entry once:\n" << r.out;
    r = tool({"find", image, "NOT THERE"});
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 1);
    r = tool({"scratch", image, "LOOPY"});
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(D64Image::load(image).bytes, disk.bytes) << "a looping file is kept whole";
}

// A directory chain that loops, leaves the disk or runs into the header: the entries
// beyond the break are out of sight, so no command changes such a disk (a new entry
// or a rebuilt map would cost them), and the reading commands show what they reach
// and say where the chain breaks.
struct BrokenDirectory {
    const char* what;
    int track, sector;     // where 18/1 links to
    const char* linkText;  // how the tool names the link
};

void PrintTo(const BrokenDirectory& c, std::ostream* os) { *os << c.what; }

class BrokenDirectories : public FileCommands, public ::testing::WithParamInterface<BrokenDirectory> {};

TEST_P(BrokenDirectories, RefuseEveryChangeAndListWhatTheyReach) {
    const BrokenDirectory& c = GetParam();
    D64Image disk;
    disk.chain({{17, 0}});
    disk.sector(17, 0)[1] = 3;  // the last used byte
    disk.sector(17, 0)[2] = 'H';
    disk.sector(17, 0)[3] = 'I';
    disk.entry(18, 1, 0, {0x82, "SEEN", 17, 0, 1});
    disk.link(18, 1, c.track, c.sector);
    disk.save(image);
    const std::string pcFile = dir.file("new.prg");
    test::writeText(pcFile, "NEW");

    const std::vector<std::vector<std::string>> changes = {
        {"write", image, pcFile},     {"add", image, "NEW"},  {"rename", image, "SEEN", "OTHER"},
        {"label", image, "NEW NAME"}, {"scratch", image, "SEEN"}, {"validate", image, "--fix"},
    };
    for (const auto& args : changes) {
        const ProcessResult r = tool(args);
        ASSERT_FALSE(r.timedOut) << args[0];
        EXPECT_EQ(r.exitCode, 1) << args[0] << ": " << r.out << r.err;
        EXPECT_TRUE(contains(r.err, c.linkText)) << args[0] << ": " << r.err;
        EXPECT_EQ(D64Image::load(image).bytes, disk.bytes) << args[0] << ": the image is left as it was";
    }

    ProcessResult r = tool({"dir", image});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(contains(r.out, "1    \"SEEN\"             PRG\n")) << r.out;
    EXPECT_TRUE(contains(r.err, c.linkText)) << r.err;
    r = tool({"find", image, "SEEN"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(contains(r.out, "\"SEEN\" PRG, 1 block")) << r.out;
    EXPECT_TRUE(contains(r.err, c.linkText)) << r.err;
    r = tool({"extract", image, "SEEN", "--out", dir.file("seen.prg")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(test::readText(dir.file("seen.prg")), "HI");
    EXPECT_TRUE(contains(r.err, c.linkText)) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Links, BrokenDirectories,
    ::testing::Values(BrokenDirectory{"a loop", 18, 1, "its link in 18/1 points back to 18/1"},
                      BrokenDirectory{"off the disk", 36, 0, "its link in 18/1 points to 36/0, which the disk lacks"},
                      BrokenDirectory{"into the header", 18, 0,
                                      "its link in 18/1 points to 18/0, the header or a map sector"}));

// The 1571 keeps its second side's map in 53/0: a directory running through it would
// have the rebuilt map written over its link.
TEST_F(FileCommands, ADirectoryThroughTheSecondMapSectorIsRefused) {
    const std::string d71 = dir.file("disk.d71");
    ASSERT_EQ(tool({"create", d71}).exitCode, 0);
    for (int i = 0; i < 12; ++i) ASSERT_EQ(tool({"add", d71, "F" + std::to_string(i)}).exitCode, 0);
    std::vector<std::uint8_t> bytes = test::readBytes(d71);
    const std::size_t sector53_0 = (683 + 17 * 21) * 256;
    bytes[sector53_0] = 18;  // 18/1 -> 53/0 -> 18/4, where the last four entries lie
    bytes[sector53_0 + 1] = 4;
    bytes[(17 * 21 + 1) * 256] = 53;
    bytes[(17 * 21 + 1) * 256 + 1] = 0;
    test::writeBytes(d71, bytes);
    for (const std::vector<std::string>& args : {std::vector<std::string>{"validate", d71, "--fix"},
                                                 std::vector<std::string>{"add", d71, "NEW"}}) {
        const ProcessResult r = tool(args);
        EXPECT_EQ(r.exitCode, 1) << args[0];
        EXPECT_TRUE(contains(r.err, "its link in 18/1 points to 53/0, the header or a map sector")) << r.err;
        EXPECT_EQ(test::readBytes(d71), bytes) << args[0];
    }
}

// The damaged images of the reliability findings, through the tool: each command ends,
// and no file is lost.
TEST_F(FileCommands, DamagedImagesCostNoFile) {
    D64Image disk;
    for (int slot = 0; slot < 8; ++slot) disk.entry(18, 1, slot, {0x81, "OLD" + std::to_string(slot)});
    disk.sector(18, 0)[4 * 18 + 1] |= 0x03;  // the map calls the header and 18/1 free
    disk.save(image);
    ProcessResult r = tool({"add", image, "NEW"});
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "in 18/4 slot 0")) << r.out;
    r = tool({"dir", image});
    for (int slot = 0; slot < 8; ++slot) EXPECT_TRUE(contains(r.out, "\"OLD" + std::to_string(slot) + "\"")) << r.out;

    // Read-only, with a sector the map calls free that still holds entries.
    D64Image stale;
    for (int slot = 0; slot < 8; ++slot) {
        stale.entry(18, 1, slot, {0x81, "A" + std::to_string(slot)});
        stale.entry(18, 4, slot, {0x81, "B" + std::to_string(slot)});
    }
    stale.save(image);
    ASSERT_EQ(::chmod(image.c_str(), 0444), 0);
    r = tool({"add", image, "NEW"});
    ASSERT_FALSE(r.timedOut) << "the addition ends";
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(contains(r.err, "26, WRITE PROTECT ON, 18, 0")) << r.err;
    EXPECT_EQ(D64Image::load(image).bytes, stale.bytes);
    ASSERT_EQ(::chmod(image.c_str(), 0644), 0);

    // A file cross-linked into another listed file is not scratched.
    D64Image cross;
    cross.chain({{19, 0}, {19, 10}});
    cross.chain({{20, 0}});
    cross.link(20, 0, 19, 10);
    cross.entry(18, 1, 0, {0x82, "OWNER", 19, 0, 2});
    cross.entry(18, 1, 1, {0x82, "CROSSED", 20, 0, 2});
    cross.save(image);
    r = tool({"scratch", image, "CROSSED"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(contains(r.err, "66, ILLEGAL TRACK AND SECTOR, 19, 10")) << r.err;
    EXPECT_EQ(D64Image::load(image).bytes, cross.bytes);

    // A shifted space would end the name early in every listing: the tool refuses it
    // typed raw or as a code, before the library's own refusal (status 33).
    for (const char* name : {"SHIFTED\xA0SPACE", "SHIFTED{$A0}SPACE"}) {
        r = tool({"add", image, name});
        EXPECT_EQ(r.exitCode, 2) << name;
        EXPECT_EQ(D64Image::load(image).bytes, cross.bytes) << name;
    }
}

TEST_F(FileCommands, UsageErrorsExitWithTwo) {
    const std::vector<std::vector<std::string>> wrong = {
        {"dir"},
        {"find", image},
        {"find", image, ""},
        {"find", image, "X", "--type", "TXT"},
        {"add", image},
        {"add", image, "SEVENTEEN CHARS17"},
        {"add", image, "X", "--type", "any"},
        {"scratch", image, "X", "--type", "?"},
        {"scratch", image, "X", "--replace"},
    };
    for (const auto& args : wrong) {
        const ProcessResult r = tool(args);
        EXPECT_EQ(r.exitCode, 2) << args.front() << " " << (args.size() > 2 ? args[2] : "");
        EXPECT_TRUE(contains(r.err, "--help' for usage.")) << r.err;
    }
    EXPECT_EQ(tool({"dir", image}).out, "0 \"VESPARO         \" ZK 2A\n664 BLOCKS FREE.\n") << "nothing was added";
}

TEST_F(FileCommands, MissingImageIsRefused) {
    for (const char* command : {"dir", "find", "add", "scratch"}) {
        std::vector<std::string> args{command, dir.file("absent.d64")};
        if (std::string(command) != "dir") args.push_back("X");
        const ProcessResult r = tool(args);
        EXPECT_EQ(r.exitCode, 1) << command;
        EXPECT_TRUE(contains(r.err, dir.file("absent.d64") + ": no such file")) << command << ": " << r.err;
    }
}

}  // namespace
}  // namespace vesparo
