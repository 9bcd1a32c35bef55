#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "diskimage/lookup.hpp"
#include "diskimage/scratch.hpp"
#include "diskimage/status.hpp"
#include "host/files.hpp"
#include "tests/support/d64_fixture.hpp"
#include "tests/support/library_fixture.hpp"

namespace vesparo {
namespace {

using test::D64Image;

class ImageScratch : public test::D64Test {
protected:
    // Positions the handle on the file as a lookup hit does, then scratches it.
    void scratch(const std::string& name, bool force = false) {
        handle().hFilename = name;
        handle().hFiletype = 0xFF;
        ASSERT_TRUE(FindFile(h)) << name;
        handle().hForceDel = force;
        ScratchDxx(h);
    }
};

TEST_F(ImageScratch, FreesTheBlocksOfAProgramAndClearsOnlyTheTypeByte) {
    D64Image image;
    image.chain({{19, 0}, {19, 10}, {17, 3}});
    image.entry(18, 1, 2, {0x82, "THREE", 19, 0, 3});
    use(image);
    const D64Image before = disk();
    scratch("THREE");
    const D64Image after = disk();
    for (auto [t, s] : {std::pair{19, 0}, {19, 10}, {17, 3}}) EXPECT_TRUE(after.isFree(t, s)) << t << "/" << s;
    EXPECT_EQ(after.freeCount(19), before.freeCount(19) + 2);
    EXPECT_EQ(after.freeCount(17), before.freeCount(17) + 1);
    EXPECT_EQ(after.blocksFree(), before.blocksFree() + 3);
    const std::uint8_t* slot = after.slot(18, 1, 2);
    EXPECT_EQ(slot[0], 0);
    EXPECT_TRUE(std::equal(slot + 1, slot + 30, before.slot(18, 1, 2) + 1)) << "the other 29 bytes stay";
    EXPECT_EQ(drive(1).DiskStatus, 0);
}

TEST_F(ImageScratch, EntriesThatFreeNoBlocks) {
    D64Image image;
    image.chain({{20, 0}});
    image.entry(18, 1, 0, {0x82, "EMPTY", 0, 0, 0});
    image.entry(18, 1, 1, {0x80, "DELETED", 20, 0, 1});
    use(image);
    const int freeBefore = disk().blocksFree();
    scratch("EMPTY");
    scratch("DELETED");
    const D64Image after = disk();
    EXPECT_EQ(after.blocksFree(), freeBefore);
    EXPECT_FALSE(after.isFree(20, 0)) << "a DEL entry's block is not freed";
    EXPECT_EQ(after.slot(18, 1, 0)[0], 0);
    EXPECT_EQ(after.slot(18, 1, 1)[0], 0);
}

TEST_F(ImageScratch, LockedFileIsRefusedUnlessForced) {
    D64Image image;
    image.chain({{21, 4}, {21, 14}});
    image.entry(18, 1, 0, {0xC2, "LOCKED", 21, 4, 2});
    use(image);
    const auto bytesBefore = disk().bytes;
    scratch("LOCKED");
    EXPECT_EQ(drive(1).DiskStatus, -4);
    EXPECT_EQ(lib.Error, stFileLocked);
    EXPECT_EQ(lib.Device[1]->dErrorMsg, "80, FILE IS LOCKED, 0, 0\r");
    EXPECT_EQ(disk().bytes, bytesBefore) << "nothing changes on the disk";

    scratch("LOCKED", true);
    const D64Image after = disk();
    EXPECT_TRUE(after.isFree(21, 4));
    EXPECT_TRUE(after.isFree(21, 14));
    EXPECT_EQ(after.slot(18, 1, 0)[0], 0);
}

TEST_F(ImageScratch, RelativeFilesFreeDataAndSideSectors) {
    for (std::uint8_t type : {std::uint8_t{0x84}, std::uint8_t{0xC4}}) {
        D64Image image;
        image.chain({{17, 0}, {17, 10}, {17, 20}});
        image.chain({{16, 0}});
        image.entry(18, 1, 0, {type, "RECORDS", 17, 0, 4, 16, 0, 100});
        use(image);
        const int freeBefore = disk().blocksFree();
        scratch("RECORDS", true);
        const D64Image after = disk();
        EXPECT_EQ(after.blocksFree(), freeBefore + 4) << int(type);
        EXPECT_TRUE(after.isFree(16, 0)) << int(type);
        EXPECT_EQ(after.slot(18, 1, 0)[0], 0);
    }
}

TEST_F(ImageScratch, UnclosedProgramIsFreedLikeAClosedOne) {
    D64Image image;
    image.chain({{22, 0}, {22, 10}});
    image.entry(18, 1, 0, {0x02, "SPLAT", 22, 0, 2});
    use(image);
    scratch("SPLAT");
    EXPECT_TRUE(disk().isFree(22, 0));
    EXPECT_TRUE(disk().isFree(22, 10));
}

// Damaged files: the scratch frees nothing, keeps the entry and names the block at
// fault with status 66.
struct DamagedFile {
    const char* what;
    void (*damage)(D64Image&);  // lays out the file "DAMAGED" and what it runs into
    std::string status;
};

void PrintTo(const DamagedFile& c, std::ostream* os) { *os << c.what; }

void damagedProgram(D64Image& image, const std::vector<std::pair<int, int>>& blocks, std::pair<int, int> lastLink) {
    image.chain(blocks);
    image.link(blocks.back().first, blocks.back().second, lastLink.first, lastLink.second);
    image.entry(18, 1, 0, {0x82, "DAMAGED", static_cast<std::uint8_t>(blocks[0].first),
                           static_cast<std::uint8_t>(blocks[0].second), 9});
}

class DamagedFiles : public ImageScratch, public ::testing::WithParamInterface<DamagedFile> {};

TEST_P(DamagedFiles, NothingIsFreedAndTheEntryStays) {
    const DamagedFile& c = GetParam();
    D64Image image;
    c.damage(image);
    use(image);
    const auto before = disk().bytes;
    scratch("DAMAGED");
    EXPECT_EQ(lib.Device[1]->dErrorMsg, c.status);
    EXPECT_EQ(drive(1).DiskStatus, -4);
    EXPECT_EQ(disk().bytes, before) << "not a byte of the image changes";
}

INSTANTIATE_TEST_SUITE_P(
    Damage, DamagedFiles,
    ::testing::Values(
        DamagedFile{"block linking to itself", [](D64Image& d) { damagedProgram(d, {{19, 5}}, {19, 5}); },
                    "66, ILLEGAL TRACK AND SECTOR, 19, 5\r"},
        DamagedFile{"back to the first block",
                    [](D64Image& d) { damagedProgram(d, {{19, 0}, {20, 0}, {19, 10}}, {19, 0}); },
                    "66, ILLEGAL TRACK AND SECTOR, 19, 0\r"},
        DamagedFile{"a track the disk lacks", [](D64Image& d) { damagedProgram(d, {{19, 0}, {20, 3}}, {36, 0}); },
                    "66, ILLEGAL TRACK AND SECTOR, 36, 0\r"},
        DamagedFile{"a sector the track lacks", [](D64Image& d) { damagedProgram(d, {{20, 0}}, {20, 19}); },
                    "66, ILLEGAL TRACK AND SECTOR, 20, 19\r"},
        DamagedFile{"first block outside the disk",
                    [](D64Image& d) { d.entry(18, 1, 0, {0x82, "DAMAGED", 40, 0, 1}); },
                    "66, ILLEGAL TRACK AND SECTOR, 40, 0\r"},
        DamagedFile{"cross-linked into another listed file",
                    [](D64Image& d) {
                        d.chain({{21, 0}, {20, 0}});
                        d.entry(18, 1, 1, {0x82, "OTHER", 21, 0, 2});
                        damagedProgram(d, {{19, 0}}, {20, 0});
                    },
                    "66, ILLEGAL TRACK AND SECTOR, 20, 0\r"},
        DamagedFile{"into the directory", [](D64Image& d) { damagedProgram(d, {{19, 0}}, {18, 1}); },
                    "66, ILLEGAL TRACK AND SECTOR, 18, 1\r"},
        DamagedFile{"into the header and map", [](D64Image& d) { damagedProgram(d, {{19, 0}}, {18, 0}); },
                    "66, ILLEGAL TRACK AND SECTOR, 18, 0\r"},
        DamagedFile{"into a block the map calls free",
                    [](D64Image& d) {
                        damagedProgram(d, {{19, 0}}, {19, 10});
                        d.link(19, 10, 0, 0xFF);
                    },
                    "66, ILLEGAL TRACK AND SECTOR, 19, 10\r"},
        DamagedFile{"into a block the map calls free, on a track with other blocks in use",
                    [](D64Image& d) {
                        d.chain({{19, 1}, {19, 2}, {19, 3}});
                        d.entry(18, 1, 1, {0x82, "OTHER", 19, 1, 3});
                        damagedProgram(d, {{19, 0}}, {19, 10});
                        d.link(19, 10, 0, 0xFF);
                    },
                    "66, ILLEGAL TRACK AND SECTOR, 19, 10\r"},
        DamagedFile{"on a track whose count says every block is free",
                    [](D64Image& d) {
                        damagedProgram(d, {{19, 0}}, {0, 0xFF});
                        d.sector(18, 0)[4 * 19] = 19;
                    },
                    "66, ILLEGAL TRACK AND SECTOR, 19, 0\r"},
        DamagedFile{"side sectors of a relative file in the header",
                    [](D64Image& d) {
                        d.chain({{17, 0}});
                        d.entry(18, 1, 0, {0x84, "DAMAGED", 17, 0, 2, 18, 0, 100});
                    },
                    "66, ILLEGAL TRACK AND SECTOR, 18, 0\r"}));

TEST_F(ImageScratch, ScratchedFileLeavesEveryOtherFileWhole) {
    D64Image image;
    image.chain({{19, 0}, {19, 10}});
    image.chain({{20, 0}, {20, 10}});
    image.entry(18, 1, 0, {0x82, "GOES", 19, 0, 2});
    image.entry(18, 1, 1, {0x82, "STAYS", 20, 0, 2});
    use(image);
    scratch("GOES");
    const D64Image after = disk();
    EXPECT_TRUE(after.isFree(19, 0));
    EXPECT_TRUE(after.isFree(19, 10));
    EXPECT_FALSE(after.isFree(20, 0));
    EXPECT_FALSE(after.isFree(20, 10));
    EXPECT_EQ(after.slot(18, 1, 1)[0], 0x82);
    EXPECT_EQ(drive(1).DiskStatus, 0);
}

TEST_F(ImageScratch, FileWithoutANameIsScratchedLikeAnyOther) {
    // The hit leaves the handle without a name, which marks a free handle: the
    // temporary handle of the scratch must still be another one.
    D64Image image;
    image.chain({{19, 0}});
    image.entry(18, 1, 0, {0x82, "", 19, 0, 1});
    use(image);
    scratch("*");
    EXPECT_EQ(drive(1).DiskStatus, 0);
    EXPECT_TRUE(disk().isFree(19, 0));
    EXPECT_EQ(disk().slot(18, 1, 0)[0], 0);
}

TEST_F(ImageScratch, ReadOnlyImageStopsAtTheFirstWrite) {
    D64Image image;
    image.chain({{19, 0}, {19, 10}, {17, 3}});
    image.entry(18, 1, 0, {0x82, "THREE", 19, 0, 3});
    use(image);
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    const auto before = disk().bytes;
    testing::internal::CaptureStdout();
    scratch("THREE");
    const std::string trace = testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::count(trace.begin(), trace.end(), '\n'), 1) << trace;
    EXPECT_EQ(lib.Error, stWriteProtectOn);
    EXPECT_EQ(drive(1).DiskStatus, dsErrorOrEnd) << "a failed write, not a refusal: the tool keeps the image";
    EXPECT_EQ(disk().bytes, before);
}

TEST_F(ImageScratch, AChainReachingPastTheEndOfAShortImageIsNotScratched) {
    D64Image image;
    image.chain({{17, 0}, {19, 0}});  // 19/0 lies past the end of the cut image
    image.entry(18, 1, 0, {0x82, "CUT", 17, 0, 2});
    image.bytes.resize(D64Image::offset(19, 0));
    testing::internal::CaptureStdout();
    use(image);
    scratch("CUT");
    testing::internal::GetCapturedStdout();
    // A block that cannot be read is no block the scratch can vouch for: nothing is
    // freed and the entry stays, for validate to look at.
    const D64Image after = disk();
    EXPECT_FALSE(after.isFree(17, 0));
    EXPECT_FALSE(after.isFree(19, 0));
    EXPECT_EQ(after.slot(18, 1, 0)[0], 0x82);
    EXPECT_EQ(drive(1).DiskStatus, dsScratchRefused);
}

class DosScratch : public test::LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        h = addDevice(1, EmuPC);
        drive(1).sDirPath = dir.path() + "/";
    }
    void file(const std::string& name, bool readOnly = false) {
        test::writeText(dir.file(name), "data");
        if (readOnly) {
            ASSERT_TRUE(host::setReadOnly(dir.file(name), true).ok());
        }
    }
    void scratch(const std::string& name, std::uint8_t type, bool force = false) {
        handle().hFilename = name;
        handle().hFiletype = type;
        ASSERT_TRUE(FindFile(h)) << name;
        handle().hForceDel = force;
        ScratchDxx(h);
    }
    bool present(const std::string& name) const {
        struct stat st {};
        return ::lstat(dir.file(name).c_str(), &st) == 0;
    }
    TDriveHandle& handle() { return lib.DriveHandles[h]; }
    int h = 0;
};

TEST_F(DosScratch, DeletesTheFileOfTheNameAndType) {
    file("HELLO.PRG");
    file("HELLO.SEQ");
    scratch("HELLO", 0x82);
    EXPECT_FALSE(present("HELLO.PRG"));
    EXPECT_TRUE(present("HELLO.SEQ"));
    EXPECT_EQ(drive(1).DiskStatus, 0);
}

TEST_F(DosScratch, NamesOnDiskInAnyCase) {
    file("hello.prg");
    scratch("HELLO", 0x82);
    EXPECT_FALSE(present("hello.prg"));
}

TEST_F(DosScratch, OfTwoNamesDifferingInCaseOnlyTheOneFoundGoes) {
    file("hello.prg");
    file("HELLO.prg");
    // The hit names the file the directory lists second, so that a match ignoring case
    // would take the other one.
    std::vector<std::string> listed;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        listed.push_back(entry.path().filename().string());
    ASSERT_EQ(listed.size(), 2u);
    const std::string hit = listed[1];
    handle().hFilename = hit.substr(0, hit.find('.'));
    handle().hFiletype = 0x82;
    ScratchDxx(h);
    EXPECT_FALSE(present(hit));
    EXPECT_TRUE(present(listed[0]));
    EXPECT_EQ(drive(1).DiskStatus, 0);
}

TEST_F(DosScratch, ReadOnlyFileIsLockedUnlessForced) {
    file("LOCKED.SEQ", true);
    scratch("LOCKED", 0x81);
    EXPECT_TRUE(present("LOCKED.SEQ"));
    EXPECT_EQ(drive(1).DiskStatus, -4);
    EXPECT_EQ(lib.Device[1]->dErrorMsg, "80, FILE IS LOCKED, 0, 0\r");

    scratch("LOCKED", 0x81, true);
    EXPECT_FALSE(present("LOCKED.SEQ"));
}

TEST_F(DosScratch, ForcingLeavesTheTargetOfALinkAlone) {
    test::TempDir outside;
    const std::string target = outside.file("target.prg");
    test::writeText(target, "data");
    ASSERT_EQ(::chmod(target.c_str(), 0444), 0);
    ASSERT_EQ(::symlink(target.c_str(), dir.file("LINK.PRG").c_str()), 0);
    scratch("LINK", 0x82, true);
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u) << "the file outside the served directory keeps its mode";
}

TEST_F(DosScratch, ForcingCannotRunAnythingNamedInTheFileName) {
    // A name that a command line would split: only the file of exactly this name goes.
    file("X & touch PWNED.PRG");
    file("X.PRG");
    scratch("X & touch PWNED", 0x82, true);
    EXPECT_FALSE(present("X & touch PWNED.PRG"));
    EXPECT_TRUE(present("X.PRG"));
    EXPECT_FALSE(present("PWNED"));
}

TEST_F(DosScratch, FileOfNoTypeGoesUnderItsWholeName) {
    file("README.TXT");
    scratch("README.TXT", 0xFF);
    EXPECT_FALSE(present("README.TXT"));
}

TEST_F(DosScratch, FailedDeletionRaisesDosErrorWithItsNumber) {
    file("GONE.PRG");
    handle().hFilename = "GONE";
    handle().hFiletype = 0x82;
    ASSERT_TRUE(FindFile(h));
    ASSERT_TRUE(host::deleteFile(dir.file("GONE.PRG")).ok());
    ScratchDxx(h);
    EXPECT_EQ(drive(1).DiskStatus, -4);
    EXPECT_EQ(lib.Device[1]->dErrorMsg, "47, DOS ERROR, 2, 0\r");
}

TEST_F(DosScratch, SubdirectoryIsNotDeleted) {
    ASSERT_EQ(::mkdir(dir.file("SUB").c_str(), 0755), 0);
    scratch("SUB", 0x86);
    EXPECT_TRUE(present("SUB"));
    EXPECT_EQ(drive(1).DiskStatus, -4);
    EXPECT_EQ(lib.Error, stDosError);
}

}  // namespace
}  // namespace vesparo
