#include "diskimage/validate.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diskimage/bam.hpp"
#include "diskimage/create.hpp"
#include "diskimage/direntry.hpp"
#include "diskimage/kinds.hpp"
#include "diskimage/mount.hpp"
#include "diskimage/sectors.hpp"
#include "tests/support/d64_fixture.hpp"

namespace vesparo {
namespace {

using test::D64Image;

std::vector<Finding> findingsOf(const std::vector<Problem>& problems) {
    std::vector<Finding> findings;
    for (const Problem& p : problems) findings.push_back(p.finding);
    return findings;
}

class Validation : public test::D64Test {};

TEST_F(Validation, ABlankDiskAndAWellWrittenOneAreClean) {
    D64Image image;
    image.chain({{17, 0}, {17, 10}});
    image.entry(18, 1, 0, {0x82, "GOOD", 17, 0, 2});
    image.entry(18, 1, 1, {0x82, "EMPTY", 0, 0, 0});
    image.chain({{33, 3}});
    image.entry(18, 1, 2, {0x80, "DELETED", 33, 3, 1});  // a closed DEL entry owns its chain
    image.entry(18, 1, 3, {0x00, "SCRATCHED", 33, 5, 1});  // a free slot owns nothing
    use(image);
    EXPECT_TRUE(ValidateDxx(h).empty());
}

TEST_F(Validation, ChainsThatLoopOrLeaveTheDisk) {
    D64Image image;
    image.chain({{17, 0}, {17, 1}});
    image.link(17, 1, 17, 0);
    image.entry(18, 1, 0, {0x82, "LOOP", 17, 0, 2});
    image.chain({{20, 0}});
    image.link(20, 0, 40, 1);
    image.entry(18, 1, 1, {0x81, "AWAY", 20, 0, 1});
    use(image);
    const std::vector<Problem> problems = ValidateDxx(h);
    ASSERT_EQ(findingsOf(problems), (std::vector<Finding>{Finding::chainLoops, Finding::chainLeavesDisk}));
    EXPECT_EQ(problems[0].file, "LOOP");
    EXPECT_EQ(problems[0].place, (BlockPlace{17, 0}));
    EXPECT_EQ(problems[1].place, (BlockPlace{40, 1}));
}

TEST_F(Validation, ADirectoryThatLoopsIsReportedAndItsEntriesCheckedOnce) {
    D64Image image;
    image.allocate(18, 4);
    image.link(18, 1, 18, 4);
    image.link(18, 4, 18, 1);
    image.chain({{17, 0}});
    image.entry(18, 4, 0, {0x82, "INSIDE", 17, 0, 1});
    use(image);
    const std::vector<Problem> problems = ValidateDxx(h);
    ASSERT_EQ(findingsOf(problems), std::vector<Finding>{Finding::directoryBroken});
    EXPECT_EQ(problems[0].place, (BlockPlace{18, 1}));
}

// Marks a block free in a hand-built 1541 image's map.
void release(D64Image& image, int track, int sector) {
    std::uint8_t* header = image.sector(18, 0);
    header[4 * track + 1 + sector / 8] |= static_cast<std::uint8_t>(1 << (sector % 8));
    ++header[4 * track];
}

TEST_F(Validation, AListedDelFileKeepsItsBlocksWhenTheMapIsRebuilt) {
    D64Image image;
    image.chain({{33, 3}, {33, 4}});
    image.entry(18, 1, 0, {0x80, "GONE", 33, 3, 2});
    image.allocate(20, 3);  // held by no file
    use(image);
    const std::vector<Problem> problems = ValidateDxx(h);
    ASSERT_EQ(findingsOf(problems), std::vector<Finding>{Finding::lostBlock});
    EXPECT_EQ(problems[0].place, (BlockPlace{20, 3}));
    ASSERT_TRUE(RebuildMap(h));
    EXPECT_TRUE(ValidateDxx(h).empty());
    const D64Image fixed = disk();
    EXPECT_FALSE(fixed.isFree(33, 3));
    EXPECT_FALSE(fixed.isFree(33, 4));
    EXPECT_TRUE(fixed.isFree(20, 3));
}

// The header and a directory sector that the map calls free: a write could take them.
TEST_F(Validation, SystemBlocksMarkedFreeAreReportedAndTheRebuiltMapHoldsThem) {
    D64Image image;
    image.allocate(18, 4);
    image.link(18, 1, 18, 4);
    image.link(18, 4, 0, 0xFF);
    release(image, 18, 0);
    release(image, 18, 4);
    use(image);
    const std::vector<Problem> problems = ValidateDxx(h);
    ASSERT_EQ(findingsOf(problems), (std::vector<Finding>{Finding::systemBlockFree, Finding::systemBlockFree}));
    EXPECT_EQ(problems[0].place, (BlockPlace{18, 0}));
    EXPECT_EQ(problems[1].place, (BlockPlace{18, 4}));
    ASSERT_TRUE(RebuildMap(h));
    EXPECT_TRUE(ValidateDxx(h).empty());
    EXPECT_FALSE(disk().isFree(18, 4));
}

// A REL file owns its side sectors besides its records: the rebuilt map keeps both.
TEST_F(Validation, ARelFileKeepsItsSideSectorsWhenTheMapIsRebuilt) {
    D64Image image;
    image.chain({{17, 0}, {17, 1}});
    image.chain({{17, 5}});  // the side sector
    image.entry(18, 1, 0, {0x84, "RECORDS", 17, 0, 3, 17, 5, 64});
    use(image);
    EXPECT_TRUE(ValidateDxx(h).empty());
    ASSERT_TRUE(RebuildMap(h));
    const D64Image fixed = disk();
    EXPECT_EQ(fixed.bytes, image.bytes) << "the map was right: nothing changes";
    EXPECT_FALSE(fixed.isFree(17, 5));
}

// A GEOS disk: the border block named in the header, and files whose info block sits
// where a REL file keeps its side sector; a VLIR file's first block is an index of
// record chains.
TEST_F(Validation, GeosFilesAndTheBorderBlockAreAccountedFor) {
    D64Image image;
    std::uint8_t* header = image.sector(18, 0);
    const std::string signature = "GEOS format V1.0";
    std::copy(signature.begin(), signature.end(), header + 0xAD);
    header[0xAB] = 19;  // the border block
    header[0xAC] = 5;
    image.chain({{19, 5}});
    image.chain({{19, 0}});            // VLIR: the info block
    image.chain({{19, 1}});            // the record index
    image.chain({{20, 0}});            // record 0
    image.chain({{20, 1}, {20, 2}});   // record 2 (record 1 is empty)
    std::uint8_t* index = image.sector(19, 1);
    const std::uint8_t records[] = {20, 0, 0, 0xFF, 20, 1, 0, 0};
    std::copy(std::begin(records), std::end(records), index + 2);
    image.entry(18, 1, 0, {0x83, "VLIR APP", 19, 1, 5, 19, 0, 1});
    image.slot(18, 1, 0)[22] = 6;      // its GEOS type: an application
    image.chain({{21, 0}, {21, 1}});   // a sequential GEOS file
    image.chain({{21, 5}});            // and its info block
    image.entry(18, 1, 1, {0x82, "SEQ APP", 21, 0, 3, 21, 5, 0});
    image.slot(18, 1, 1)[22] = 6;
    use(image);
    const std::vector<Problem> problems = ValidateDxx(h);
    EXPECT_TRUE(problems.empty()) << problems.size() << " problems, the first " << int(problems[0].finding);
    ASSERT_TRUE(RebuildMap(h));
    EXPECT_EQ(disk().bytes, image.bytes) << "every block stays in use, every count as it was";
}

// A 1581 partition (type 85h) holds a run of consecutive sectors, no chain.
TEST(Partitions, TheSectorsOfA1581PartitionAreAccountedFor) {
    resetLibrary();
    test::TempDir dir;
    TEmuDevice device{};
    device.FStype = Emu1581;
    device.Drv[0].PCfile = dir.file("disk.d81");
    device.Drv[0].InUse = true;
    lib.Device[1] = &device;
    const int h = 1;
    lib.DriveHandles[h].hFilename = "test";
    lib.DriveHandles[h].hbDevNo = 1;
    lib.DriveHandles[h].hDrvNum = 1;
    ASSERT_TRUE(CreateDiskImage(h, "PARTS", "ZK 3D"));
    InitDxx(h);
    const auto hb = static_cast<std::uint8_t>(h);
    // 120 blocks from 41/0, with links in them that lead nowhere a chain would go.
    for (int t = 41; t <= 43; ++t)
        for (int s = 0; s < 40; ++s) {
            SetSector(hb, static_cast<std::uint8_t>(t), static_cast<std::uint8_t>(s));
            DriveOf(h).dDatablock.fill(0);
            DriveOf(h).dDatablock[0] = 77;
            WriteSector(hb, static_cast<std::uint8_t>(t), static_cast<std::uint8_t>(s));
        }
    TDirEntryDxx entry{};
    entry.Filetype = 0x85;
    entry.Track_1 = 41;
    entry.Sector_1 = 0;
    std::fill(std::begin(entry.FName), std::end(entry.FName), 0xA0);
    entry.FName[0] = 'P';
    entry.Lo_Size = 120;
    lib.DriveHandles[h].hdTrack = 40;
    lib.DriveHandles[h].hdSector = 3;
    lib.DriveHandles[h].hSlot = 0;
    PutDirEntry(h, entry);
    const std::vector<Problem> problems = ValidateDxx(h);
    EXPECT_TRUE(problems.empty()) << problems.size() << " problems, the first " << int(problems[0].finding);
    ASSERT_TRUE(RebuildMap(h));
    for (int t = 41; t <= 43; ++t)
        for (int s = 0; s < 40; ++s)
            EXPECT_FALSE(SectorIsFree(hb, static_cast<std::uint8_t>(t), static_cast<std::uint8_t>(s))) << t << "/" << s;
    EXPECT_EQ(trackFreeCount(hb, 42), 0);
    resetLibrary();
}

// The 1571 keeps its second side's bits on track 53 and their counts in the header.
TEST(RebuiltMap, TakesTheChainsOfBothSides) {
    resetLibrary();
    test::TempDir dir;
    TEmuDevice device{};
    device.FStype = Emu1571;
    device.Drv[0].PCfile = dir.file("disk.d71");
    device.Drv[0].InUse = true;
    lib.Device[1] = &device;
    const int h = 1;
    lib.DriveHandles[h].hFilename = "test";
    lib.DriveHandles[h].hbDevNo = 1;
    lib.DriveHandles[h].hDrvNum = 1;
    ASSERT_TRUE(CreateDiskImage(h, "SIDES", "ZK 2A"));
    InitDxx(h);
    const auto hb = static_cast<std::uint8_t>(h);
    // A file on 40/0 -> 40/1 whose map still says free, and a lost block on 60/2.
    for (const auto& [t, s, nt, ns] : {std::array{40, 0, 40, 1}, std::array{40, 1, 0, 10}}) {
        DriveOf(h).dDatablock.fill(0);
        DriveOf(h).dDatablock[0] = static_cast<std::uint8_t>(nt);
        DriveOf(h).dDatablock[1] = static_cast<std::uint8_t>(ns);
        WriteSector(hb, static_cast<std::uint8_t>(t), static_cast<std::uint8_t>(s));
    }
    TDirEntryDxx entry{};
    entry.Filetype = 0x82;
    entry.Track_1 = 40;
    entry.Sector_1 = 0;
    std::fill(std::begin(entry.FName), std::end(entry.FName), 0xA0);
    entry.FName[0] = 'X';
    entry.Lo_Size = 2;
    lib.DriveHandles[h].hdTrack = 18;
    lib.DriveHandles[h].hdSector = 1;
    lib.DriveHandles[h].hSlot = 0;
    PutDirEntry(h, entry);
    SetSector(hb, 60, 2);
    EXPECT_EQ(findingsOf(ValidateDxx(h)),
              (std::vector<Finding>{Finding::fileBlockFree, Finding::fileBlockFree, Finding::lostBlock}));

    ASSERT_TRUE(RebuildMap(h));
    EXPECT_TRUE(ValidateDxx(h).empty());
    EXPECT_FALSE(SectorIsFree(hb, 40, 0));
    EXPECT_FALSE(SectorIsFree(hb, 40, 1));
    EXPECT_TRUE(SectorIsFree(hb, 60, 2));
    ReadSector(hb, 18, 0);
    EXPECT_EQ(DriveOf(h).dDatablock[221 + 40 - 36], 19);
    EXPECT_EQ(DriveOf(h).dDatablock[221 + 53 - 36], 0) << "track 53 stays in use";
    EXPECT_EQ(DriveOf(h).dDatablock[221 + 60 - 36], 18);
    resetLibrary();
}

}  // namespace
}  // namespace vesparo
