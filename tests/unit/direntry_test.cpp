#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diskimage/addentry.hpp"
#include "diskimage/direntry.hpp"
#include "diskimage/lookup.hpp"
#include "diskimage/scratch.hpp"
#include "diskimage/sectors.hpp"
#include "host/files.hpp"
#include "tests/support/d64_fixture.hpp"
#include "tests/support/library_fixture.hpp"

namespace vesparo {
namespace {

using test::D64Image;

class DirEntries : public test::D64Test {
protected:
    // Walks the whole directory and collects the names in the order found.
    std::vector<std::string> walk() {
        std::vector<std::string> names;
        FindFirstDxx(h);
        for (int step = 0; step < 10000; ++step) {
            FindNextDxx(h);
            if (drive(1).DiskStatus != 0) return names;
            names.push_back(handle().hFilename.str());
        }
        ADD_FAILURE() << "the walk did not end";
        return names;
    }

};

TEST(SlotOffsets, EightSlotsAndTheBeforeFirstValue) {
    const int expected[] = {2, 34, 66, 98, 130, 162, 194, 226};
    for (int slot = 0; slot < 8; ++slot) EXPECT_EQ(SlotOfs(static_cast<std::uint8_t>(slot)), expected[slot]);
    EXPECT_EQ(SlotOfs(255), 226);
}

TEST_F(DirEntries, EmptyDirectoryEndsAfterTheLastSlotOfItsOnlySector) {
    use(D64Image());
    FindFirstDxx(h);
    EXPECT_EQ(handle().hSlot, 255);
    EXPECT_EQ(handle().hdTrack, 18);
    EXPECT_EQ(handle().hdSector, 1);
    handle().hFilename = "kept";
    FindNextDxx(h);
    EXPECT_EQ(drive(1).DiskStatus, -1);
    EXPECT_EQ(handle().hSlot, 7);
    EXPECT_EQ(handle().hdSector, 1);
    EXPECT_EQ(handle().hFilename, "kept") << "the end of the walk leaves the result fields alone";
    FindNextDxx(h);
    EXPECT_EQ(drive(1).DiskStatus, -1) << "a step after the end ends again";
}

TEST_F(DirEntries, CopiesTheEntryIntoTheHandle) {
    D64Image image;
    image.entry(18, 1, 0, {0x84, "RECORDS", 17, 3, 300, 19, 7, 64});
    use(image);
    FindFirstDxx(h);
    FindNextDxx(h);
    ASSERT_EQ(drive(1).DiskStatus, 0);
    EXPECT_EQ(handle().hSlot, 0);
    EXPECT_EQ(handle().hFilename, "RECORDS");
    EXPECT_EQ(handle().hFiletype, 0x84);
    EXPECT_EQ(handle().hTrack, 17);
    EXPECT_EQ(handle().hSector, 3);
    EXPECT_EQ(handle().hsTrack, 19);
    EXPECT_EQ(handle().hsSector, 7);
    EXPECT_EQ(handle().hRecLen, 64);
    EXPECT_EQ(handle().hBlockSize, 300);
}

TEST_F(DirEntries, NamesEndAtTheFirstShiftedSpace) {
    D64Image image;
    image.entry(18, 1, 0, {0x82, "SIXTEEN CHARS..."});
    image.entry(18, 1, 1, {0x82, "AB"});
    image.entry(18, 1, 2, {0x82, ""});
    image.entry(18, 1, 3, {0x82, std::string("A\0B", 3)});
    use(image);
    EXPECT_EQ(walk(), (std::vector<std::string>{"SIXTEEN CHARS...", "AB", "", std::string("A\0B", 3)}));
}

TEST_F(DirEntries, SkipsFreeSlotsAndReportsEveryOtherTypeInChainOrder) {
    D64Image image;
    image.link(18, 1, 18, 10);
    image.link(18, 10, 18, 4);
    image.link(18, 4, 0, 0xFF);
    image.entry(18, 1, 1, {0x01, "UNCLOSED SEQ"});
    image.entry(18, 1, 2, {0x00, "SCRATCHED"});
    image.entry(18, 1, 7, {0xC2, "LOCKED"});
    image.entry(18, 10, 0, {0x17, "ODD TYPE"});
    image.entry(18, 4, 5, {0x80, "DELETED"});
    use(image);
    EXPECT_EQ(walk(), (std::vector<std::string>{"UNCLOSED SEQ", "LOCKED", "ODD TYPE", "DELETED"}));
}

TEST_F(DirEntries, AnEntryInSlotSevenIsFollowedByTheNextSector) {
    D64Image image;
    image.link(18, 1, 18, 4);
    image.entry(18, 1, 7, {0x82, "LAST"});
    image.entry(18, 4, 0, {0x82, "NEXT"});
    use(image);
    FindFirstDxx(h);
    FindNextDxx(h);
    EXPECT_EQ(handle().hFilename, "LAST");
    EXPECT_EQ(handle().hSlot, 7);
    FindNextDxx(h);
    EXPECT_EQ(handle().hFilename, "NEXT");
    EXPECT_EQ(handle().hdSector, 4);
    EXPECT_EQ(handle().hSlot, 0);
}

TEST_F(DirEntries, PutWritesOnlyTheThirtyBytesOfItsSlot) {
    D64Image image;
    std::uint8_t* dirSector = image.sector(18, 1);
    for (int i = 0; i < 256; ++i) dirSector[i] = static_cast<std::uint8_t>(i);
    use(image);
    handle().hdTrack = 18;
    handle().hdSector = 1;
    handle().hSlot = 3;
    TDirEntryDxx entry{};
    GetDirEntry(h, entry);
    EXPECT_EQ(entry.Filetype, 98);
    EXPECT_EQ(entry.Hi_Size, 127);
    std::memset(&entry, 0xEE, sizeof entry);
    PutDirEntry(h, entry);
    const auto after = D64Image::load(path);
    const std::uint8_t* written = after.sector(18, 1);
    for (int i = 0; i < 256; ++i) {
        const int expected = i >= 98 && i <= 127 ? 0xEE : i;
        EXPECT_EQ(written[i], expected) << "byte " << i;
    }
}

// Damaged directory chains: every walk ends, each sector's entries are reported once.
struct LoopCase {
    const char* what;
    std::vector<std::pair<int, int>> links;  // from 18/1 on; the last link closes the loop
    std::vector<std::string> names;
};

void PrintTo(const LoopCase& c, std::ostream* os) { *os << c.what; }


class DamagedChains : public DirEntries, public ::testing::WithParamInterface<LoopCase> {};

TEST_P(DamagedChains, WalkEndsAsAtTheEndOfTheChain) {
    const LoopCase& c = GetParam();
    D64Image image;
    std::pair<int, int> from{18, 1};
    for (const auto& to : c.links) {
        image.link(from.first, from.second, to.first, to.second);
        if (from.first == 18 && from.second < 19) {
            image.entry(from.first, from.second, 0, {0x82, "E" + std::to_string(from.second)});
            image.entry(from.first, from.second, 7, {0x81, "L" + std::to_string(from.second)});
        }
        from = to;
    }
    use(image);
    EXPECT_EQ(walk(), c.names) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Loops, DamagedChains,
    ::testing::Values(LoopCase{"sector linking to itself", {{18, 1}}, {"E1", "L1"}},
                      LoopCase{"back to the first sector", {{18, 4}, {18, 1}}, {"E1", "L1", "E4", "L4"}},
                      LoopCase{"back into the middle",
                               {{18, 4}, {18, 7}, {18, 4}},
                               {"E1", "L1", "E4", "L4", "E7", "L7"}},
                      LoopCase{"a track the disk lacks", {{36, 0}}, {"E1", "L1"}},
                      LoopCase{"a sector the track lacks", {{18, 4}, {18, 19}}, {"E1", "L1", "E4", "L4"}},
                      LoopCase{"into the header", {{18, 4}, {18, 0}}, {"E1", "L1", "E4", "L4"}}));

// The chain check names the link that breaks the chain: the sector holding it and
// where it points.
struct ChainCheckCase {
    const char* what;
    std::vector<std::pair<int, int>> links;  // from 18/1 on
    DirChainFault fault;
    std::pair<int, int> from, to;
    int sectors;
};

void PrintTo(const ChainCheckCase& c, std::ostream* os) { *os << c.what; }

class DirChainChecks : public DirEntries, public ::testing::WithParamInterface<ChainCheckCase> {};

TEST_P(DirChainChecks, NameTheLinkThatBreaksTheChain) {
    const ChainCheckCase& c = GetParam();
    D64Image image;
    std::pair<int, int> from{18, 1};
    for (const auto& to : c.links) {
        image.link(from.first, from.second, to.first, to.second);
        from = to;
    }
    use(image);
    const DirChainCheck check = CheckDirChain(h);
    EXPECT_EQ(check.fault, c.fault);
    EXPECT_EQ(std::make_pair(int(check.fromTrack), int(check.fromSector)), c.from);
    EXPECT_EQ(std::make_pair(int(check.linkTrack), int(check.linkSector)), c.to);
    EXPECT_EQ(check.sectors, c.sectors);
    EXPECT_EQ(check.sound(), c.fault == DirChainFault::none);
}

INSTANTIATE_TEST_SUITE_P(
    Links, DirChainChecks,
    ::testing::Values(
        ChainCheckCase{"sound", {{18, 4}, {0, 0xFF}}, DirChainFault::none, {18, 4}, {0, 0}, 2},
        ChainCheckCase{"a sector linking to itself", {{18, 1}}, DirChainFault::loops, {18, 1}, {18, 1}, 1},
        ChainCheckCase{"back into the chain", {{18, 4}, {18, 7}, {18, 4}}, DirChainFault::loops, {18, 7}, {18, 4}, 3},
        ChainCheckCase{"off the disk", {{18, 4}, {36, 0}}, DirChainFault::leavesDisk, {18, 4}, {36, 0}, 2},
        ChainCheckCase{"into the header", {{18, 0}}, DirChainFault::systemBlock, {18, 1}, {18, 0}, 1}));

TEST_F(DirEntries, AChainCheckStopsAtAnUnreadableSector) {
    D64Image image;
    image.link(18, 1, 18, 4);
    image.bytes.resize(D64Image::offset(18, 4) + 100);  // the image ends inside 18/4
    use(image);
    const DirChainCheck check = CheckDirChain(h);
    EXPECT_EQ(check.fault, DirChainFault::unreadable);
    EXPECT_EQ(std::make_pair(int(check.fromTrack), int(check.fromSector)), std::make_pair(18, 4));
    EXPECT_EQ(check.sectors, 1);
}

TEST_F(DirEntries, FullLengthChainIsWalkedToItsEnd) {
    // All eighteen directory sectors in the interleaved order a drive uses.
    const int order[] = {1, 4, 7, 10, 13, 16, 2, 5, 8, 11, 14, 17, 3, 6, 9, 12, 15, 18};
    D64Image image;
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < std::size(order); ++i) {
        const bool last = i + 1 == std::size(order);
        image.link(18, order[i], last ? 0 : 18, last ? 0xFF : order[i + 1]);
        image.entry(18, order[i], 4, {0x82, "F" + std::to_string(order[i])});
        expected.push_back("F" + std::to_string(order[i]));
    }
    use(image);
    EXPECT_EQ(walk(), expected);
}

// Every walk reads each directory sector from the image once, counted where the
// sectors are read from the file. The chain runs through all eighteen sectors of the
// directory track, each full but the last.
TEST_F(DirEntries, EveryWalkReadsEachDirectorySectorOnce) {
    const int order[] = {1, 4, 7, 10, 13, 16, 2, 5, 8, 11, 14, 17, 3, 6, 9, 12, 15, 18};
    constexpr int chain = std::size(order);
    D64Image image;
    for (int i = 0; i < chain; ++i) {
        const bool last = i + 1 == chain;
        image.allocate(18, order[i]);
        image.link(18, order[i], last ? 0 : 18, last ? 0xFF : order[i + 1]);
        for (int slot = 0; slot < (last ? 6 : 8); ++slot)
            image.entry(18, order[i], slot, {0x81, "F" + std::to_string(order[i]) + "-" + std::to_string(slot)});
    }
    image.chain({{19, 0}});
    image.entry(18, 18, 6, {0x82, "LAST", 19, 0, 1});
    use(image);
    const auto readsOf = [this](auto operation) {
        drive(1).LastTrack = 0;
        const std::uint64_t before = host::readCount();
        operation();
        return host::readCount() - before;
    };
    EXPECT_EQ(readsOf([this] { walk(); }), chain) << "dir";
    EXPECT_EQ(readsOf([this] {
                  handle().hFilename = "MISSING";
                  handle().hFiletype = 0xFF;
                  EXPECT_FALSE(FindFile(h));
              }),
              chain)
        << "find";
    EXPECT_LE(readsOf([this] {
                  handle().hFilename = "NEW";
                  handle().hFiletype = 0x82;
                  EXPECT_TRUE(AddDirEntry(h));
              }),
              2 * chain)
        << "add: the lookup and the slot search";
    // The scratch: the lookup, the walk for the other files, the file's block and
    // the map sector, the entry's sector once more.
    EXPECT_LE(readsOf([this] {
                  handle().hFilename = "LAST";
                  handle().hFiletype = 0xFF;
                  handle().HAccess = fREAD;
                  ASSERT_TRUE(FindFile(h));
                  ScratchDxx(h);
                  EXPECT_EQ(drive(1).DiskStatus, 0);
              }),
              2 * chain + 3)
        << "scratch";
    EXPECT_TRUE(disk().isFree(19, 0));
}

}  // namespace
}  // namespace vesparo
