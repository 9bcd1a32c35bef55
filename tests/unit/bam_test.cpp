/*
 * Checks the block map of several drive kinds: where the bit of a sector lies, how taking and
 * freeing change bit and count, and which sectors the searches hand out in which order. A typical
 * test creates and mounts an image with blank(), works through the handle in h and compares either
 * found() or the bytes in the image file. A successful search also takes the sector it found and
 * leaves its position in the handle. The drive keeps its last sector in a buffer, so a test that
 * edits the file directly has to drop that buffer afterwards.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "diskimage/bam.hpp"
#include "diskimage/create.hpp"
#include "diskimage/mount.hpp"
#include "diskimage/sectors.hpp"
#include "tests/support/library_fixture.hpp"

namespace vesparo {
namespace {

using test::readBytes;
using test::writeBytes;
using Sectors = std::vector<std::pair<int, int>>;

class Bam : public test::LibraryTest {
protected:
    // A blank, mounted image of `kind` on device 1.
    std::uint8_t blank(TEmutype kind) {
        image = dir.file(std::string("disk") + std::string(kindInfo(kind).extension));
        // The handle has to exist before CreateDiskImage can write the file through it, and
        // InitDxx mounts the finished image last.
        const int handle = addDevice(1, kind, image);
        EXPECT_TRUE(CreateDiskImage(handle, "VESPARO", "ZK 2A"));
        InitDxx(handle);
        h = static_cast<std::uint8_t>(handle);
        return h;
    }
    std::size_t offset(int t, int s, int byte) {
        return static_cast<std::size_t>(Translate2AbsPos(h, t, s)) + static_cast<std::size_t>(byte);
    }
    // Reads the file anew on each call, so it sees what was really written and not the drive's
    // buffer.
    std::uint8_t imageByte(int t, int s, int byte) { return readBytes(image)[offset(t, s, byte)]; }
    // Changes the image file behind the drive's back; the cache is dropped.
    void patch(int t, int s, int byte, std::uint8_t value) {
        auto bytes = readBytes(image);
        bytes[offset(t, s, byte)] = value;
        writeBytes(image, bytes);
        // Tracks count from 1, so 0 matches no request and the next access reads the file again.
        drive(1).LastTrack = 0;
    }
    // Takes every sector, also those in use already. Their count falls once more in that case, so
    // afterwards the bitmap of such a track is exact, but its count is not.
    void allocateTrack(int t) {
        for (int s = 0; s < sectorCount(kindInfo(lib.Device[1]->FStype), t); ++s)
            SetSector(h, static_cast<std::uint8_t>(t), static_cast<std::uint8_t>(s));
    }
    void allocateAllBut(int t, std::initializer_list<int> freeSectors) {
        allocateTrack(t);
        for (int s : freeSectors) ResetSector(h, static_cast<std::uint8_t>(t), static_cast<std::uint8_t>(s));
    }
    std::pair<int, int> found() const { return {lib.DriveHandles[h].hTrack, lib.DriveHandles[h].hSector}; }
    // Data sectors handed out one after another until the disk is full.
    Sectors allocateAll() {
        // The loop ends because each hit is marked as taken; the last search fails when nothing is
        // left in its order.
        Sectors order;
        while (FindFreeSector(h)) order.push_back(found());
        return order;
    }
    Sectors allocateDirSectors() {
        Sectors order;
        while (FindFreeDirSector(h)) order.push_back(found());
        return order;
    }
    static std::vector<int> tracksOf(const Sectors& order) {
        // Only neighbours with the same track are merged: 19, 19, 17 gives 19, 17, and a track
        // visited twice would appear twice.
        std::vector<int> tracks;
        for (const auto& [t, s] : order)
            if (tracks.empty() || tracks.back() != t) tracks.push_back(t);
        return tracks;
    }
    static std::vector<int> sectorsOn(const Sectors& order, int track) {
        std::vector<int> sectors;
        for (const auto& [t, s] : order)
            if (t == track) sectors.push_back(s);
        return sectors;
    }

    std::string image;
    std::uint8_t h = 0;
};

TEST_F(Bam, BitPositionsOfEveryKind) {
    struct Case {
        TEmutype kind;
        int track, sector;
        TBAMpos pos;
    };
    // Each position is track, sector, byte and bit mask. For 1541 18/9 the bitmap starts at 4 * 18
    // + 1 = 73; 9 / 8 = 1 gives byte 74 and 9 % 8 = 1 gives mask 2. A D16 track takes 32 bytes and
    // eight tracks fill a sector: 255/255 is in sector 224 + 254 / 8 = 255 at byte 32 * 6 + 31 =
    // 223.
    const Case cases[] = {
        {Emu1541, 1, 0, {18, 0, 5, 1}},      {Emu1541, 18, 9, {18, 0, 74, 2}},    {Emu1541, 35, 16, {18, 0, 143, 1}},
        {Emu4040, 17, 20, {18, 0, 71, 16}},  {Emu3040, 18, 19, {18, 0, 75, 8}},   {Emu1571, 35, 0, {18, 0, 141, 1}},
        {Emu1571, 36, 0, {53, 0, 0, 1}},     {Emu1571, 54, 0, {53, 0, 54, 1}},    {Emu1571, 70, 16, {53, 0, 104, 1}},
        {Emu1581, 1, 0, {40, 1, 17, 1}},     {Emu1581, 40, 39, {40, 1, 255, 128}}, {Emu1581, 41, 0, {40, 2, 17, 1}},
        {Emu1581, 80, 39, {40, 2, 255, 128}}, {Emu8050, 1, 0, {38, 0, 7, 1}},     {Emu8050, 50, 26, {38, 0, 255, 4}},
        {Emu8050, 51, 0, {38, 3, 7, 1}},     {Emu8250, 101, 8, {38, 6, 8, 1}},    {Emu8250, 154, 22, {38, 9, 24, 64}},
        {EmuD16, 1, 255, {18, 224, 31, 128}}, {EmuD16, 18, 0, {18, 226, 32, 1}},  {EmuD16, 255, 255, {18, 255, 223, 128}},
    };
    for (const Case& c : cases) {
        resetLibrary();
        const auto handle = static_cast<std::uint8_t>(addDevice(1, c.kind));
        drive(1).dTrack = kindInfo(c.kind).dirTrack;
        TBAMpos pos{};
        SeekBAMentry(handle, static_cast<std::uint8_t>(c.track), static_cast<std::uint8_t>(c.sector), pos);
        EXPECT_EQ(pos.Track, c.pos.Track) << kindInfo(c.kind).name << " " << c.track << "/" << c.sector;
        EXPECT_EQ(pos.Sector, c.pos.Sector) << kindInfo(c.kind).name << " " << c.track << "/" << c.sector;
        EXPECT_EQ(pos.bByt, c.pos.bByt) << kindInfo(c.kind).name << " " << c.track << "/" << c.sector;
        EXPECT_EQ(pos.bBit, c.pos.bBit) << kindInfo(c.kind).name << " " << c.track << "/" << c.sector;
    }
}

TEST_F(Bam, The1581MapFollowsTheDirectoryTrackOfTheDrive) {
    const auto handle = static_cast<std::uint8_t>(addDevice(1, Emu1581));
    drive(1).dTrack = 10;
    drive(1).dSize = 20;
    TBAMpos pos{};
    SeekBAMentry(handle, 12, 3, pos);
    EXPECT_EQ(pos.Track, 10);
    EXPECT_EQ(pos.Sector, 1);
    // Eleven tracks of 6 bytes each come before track 12: 17 + 66 = 83. Sector 3 is still in the
    // first bitmap byte.
    EXPECT_EQ(pos.bByt, 17 + 6 * 11);
    SeekBAMentry(handle, 30, 0, pos);
    EXPECT_EQ(pos.Track, 0) << "beyond the partition there is no bit";
}

TEST_F(Bam, PositionsOutsideTheGeometryHaveNoBitAndChangeNothing) {
    blank(Emu1541);
    const auto before = readBytes(image);
    // Track 1 has 21 sectors and track 18 has 19, so 1/21 and 18/19 are one too high. Their bits
    // would still fit the third bitmap byte, so without a range check the map would change.
    const std::pair<int, int> outside[] = {{0, 0}, {36, 0}, {1, 21}, {18, 19}, {255, 255}};
    for (const auto& [t, s] : outside) {
        TBAMpos pos{};
        SeekBAMentry(h, static_cast<std::uint8_t>(t), static_cast<std::uint8_t>(s), pos);
        EXPECT_EQ(pos.Track, 0) << t << "/" << s;
        EXPECT_FALSE(SectorIsFree(h, static_cast<std::uint8_t>(t), static_cast<std::uint8_t>(s)));
        SetSector(h, static_cast<std::uint8_t>(t), static_cast<std::uint8_t>(s));
        ResetSector(h, static_cast<std::uint8_t>(t), static_cast<std::uint8_t>(s));
    }
    EXPECT_EQ(readBytes(image), before);
}

TEST_F(Bam, KindsWithoutMapFindNothing) {
    for (TEmutype kind : {EmuPC, EmuCBM, EmuInActive}) {
        resetLibrary();
        const auto handle = static_cast<std::uint8_t>(addDevice(1, kind));
        TBAMpos pos{};
        SeekBAMentry(handle, 18, 0, pos);
        EXPECT_EQ(pos.Track, 0);
        EXPECT_FALSE(SectorIsFree(handle, 18, 0));
        EXPECT_FALSE(FindFreeSector(handle));
        EXPECT_FALSE(FindFreeDirSector(handle));
    }
}

TEST_F(Bam, AllocatingAndFreeingMoveBitAndCountAndWrap) {
    blank(Emu1541);
    ASSERT_TRUE(SectorIsFree(h, 1, 9));
    SetSector(h, 1, 9);
    EXPECT_FALSE(SectorIsFree(h, 1, 9));
    EXPECT_EQ(imageByte(18, 0, 4 + 2), 0xFD) << "bit 1 of the second bitmap byte cleared";
    EXPECT_EQ(imageByte(18, 0, 4), 20);
    // The count moves on each call without a look at the bit: 21, 20, 19 for the two takings, then
    // 20, 21, 22 for the three freeings.
    SetSector(h, 1, 9);
    EXPECT_EQ(imageByte(18, 0, 4), 19) << "the count falls again although the bit was clear";
    ResetSector(h, 1, 9);
    ResetSector(h, 1, 9);
    ResetSector(h, 1, 9);
    EXPECT_TRUE(SectorIsFree(h, 1, 9));
    EXPECT_EQ(imageByte(18, 0, 6), 0xFF);
    EXPECT_EQ(imageByte(18, 0, 4), 22) << "freeing a free sector still counts";

    // The count is one byte and wraps both ways: 255 + 1 gives 0, and two takings from 0 give 255
    // and 254.
    patch(18, 0, 4 * 2, 255);
    ResetSector(h, 2, 0);
    EXPECT_EQ(imageByte(18, 0, 4 * 2), 0);
    SetSector(h, 2, 0);
    SetSector(h, 2, 1);
    EXPECT_EQ(imageByte(18, 0, 4 * 2), 254);
}

TEST_F(Bam, SectorIsFreeLeavesTheMapSectorInTheBuffer) {
    blank(Emu1581);
    // Fills the buffer with another sector first, so that finding 40/2 there afterwards proves
    // that the map lookup loaded it.
    ReadSector(h, 1, 0);
    EXPECT_TRUE(SectorIsFree(h, 41, 5));
    EXPECT_EQ(drive(1).LastTrack, 40);
    EXPECT_EQ(drive(1).LastSector, 2);
    EXPECT_EQ(drive(1).dDatablock[3], 0xBB);
}

TEST_F(Bam, SecondSideOf1571KeepsItsCountsInTheHeader) {
    blank(Emu1571);
    for (int t = 1; t <= 35; ++t) allocateTrack(t);
    ASSERT_TRUE(FindFreeSector(h));
    EXPECT_EQ(found(), std::make_pair(54, 0));
    EXPECT_EQ(imageByte(53, 0, 54), 0xFE);
    // The counts of tracks 36 to 70 lie in 18/0 from byte 221, so track 54 has 221 + 18 = 239 and
    // track 70 has 255. Only the bitmaps are in 53/0, three bytes to a track.
    EXPECT_EQ(imageByte(18, 0, 239), 18);
    ResetSector(h, 70, 16);
    EXPECT_EQ(imageByte(18, 0, 255), 18) << "a free sector freed again still counts";
    EXPECT_EQ(imageByte(53, 0, 104), 0x01);
}

TEST_F(Bam, TheTwoMapSectorsOf1581) {
    blank(Emu1581);
    SetSector(h, 41, 0);
    // Each of the two sectors holds 40 tracks, so track 41 is first in 40/2 and has the same bytes
    // there as track 1 in 40/1: count at 16, bitmap from 17.
    EXPECT_EQ(imageByte(40, 2, 17), 0xFE);
    EXPECT_EQ(imageByte(40, 2, 16), 39);
    EXPECT_EQ(imageByte(40, 1, 16), 40) << "tracks 1-40 keep their own map sector";
    SetSector(h, 1, 39);
    EXPECT_EQ(imageByte(40, 1, 21), 0x7F);
    EXPECT_EQ(imageByte(40, 1, 16), 39);
}

TEST_F(Bam, FreeingOn8050And8250MapSectors) {
    blank(Emu8050);
    SetSector(h, 51, 0);
    EXPECT_EQ(imageByte(38, 3, 7), 0xFE);
    ResetSector(h, 51, 0);
    EXPECT_EQ(imageByte(38, 3, 7), 0xFF);
    EXPECT_EQ(imageByte(38, 3, 6), 27);
    ResetSector(h, 51, 0);
    EXPECT_EQ(imageByte(38, 3, 6), 28);

    resetLibrary();
    blank(Emu8250);
    SetSector(h, 154, 22);
    // Track 154 is the fourth in 38/9, so its count is at 6 + 5 * 3 = 21 and its third bitmap byte
    // at 24. Sectors 16 to 22 make 0x7F there, and without bit 6 it is 0x3F.
    EXPECT_EQ(imageByte(38, 9, 24), 0x3F);
    EXPECT_EQ(imageByte(38, 9, 21), 22);
}

TEST_F(Bam, DataSearchOf1541) {
    blank(Emu1541);
    const Sectors order = allocateAll();
    EXPECT_EQ(order.size(), 664u) << "every block but the directory track";
    // Tracks alternate around the directory track 18 and move outwards; a track is used up before
    // the next is tried.
    EXPECT_EQ(tracksOf(order), (std::vector<int>{19, 17, 20, 16, 21, 15, 22, 14, 23, 13, 24, 12, 25, 11, 26, 10, 27,
                                                 9,  28, 8,  29, 7,  30, 6,  31, 5,  32, 4,  33, 3,  34, 2,  35, 1}));
    EXPECT_EQ(sectorsOn(order, 19), (std::vector<int>{0, 10, 1, 11, 2, 12, 3, 13, 4, 14, 5, 15, 6, 16, 7, 17, 8, 18, 9}));
    EXPECT_EQ(sectorsOn(order, 17),
              (std::vector<int>{0, 10, 20, 9, 19, 8, 18, 7, 17, 6, 16, 5, 15, 4, 14, 3, 13, 2, 12, 1, 11}));
    // Step 11 wraps on 18 sectors: 0, 11, then 22 - 18 = 4, 15, and 26 - 18 = 8.
    EXPECT_EQ(sectorsOn(order, 25), (std::vector<int>{0, 11, 4, 15, 8, 1, 12, 5, 16, 9, 2, 13, 6, 17, 10, 3, 14, 7}));
    EXPECT_EQ(sectorsOn(order, 24).at(1), 11) << "step 11 from track 24";
    EXPECT_EQ(sectorsOn(order, 31).at(1), 10) << "step 10 again from track 31";
    EXPECT_FALSE(FindFreeSector(h));
}

TEST_F(Bam, DataSearchTriesTheStepOrderOnly) {
    blank(Emu1541);
    allocateAllBut(19, {2});
    ASSERT_TRUE(FindFreeSector(h));
    EXPECT_EQ(found(), std::make_pair(19, 2));
    ASSERT_TRUE(FindFreeSector(h));
    EXPECT_EQ(found(), std::make_pair(17, 0)) << "track 19 full";

    resetLibrary();
    blank(Emu8050);
    // Track 39 is the directory track, which the data search leaves out, so it needs no filling.
    for (int t = 1; t <= 53; ++t)
        if (t != 39) allocateTrack(t);
    allocateAllBut(54, {1, 15});  // a 25-sector track tries only 0, 10, 20, 5, 15
    // 10 and 25 share the factor 5, so the steps are back at 0 after five sectors and the free
    // 54/1 is not reached.
    ASSERT_TRUE(FindFreeSector(h));
    EXPECT_EQ(found(), std::make_pair(54, 15));
    ASSERT_TRUE(FindFreeSector(h));
    EXPECT_EQ(found(), std::make_pair(55, 0));
}

TEST_F(Bam, DataSearchOf1571SecondSide) {
    blank(Emu1571);
    // With the first side full the search goes on around track 53, in the pattern of the first
    // side shifted by 35 tracks: step 11 begins at 24 + 35 = 59 and step 10 returns at 31 + 35 =
    // 66.
    for (int t = 1; t <= 35; ++t) allocateTrack(t);
    const Sectors order = allocateAll();
    EXPECT_EQ(order.size(), 664u);
    EXPECT_EQ(tracksOf(order), (std::vector<int>{54, 52, 55, 51, 56, 50, 57, 49, 58, 48, 59, 47, 60, 46, 61, 45, 62,
                                                 44, 63, 43, 64, 42, 65, 41, 66, 40, 67, 39, 68, 38, 69, 37, 70, 36}));
    EXPECT_EQ(sectorsOn(order, 59).at(1), 11);
    EXPECT_EQ(sectorsOn(order, 65).at(1), 11);
    EXPECT_EQ(sectorsOn(order, 66).at(1), 10);
    EXPECT_EQ(sectorsOn(order, 58).at(1), 10);
}

TEST_F(Bam, DataSearchOfTheOtherKinds) {
    blank(Emu3040);
    ASSERT_TRUE(FindFreeSector(h));
    ASSERT_TRUE(FindFreeSector(h));
    ASSERT_TRUE(FindFreeSector(h));
    EXPECT_EQ(found(), std::make_pair(19, 2)) << "step 11 on a 20-sector track: 0, 11, 2";

    resetLibrary();
    blank(Emu1581);
    ASSERT_TRUE(FindFreeSector(h));
    EXPECT_EQ(found(), std::make_pair(41, 0));
    ASSERT_TRUE(FindFreeSector(h));
    EXPECT_EQ(found(), std::make_pair(41, 1));
    // The search on the 1581 starts above the directory track 40 and only goes up, so filling 41
    // to 80 exhausts it.
    for (int t = 41; t <= 80; ++t) allocateTrack(t);
    EXPECT_FALSE(FindFreeSector(h)) << "tracks 1-39 are never searched";
    EXPECT_TRUE(SectorIsFree(h, 39, 0));

    resetLibrary();
    blank(Emu8250);
    const Sectors order = allocateAll();
    // 4133 free data sectors, less 20 on each of the 22 tracks of 25 sectors that
    // steps of 10 never reach.
    EXPECT_EQ(order.size(), 4133u - 22 * 20);
    EXPECT_EQ(sectorsOn(order, 54), (std::vector<int>{0, 10, 20, 5, 15}));
    EXPECT_EQ(order.front(), std::make_pair(1, 0));
    EXPECT_EQ(sectorsOn(order, 1).at(3), 1) << "29 sectors in steps of 10: 0, 10, 20, 1";
    EXPECT_TRUE(sectorsOn(order, 39).empty());
    EXPECT_EQ(order.back().first, 154);

    resetLibrary();
    blank(EmuD16);
    ASSERT_TRUE(FindFreeSector(h));
    ASSERT_TRUE(FindFreeSector(h));
    EXPECT_EQ(found(), std::make_pair(1, 1));
}

TEST_F(Bam, DirectorySectorSearches) {
    struct Case {
        TEmutype kind;
        std::vector<int> order;
    };
    // The orders go in steps of 3 from 4, then from 2, then from 3; the 8050 has no third pass,
    // and the 1581 takes one sector after another. The low sectors are missing because a blank
    // image already uses them.
    const Case cases[] = {
        {Emu1541, {4, 7, 10, 13, 16, 2, 5, 8, 11, 14, 17, 3, 6, 9, 12, 15, 18}},
        {Emu1571, {4, 7, 10, 13, 16, 2, 5, 8, 11, 14, 17, 3, 6, 9, 12, 15, 18}},
        {Emu3040, {4, 7, 10, 13, 16, 19, 2, 5, 8, 11, 14, 17, 3, 6, 9, 12, 15, 18}},
        {Emu8050, {4, 7, 10, 13, 16, 19, 22, 25, 28, 2, 5, 8, 11, 14, 17, 20, 23, 26}},
        {Emu1581, {4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
                   22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39}},
    };
    for (const Case& c : cases) {
        resetLibrary();
        blank(c.kind);
        const int dirTrack = kindInfo(c.kind).dirTrack;
        const Sectors order = allocateDirSectors();
        EXPECT_EQ(sectorsOn(order, dirTrack), c.order) << kindInfo(c.kind).name;
        EXPECT_EQ(order.size(), c.order.size()) << kindInfo(c.kind).name << ": only the directory track";
    }

    resetLibrary();
    blank(Emu8050);
    allocateDirSectors();
    EXPECT_TRUE(SectorIsFree(h, 39, 3)) << "sectors divisible by 3 are never tried";
}

TEST_F(Bam, D16DirectorySearchSpillsOverAndKeepsItsMap) {
    blank(EmuD16);
    ASSERT_TRUE(FindFreeDirSector(h));
    EXPECT_EQ(found(), std::make_pair(18, 2));
    for (int s = 3; s <= 223; ++s) SetSector(h, 18, static_cast<std::uint8_t>(s));
    ASSERT_TRUE(FindFreeDirSector(h));
    EXPECT_EQ(found(), std::make_pair(19, 0)) << "the map sectors 224-255 are never handed out";

    // Tracks 18 to 255 full: the search falls back to the data search.
    auto bytes = readBytes(image);
    // A track has 32 map bytes, a bit for each of its 256 sectors, and no count to keep in step,
    // so zeroing them fills the track.
    for (int t = 18; t <= 255; ++t)
        std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset(18, 224 + (t - 1) / 8, 32 * ((t - 1) % 8))),
                    32, 0);
    writeBytes(image, bytes);
    drive(1).LastTrack = 0;
    ASSERT_TRUE(FindFreeDirSector(h));
    EXPECT_EQ(found(), std::make_pair(1, 0));
    EXPECT_FALSE(SectorIsFree(h, 1, 0)) << "allocated once by the fallback";
    EXPECT_EQ(imageByte(18, 224, 0), 0xFE);
}

// A damaged map that calls the header, the map sectors and the directory chain free:
// no search hands any of them out. The directory chain is led through the first data
// sector, which the map also calls free.
TEST_F(Bam, SearchesNeverHandOutSystemBlocksWhateverTheMapSays) {
    struct Case {
        TEmutype kind;
        Sectors system;  // header, map and first directory sector
    };
    Sectors d16{{18, 0}, {18, 1}};
    for (int s = 224; s <= 255; ++s) d16.push_back({18, s});
    const Case cases[] = {
        {Emu1541, {{18, 0}, {18, 1}}},
        {Emu1571, {{18, 0}, {18, 1}, {53, 0}}},
        {Emu1581, {{40, 0}, {40, 1}, {40, 2}, {40, 3}}},
        {Emu8050, {{39, 0}, {39, 1}, {38, 0}, {38, 3}}},
        {EmuD16, d16},
    };
    for (const Case& c : cases) {
        resetLibrary();
        blank(c.kind);
        const char* name = kindInfo(c.kind).name.data();
        ASSERT_TRUE(FindFreeSector(h)) << name;
        Sectors system = c.system;
        const auto [dataT, dataS] = found();
        system.push_back({dataT, dataS});
        // The first directory sector is entry 3 of the list for the 1581 and entry 1 for the other
        // kinds.
        const auto [dirT, dirS] = system[kindInfo(c.kind).kind == Emu1581 ? 3 : 1];
        // Leads the chain from the first directory sector to the data sector, where 0 and 0xFF end
        // it.
        patch(dirT, dirS, 0, static_cast<std::uint8_t>(dataT));
        patch(dirT, dirS, 1, static_cast<std::uint8_t>(dataS));
        patch(dataT, dataS, 0, 0);
        patch(dataT, dataS, 1, 0xFF);
        for (const auto& [t, s] : system) ResetSector(h, static_cast<std::uint8_t>(t), static_cast<std::uint8_t>(s));
        // At most 40 hits of each search are looked at, which bounds the time on large kinds such
        // as the D16.
        for (int i = 0; i < 40 && FindFreeDirSector(h); ++i)
            EXPECT_EQ(std::count(system.begin(), system.end(), found()), 0)
                << name << ": directory sector " << found().first << "/" << found().second;
        for (int i = 0; i < 40 && FindFreeSector(h); ++i)
            EXPECT_EQ(std::count(system.begin(), system.end(), found()), 0)
                << name << ": data sector " << found().first << "/" << found().second;
    }

    // The 8050 keeps its map on track 38, which the data search reaches.
    resetLibrary();
    blank(Emu8050);
    for (int t = 1; t <= 37; ++t) allocateTrack(t);
    // The data search of the 8050 goes up from track 1, so with 1 to 37 full it reaches 38. Sector
    // 0 is now marked free, yet the search has to move on to the next step, 10.
    ResetSector(h, 38, 0);
    ASSERT_TRUE(FindFreeSector(h));
    EXPECT_EQ(found(), std::make_pair(38, 10)) << "38/0 is a map sector";
}

TEST_F(Bam, AnUnreadableMapEndsTheSearch) {
    blank(Emu1541);
    ASSERT_EQ(std::remove(image.c_str()), 0);
    // Otherwise the buffered map sector could still answer, and the missing file would go
    // unnoticed.
    drive(1).LastTrack = 0;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(FindFreeSector(h));
    EXPECT_FALSE(FindFreeDirSector(h));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << "one failed read per search:\n" << out;
    EXPECT_EQ(lib.Error, 74);
}

TEST_F(Bam, FullDiskGivesFalse) {
    blank(Emu1541);
    // Track 18 is included, so the directory search has nothing left either.
    for (int t = 1; t <= 35; ++t) allocateTrack(t);
    EXPECT_FALSE(FindFreeSector(h));
    EXPECT_FALSE(FindFreeDirSector(h));
}

}  // namespace
}  // namespace vesparo
