#include "diskimage/chains.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diskimage/bam.hpp"
#include "diskimage/create.hpp"
#include "diskimage/kinds.hpp"
#include "diskimage/mount.hpp"
#include "diskimage/sectors.hpp"
#include "diskimage/status.hpp"
#include "tests/support/d64_fixture.hpp"
#include "tests/support/library_fixture.hpp"

namespace vesparo {
namespace {

using test::D64Image;

std::vector<std::uint8_t> bytesOf(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 254);
    return bytes;
}

class Chains : public test::LibraryTest {
protected:
    int blank(TEmutype kind) {
        const int h = addDevice(1, kind, dir.file("disk" + std::string(kindInfo(kind).extension)));
        EXPECT_TRUE(CreateDiskImage(h, "CHAINS", "ZK 2A"));
        InitDxx(h);
        return h;
    }
    // Every sector of the tracks in use, through the map.
    void fillTracks(int h, int first, int last) {
        for (int t = first; t <= last; ++t)
            for (int s = 0; s < sectorCount(KindOf(h), t); ++s)
                if (SectorIsFree(static_cast<std::uint8_t>(h), t, s)) SetSector(static_cast<std::uint8_t>(h), t, s);
    }
};

TEST_F(Chains, BlocksAreLinkedAsTheDriveLinksThemInTheSearchOrder) {
    const int h = blank(Emu1541);
    const std::vector<std::uint8_t> data = bytesOf(600);
    BlockPlace first{};
    std::size_t blocks = 0;
    ASSERT_TRUE(WriteChain(h, data, first, blocks));
    EXPECT_EQ(blocks, 3u);
    EXPECT_EQ(first, (BlockPlace{19, 0}));
    // Track 19 holds 19 sectors: step 10 gives 0, 10, then 1.
    const std::vector<BlockPlace> expected = {{19, 0}, {19, 10}, {19, 1}};
    const ChainRead chain = ReadChain(h, 19, 0);
    EXPECT_EQ(chain.damage, ChainDamage::none);
    EXPECT_EQ(chain.blocks, expected);
    EXPECT_EQ(chain.data, data);
    ReadSector(static_cast<std::uint8_t>(h), 19, 1);
    EXPECT_EQ(DriveOf(h).dDatablock[0], 0);
    EXPECT_EQ(DriveOf(h).dDatablock[1], 600 - 2 * 254 + 1) << "the index of the last byte used";
    for (const BlockPlace& b : expected) EXPECT_FALSE(SectorIsFree(static_cast<std::uint8_t>(h), b.track, b.sector));
}

TEST_F(Chains, AnEmptyFileTakesOneBlockWithoutData) {
    const int h = blank(Emu1581);
    BlockPlace first{};
    std::size_t blocks = 0;
    ASSERT_TRUE(WriteChain(h, {}, first, blocks));
    EXPECT_EQ(blocks, 1u);
    EXPECT_EQ(first, (BlockPlace{41, 0}));
    ReadSector(static_cast<std::uint8_t>(h), 41, 0);
    EXPECT_EQ(DriveOf(h).dDatablock[0], 0);
    EXPECT_EQ(DriveOf(h).dDatablock[1], 1);
    EXPECT_TRUE(ReadChain(h, 41, 0).data.empty());
}

// The block search never reaches a 1581's tracks 1 to 39, nor on an 8050's 25-sector
// tracks the sectors that step 10 skips; the blocks listed free are taken all the same.
TEST_F(Chains, BlocksTheSearchNeverReachesAreTakenToo) {
    struct Case {
        TEmutype kind;
        int fullFrom, fullTo;
        BlockPlace left;  // the only free block
    };
    for (const Case c : {Case{Emu1581, 1, 80, {7, 33}}, Case{Emu8050, 1, 77, {54, 1}}}) {
        SCOPED_TRACE(kindInfo(c.kind).name);
        resetLibrary();
        const int h = blank(c.kind);
        fillTracks(h, c.fullFrom, c.fullTo);
        ResetSector(static_cast<std::uint8_t>(h), c.left.track, c.left.sector);
        EXPECT_FALSE(FindFreeSector(h)) << "the search alone finds nothing";
        BlockPlace first{};
        std::size_t blocks = 0;
        ASSERT_TRUE(WriteChain(h, bytesOf(100), first, blocks));
        EXPECT_EQ(first, c.left);
        EXPECT_FALSE(WriteChain(h, bytesOf(100), first, blocks)) << "now the disk is full";
        EXPECT_EQ(lib.Error, stDiskFull);
    }
}

TEST_F(Chains, ADiskWithTooFewBlocksReportsDiskFull) {
    const int h = blank(Emu1541);
    fillTracks(h, 1, 35);
    ResetSector(static_cast<std::uint8_t>(h), 5, 5);
    BlockPlace first{};
    std::size_t blocks = 0;
    EXPECT_FALSE(WriteChain(h, bytesOf(300), first, blocks));
    EXPECT_EQ(lib.Error, stDiskFull);
    EXPECT_EQ(DeviceOf(h).dErrorMsg.str(), "72, DISK FULL, 0, 0\r");
}

TEST_F(Chains, AFreeBitOnATrackThatCountsNoneIsNotTaken) {
    const int h = blank(Emu1541);
    const auto hb = static_cast<std::uint8_t>(h);
    fillTracks(h, 1, 35);
    ResetSector(hb, 5, 5);
    ReadSector(hb, 18, 0);
    DriveOf(h).dDatablock[4 * 5] = 0;  // the bit says free, the count says none
    WriteSector(hb, 18, 0);
    BlockPlace first{};
    std::size_t blocks = 0;
    EXPECT_FALSE(WriteChain(h, bytesOf(10), first, blocks));
    EXPECT_EQ(lib.Error, stDiskFull);
    ReadSector(hb, 18, 0);
    EXPECT_EQ(DriveOf(h).dDatablock[4 * 5], 0) << "the count did not wrap";
}

// A directory that goes on to 19/0, which the map calls free: the block stays the
// directory's.
TEST_F(Chains, TheDirectoryChainIsNeverTakenWhateverTheMapSays) {
    const int h = blank(Emu1541);
    const auto hb = static_cast<std::uint8_t>(h);
    ReadSector(hb, 18, 1);
    DriveOf(h).dDatablock[0] = 19;
    DriveOf(h).dDatablock[1] = 0;
    WriteSector(hb, 18, 1);
    DriveOf(h).dDatablock.fill(0);
    DriveOf(h).dDatablock[1] = 0xFF;
    WriteSector(hb, 19, 0);
    ASSERT_TRUE(SectorIsFree(hb, 19, 0));
    BlockPlace first{};
    std::size_t blocks = 0;
    ASSERT_TRUE(WriteChain(h, bytesOf(300), first, blocks));
    EXPECT_EQ(first, (BlockPlace{19, 10}));
    const ChainRead chain = ReadChain(h, first.track, first.sector);
    EXPECT_EQ(chain.blocks, (std::vector<BlockPlace>{{19, 10}, {19, 1}}));
    ReadSector(hb, 19, 0);
    EXPECT_EQ(DriveOf(h).dDatablock[0], 0);
    EXPECT_EQ(DriveOf(h).dDatablock[1], 0xFF) << "the directory sector is as it was";
}

class ChainReading : public test::D64Test {};

TEST_F(ChainReading, AreReadUpToTheDamage) {
    D64Image image;
    image.chain({{17, 0}, {17, 1}, {17, 2}});
    image.link(17, 2, 17, 1);  // back into the chain
    image.chain({{20, 0}, {20, 1}});
    image.link(20, 1, 36, 0);  // off the disk
    image.link(21, 0, 0, 0);   // a last block whose index names no byte
    use(image);
    ChainRead chain = ReadChain(h, 17, 0);
    EXPECT_EQ(chain.damage, ChainDamage::loops);
    EXPECT_EQ(chain.badLink, (BlockPlace{17, 1}));
    EXPECT_EQ(chain.blocks.size(), 3u);
    EXPECT_EQ(chain.data.size(), 3u * 254);
    chain = ReadChain(h, 20, 0);
    EXPECT_EQ(chain.damage, ChainDamage::leavesDisk);
    EXPECT_EQ(chain.badLink, (BlockPlace{36, 0}));
    EXPECT_EQ(chain.data.size(), 2u * 254);
    chain = ReadChain(h, 21, 0);
    EXPECT_EQ(chain.damage, ChainDamage::none);
    EXPECT_TRUE(chain.data.empty());
    EXPECT_TRUE(ReadChain(h, 0, 5).blocks.empty()) << "track 0: an entry that owns no blocks";
}

}  // namespace
}  // namespace vesparo
