// The virtual drive against a PC side built from the line routines, over a real
// cable file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "tests/e2e/drive_pc_peer.hpp"
#include "tests/support/process.hpp"
#include "tests/support/temp_dir.hpp"

namespace vesparo::test {
namespace {

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

class VirtualDrive : public ::testing::Test {
protected:
    ProcessResult drive(const std::string& script, const std::string& timeout = "20") {
        return run({binary("vesparo-drive"), "--cable=" + cable, "--timeout=" + timeout}, script);
    }
    std::unique_ptr<PcPeer> peer(std::vector<std::uint8_t> image = {}) {
        return std::make_unique<PcPeer>(cable, std::move(image));
    }
    static void put(std::vector<std::uint8_t>& image, int track, int sector, const std::vector<std::uint8_t>& bytes) {
        std::copy(bytes.begin(), bytes.end(), image.begin() + d64Offset(track, sector));
    }
    static bool haveCc1541() { return ::access("/usr/bin/cc1541", X_OK) == 0; }

    TempDir dir;
    std::string cable = dir.file("cable");
};

TEST_F(VirtualDrive, JobsTravelWithTheirBytesInOrder) {
    std::vector<std::uint8_t> image(d64Size, 0);
    std::vector<std::uint8_t> header(256);
    for (int i = 0; i < 256; ++i) header[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    put(image, 18, 0, header);
    // The hex file as `read` prints a sector, in lower case.
    std::vector<std::uint8_t> hexSector(256);
    std::string hexFile;
    for (int i = 0; i < 256; ++i) {
        hexSector[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i * 3);
        char text[16];
        if (i % 16 == 0) {
            std::snprintf(text, sizeof text, "\n%02x:", i);
            hexFile += text;
        }
        std::snprintf(text, sizeof text, " %02x", hexSector[static_cast<std::size_t>(i)]);
        hexFile += text;
    }
    writeText(dir.file("sector.hex"), hexFile);

    auto pc = peer(image);
    const auto result = drive(
        "connect\n"
        "track 18 0\n"
        "read\n"
        "verify\n"
        "id\n"
        "format 5 65 $42\n"
        "id\n"
        "move -4\n"
        "header 1 2 3 4 5 6 7 8 9 10 0x0B\n"
        "init I0:GAMES\n"
        "imagedir\n"
        "raw 99\n"
        "raw 2 7\n"
        "track 3 4\n"
        "write --fill $AA\n"
        "track 3 5\n"
        "write " + dir.file("sector.hex") + "\n"
        "connect\n"
        "quit\n"
        "this line is never read\n");
    ASSERT_TRUE(pc->waitForQuit()) << pc->failure() << result.err;
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(pc->failure(), "");

    const auto out = lines(result.out);
    ASSERT_EQ(out.size(), 1u + 16 + 16 + 1 + 1 + 1 + 1) << result.out;
    EXPECT_EQ(out[0], "connected");
    EXPECT_EQ(out[1], "00: 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F  ................");
    EXPECT_EQ(out[16], "F0: F0 F1 F2 F3 F4 F5 F6 F7 F8 F9 FA FB FC FD FE FF  ................");
    EXPECT_EQ(out[17], out[1]) << "verify sends what read sends";
    EXPECT_EQ(out[33], "id 30 30");
    EXPECT_EQ(out[34], "id 41 42");
    EXPECT_EQ(out[35], "init reply 0");
    EXPECT_EQ(out[36], "connected");

    EXPECT_EQ(pc->log(), (std::vector<std::string>{
                             "connected after 256 bytes", "job 1 18 0", "job 3", "job 9", "job 8", "job 6 5 AB",
                             "job 8", "job 5 252", "job 7 1 2 3 4 5 6 7 8 9 10 11", "job 10 8 'I0:GAMES'", "job 11",
                             "job 99", "job 2 7", "job 1 3 4", "job 4 3 4", "job 1 3 5", "job 4 3 5",
                             "connected after 256 bytes", "job 240"}));
    EXPECT_EQ(pc->sector(3, 4), std::vector<std::uint8_t>(256, 0xAA));
    EXPECT_EQ(pc->sector(3, 5), hexSector);
}

TEST_F(VirtualDrive, InitializeSendsItsNameAndPrintsTheReply) {
    auto pc = peer();
    pc->initReply = 1;
    const auto result = drive("connect\ninit \"I0:NO SUCH\"\ninit\nquit\n");
    ASSERT_TRUE(pc->waitForQuit()) << pc->failure() << result.err;
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(lines(result.out), (std::vector<std::string>{"connected", "init reply 1", "init reply 1"}));
    EXPECT_EQ(pc->log()[1], "job 10 10 'I0:NO SUCH'");
    EXPECT_EQ(pc->log()[2], "job 10 0 ''");
}

TEST_F(VirtualDrive, DirectoryAndLoadReadAnImageMadeByAnotherTool) {
    if (!haveCc1541()) GTEST_SKIP() << "cc1541 is not installed";
    std::vector<std::uint8_t> program(600);
    for (std::size_t i = 0; i < program.size(); ++i) program[i] = static_cast<std::uint8_t>(i * 7);
    writeBytes(dir.file("hello.prg"), program);
    writeText(dir.file("notes.seq"), "notes here");
    const auto made = run({"/usr/bin/cc1541", "-n", "test disk", "-i", "ab 2a", "-f", "hello", "-w",
                           dir.file("hello.prg"), "-f", "notes", "-T", "SEQ", "-P", "-w", dir.file("notes.seq"),
                           dir.file("t.d64")});
    ASSERT_EQ(made.exitCode, 0) << made.err;

    auto pc = peer(readBytes(dir.file("t.d64")));
    const auto result = drive("connect\ndir\nload HELLO " + dir.file("hello.out") + "\nload N* " +
                              dir.file("notes.out") + "\nquit\n");
    ASSERT_TRUE(pc->waitForQuit()) << pc->failure() << result.err;
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(lines(result.out), (std::vector<std::string>{
                                     "connected",
                                     "0 \"TEST DISK       \" AB 2A",
                                     "3    \"HELLO\"            PRG",
                                     "1    \"NOTES\"            SEQ<",
                                     "660 BLOCKS FREE.",
                                     "loaded 600 bytes",
                                     "loaded 10 bytes",
                                 }));
    EXPECT_EQ(readBytes(dir.file("hello.out")), program);
    EXPECT_EQ(readText(dir.file("notes.out")), "notes here");
}

TEST_F(VirtualDrive, NewFormatsEveryTrackAndWritesABlankDirectory) {
    auto pc = peer();
    writeText(dir.file("new.script"), "connect\nnew MY DISK,XY\ndir\nquit\n");
    const auto result = run({binary("vesparo-drive"), "--cable=" + cable, dir.file("new.script")});
    ASSERT_TRUE(pc->waitForQuit()) << pc->failure() << result.err;
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(lines(result.out),
              (std::vector<std::string>{"connected", "0 \"MY DISK         \" XY 2A", "664 BLOCKS FREE."}));
    const auto& log = pc->log();
    ASSERT_GE(log.size(), 36u);
    for (int track = 1; track <= 35; ++track)
        EXPECT_EQ(log[static_cast<std::size_t>(track)], "job 6 " + std::to_string(track) + " XY");
    EXPECT_EQ(log[36], "job 1 18 0");
    EXPECT_EQ(log[37], "job 4 18 0");
    EXPECT_EQ(log[38], "job 1 18 1");
    EXPECT_EQ(log[39], "job 4 18 1");

    std::vector<std::uint8_t> directory(256, 0);
    directory[1] = 0xFF;
    EXPECT_EQ(pc->sector(18, 1), directory);
    const auto header = pc->sector(18, 0);
    EXPECT_EQ(header[0x48], 17) << "track 18: header and directory sector in use";
    EXPECT_EQ(header[0x49], 0xFC);
    if (haveCc1541()) {
        const auto made = run({"/usr/bin/cc1541", "-n", "my disk", "-i", "xy 2a", dir.file("blank.d64")});
        ASSERT_EQ(made.exitCode, 0) << made.err;
        auto blank = readBytes(dir.file("blank.d64"));
        blank[static_cast<std::size_t>(d64Offset(18, 0)) + 0xA4] = 0xA0;  // the other tool takes "xy 2a" literally
        const auto at = d64Offset(18, 0);
        EXPECT_EQ(header, std::vector<std::uint8_t>(blank.begin() + at, blank.begin() + at + 256))
            << "the header sector matches another tool's blank disk";
    }
}

TEST_F(VirtualDrive, BrokenChainsEndWithAnError) {
    std::vector<std::uint8_t> header(256, 0xA0);
    header[0] = 18;
    header[1] = 1;
    std::vector<std::uint8_t> loopingDirectory(256, 0);
    loopingDirectory[0] = 18;
    loopingDirectory[1] = 1;
    std::vector<std::uint8_t> directory(256, 0);
    directory[1] = 0xFF;
    const auto entry = [&](std::size_t slot, const char* name, int track, int sector) {
        std::uint8_t* at = directory.data() + 32 * slot;
        at[2] = 0x82;
        at[3] = static_cast<std::uint8_t>(track);
        at[4] = static_cast<std::uint8_t>(sector);
        std::fill(at + 5, at + 21, 0xA0);
        std::copy(name, name + std::strlen(name), at + 5);
    };
    entry(0, "LOOP", 17, 0);
    entry(1, "OUTSIDE", 17, 1);
    std::vector<std::uint8_t> selfLink(256, 0x11);
    selfLink[0] = 17;
    selfLink[1] = 0;
    std::vector<std::uint8_t> offDisk(256, 0x22);
    offDisk[0] = 41;  // past the 40 tracks a head reaches
    offDisk[1] = 0;

    const struct {
        bool loopingDirectory;
        std::string command;
        const char* says;
    } cases[] = {
        {true, "dir", "the directory chain loops"},
        {false, "load LOOP " + dir.file("loop.out"), "the file's block chain loops"},
        {false, "load OUTSIDE " + dir.file("outside.out"), "leads to track 41 sector 0"},
        {false, "load MISSING " + dir.file("missing.out"), "file not found: MISSING"},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> image(d64Size, 0);
        put(image, 18, 0, header);
        put(image, 18, 1, c.loopingDirectory ? loopingDirectory : directory);
        put(image, 17, 0, selfLink);
        put(image, 17, 1, offDisk);
        auto pc = peer(image);
        const auto result = drive("connect\n" + c.command + "\nquit\n");
        pc->stop();
        EXPECT_EQ(result.exitCode, 1) << c.command;
        EXPECT_NE(result.err.find("line 2: "), std::string::npos) << result.err;
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
    }
}

TEST_F(VirtualDrive, ChecksumMismatchIsAnError) {
    auto pc = peer();
    pc->corruptChecksum = true;
    const auto result = drive("connect\ntrack 18 0\nread\nquit\n");
    pc->stop();
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("line 3: checksum mismatch: the PC sent 01, the sector gives 00"), std::string::npos)
        << result.err;
}

TEST_F(VirtualDrive, APcThatDoesNotAnswerEndsTheDriveAfterTheTimeout) {
    const auto result = drive("connect\n", "0.2");
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("no answer from the PC within 0.2 s"), std::string::npos) << result.err;
    EXPECT_TRUE(std::filesystem::exists(cable)) << "the cable file was created";
}

TEST_F(VirtualDrive, MalformedLinesAreRefused) {
    const struct {
        const char* script;
        const char* says;
    } cases[] = {
        {"# a comment\n\ntrack 18\n", "line 3: usage: track TRACK SECTOR"},
        {"bogus\n", "line 1: unknown command 'bogus'"},
        {"move 300\n", "the step count must be a number from -128 to 255, not '300'"},
        {"format 1 2\n", "usage: format TRACK ID1 ID2"},
        {"header 1 2 3\n", "usage: header"},
        {"track 18 x\n", "the sector must be a number"},
        {"raw 256\n", "the job code must be a number from 0 to 255"},
        {"write\n", "usage: write"},
        {"write --fill\n", "usage: write"},
        {"new DISK\n", "usage: new NAME,ID"},
        {"new DISK,ABC\n", "usage: new NAME,ID"},
        {"load \"A B out\n", "a quote is not closed"},
        {"read extra\n", "usage: read"},
    };
    for (const auto& c : cases) {
        const auto result = drive(c.script, "0.2");
        EXPECT_EQ(result.exitCode, 1) << c.script;
        EXPECT_NE(result.err.find(c.says), std::string::npos) << c.script << " -> " << result.err;
        EXPECT_EQ(result.err.find("no answer"), std::string::npos) << "refused before any job: " << result.err;
    }
}

}  // namespace
}  // namespace vesparo::test
