#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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

struct DamagedChain {
    const char* what;
    std::vector<std::pair<int, int>> blocks;  // allocated and linked in this order
    std::pair<int, int> lastLink;             // where the last block points
    std::string status;
};

void PrintTo(const DamagedChain& c, std::ostream* os) { *os << c.what; }


class DamagedFileChains : public ImageScratch, public ::testing::WithParamInterface<DamagedChain> {};

TEST_P(DamagedFileChains, FreeingStopsWithIllegalTrackAndSector) {
    const DamagedChain& c = GetParam();
    D64Image image;
    image.chain(c.blocks);
    image.link(c.blocks.back().first, c.blocks.back().second, c.lastLink.first, c.lastLink.second);
    image.entry(18, 1, 0, {0x82, "DAMAGED", static_cast<std::uint8_t>(c.blocks[0].first),
                           static_cast<std::uint8_t>(c.blocks[0].second), 9});
    use(image);
    const D64Image before = disk();
    scratch("DAMAGED");
    const D64Image after = disk();
    EXPECT_EQ(lib.Device[1]->dErrorMsg, c.status) << c.what;
    EXPECT_EQ(after.blocksFree(), before.blocksFree() + static_cast<int>(c.blocks.size())) << "each block once";
    for (auto [t, s] : c.blocks) EXPECT_TRUE(after.isFree(t, s));
    EXPECT_EQ(after.slot(18, 1, 0)[0], 0) << "the entry is scratched all the same";
    // The header sector: only the map bytes of the freed tracks may differ.
    for (int i = 0x90; i < 256; ++i) EXPECT_EQ(after.sector(18, 0)[i], before.sector(18, 0)[i]) << "header byte " << i;
    for (int t = 1; t <= 35; ++t) {
        if (t == 19 || t == 20) continue;
        EXPECT_EQ(after.freeCount(t), before.freeCount(t)) << "track " << t;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Loops, DamagedFileChains,
    ::testing::Values(
        DamagedChain{"block linking to itself", {{19, 5}}, {19, 5}, "66, ILLEGAL TRACK AND SECTOR, 19, 5\r"},
        DamagedChain{"back to the first block",
                     {{19, 0}, {20, 0}, {19, 10}},
                     {19, 0},
                     "66, ILLEGAL TRACK AND SECTOR, 19, 0\r"},
        DamagedChain{"a track the disk lacks", {{19, 0}, {20, 3}}, {36, 0}, "66, ILLEGAL TRACK AND SECTOR, 36, 0\r"},
        DamagedChain{"a sector the track lacks", {{20, 0}}, {20, 19}, "66, ILLEGAL TRACK AND SECTOR, 20, 19\r"}));

TEST_F(ImageScratch, FirstBlockOutsideTheDiskFreesNothing) {
    D64Image image;
    image.entry(18, 1, 0, {0x82, "NOWHERE", 40, 0, 1});
    use(image);
    const D64Image before = disk();
    scratch("NOWHERE");
    const D64Image after = disk();
    EXPECT_EQ(lib.Error, stIllegalTrackSector);
    EXPECT_TRUE(std::equal(after.sector(18, 0), after.sector(18, 0) + 256, before.sector(18, 0)));
    EXPECT_EQ(after.slot(18, 1, 0)[0], 0);
}

TEST_F(ImageScratch, ChainEndsAtABlockPastTheEndOfAShortImage) {
    D64Image image;
    image.chain({{17, 0}, {19, 0}});  // 19/0 lies past the end of the cut image
    image.entry(18, 1, 0, {0x82, "CUT", 17, 0, 2});
    image.bytes.resize(D64Image::offset(19, 0));
    testing::internal::CaptureStdout();
    use(image);
    scratch("CUT");
    testing::internal::GetCapturedStdout();
    const D64Image after = disk();
    EXPECT_TRUE(after.isFree(17, 0));
    EXPECT_TRUE(after.isFree(19, 0));
    EXPECT_FALSE(after.isFree(18, 0)) << "the map sector stays in use";
    EXPECT_FALSE(after.isFree(18, 1)) << "the directory sector stays in use";
    EXPECT_EQ(after.slot(18, 1, 0)[0], 0);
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
