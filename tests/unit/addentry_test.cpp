/*
 * Checks how AddDirEntry writes a new entry into the directory of a disk image, and how it refuses
 * one. A typical test shapes a D64Image in memory, passes it to use(), calls add() and reads the
 * result back with disk(). The expectations cover the bytes on disk, the fields of the test's
 * handle, the drive's DiskStatus and the library-wide error.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "diskimage/addentry.hpp"
#include "diskimage/status.hpp"
#include "tests/support/d64_fixture.hpp"
#include "tests/support/library_fixture.hpp"

namespace vesparo {
namespace {

using test::D64Image;

// A handle counts as free while its hFilename is empty, and numbering starts at 1. The count after
// a call shows whether a temporary handle was given back.
int freeHandles() {
    int count = 0;
    for (int i = 1; i <= coMaxDriveHandles; ++i) count += lib.DriveHandles[i].hFilename.empty() ? 1 : 0;
    return count;
}

// Copies the record byte for byte, so a later comparison also catches changes in fields that the
// test does not name.
template <class Record>
std::vector<std::uint8_t> bytesOf(const Record& record) {
    std::vector<std::uint8_t> bytes(sizeof record);
    std::memcpy(bytes.data(), &record, sizeof record);
    return bytes;
}

class AddEntries : public test::D64Test {
protected:
    // Fills the request into the test's handle. hDrvNum 1 is a mask that selects drive 0. HAccess
    // starts as fREAD, so the switch to fWRITE after a successful call can be seen.
    bool add(const std::string& name, std::uint8_t type = 0x82, bool replace = false) {
        handle().hFilename = name;
        handle().hFiletype = type;
        handle().hReplace = replace;
        handle().hDrvNum = 1;
        handle().HAccess = fREAD;
        return AddDirEntry(h);
    }
    // Count of used slots in the directory sector.
    static int usedSlots(const D64Image& image, int sector) {
        int used = 0;
        // The first byte of a slot is the file type, and zero there means that the slot can be
        // taken.
        for (int slot = 0; slot < 8; ++slot) used += image.slot(18, sector, slot)[0] != 0 ? 1 : 0;
        return used;
    }
};

TEST_F(AddEntries, FirstEntryFillsSlotZeroAndPreparesTheHandleForWriting) {
    use(D64Image());
    // Leftovers other than zero, so that the zeros expected below prove that the call cleared
    // these fields.
    handle().hBlockSize = 12;
    handle().hTrack = 5;
    handle().hOffset = 9;
    handle().hPosition = 99;
    ASSERT_TRUE(add("GAMES.D64"));
    const D64Image after = disk();
    // A slot starts with the type and a track and sector of 0, then 16 name bytes padded with
    // 0xA0. The nine characters of GAMES.D64 end at offset 12, so 7 pad bytes reach offset 19, and
    // the rest stays zero.
    std::uint8_t expected[30] = {0x82, 0, 0, 'G', 'A', 'M', 'E', 'S', '.', 'D', '6', '4'};
    std::memset(expected + 12, 0xA0, 7);
    EXPECT_TRUE(std::equal(expected, expected + 30, after.slot(18, 1, 0)));
    EXPECT_EQ(after.sector(18, 1)[0], 0);
    EXPECT_EQ(after.sector(18, 1)[1], 0xFF);
    EXPECT_EQ(handle().hdTrack, 18);
    EXPECT_EQ(handle().hdSector, 1);
    EXPECT_EQ(handle().hSlot, 0);
    EXPECT_EQ(handle().hFiletype, 0x82);
    EXPECT_EQ(handle().hbDrvNo, 0);
    EXPECT_EQ(handle().hBlockSize, 0);
    EXPECT_EQ(handle().hTrack, 0);
    EXPECT_EQ(handle().hSector, 0);
    EXPECT_EQ(handle().hOffset, 0);
    EXPECT_EQ(handle().hPosition, 0);
    EXPECT_EQ(handle().HAccess, fWRITE);
    EXPECT_EQ(drive(1).DiskStatus, 0);
}

TEST_F(AddEntries, NamesAreCutToSixteenCharacters) {
    use(D64Image());
    ASSERT_TRUE(add("ABCDEFGHIJKLMNOPQRST"));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(disk().slot(18, 1, 0) + 3), 16), "ABCDEFGHIJKLMNOP");
}

TEST_F(AddEntries, NinthEntryExtendsTheDirectory) {
    use(D64Image());
    for (int i = 1; i <= 8; ++i) ASSERT_TRUE(add("FILE" + std::to_string(i)));
    EXPECT_EQ(handle().hSlot, 7);
    EXPECT_EQ(disk().sector(18, 1)[0], 0) << "eight entries fit the first sector";
    const int freeBefore = disk().freeCount(18);
    ASSERT_TRUE(add("FILE9"));
    const D64Image after = disk();
    EXPECT_EQ(after.sector(18, 1)[0], 18);
    EXPECT_EQ(after.sector(18, 1)[1], 4);
    EXPECT_FALSE(after.isFree(18, 4));
    EXPECT_EQ(after.freeCount(18), freeBefore - 1);
    const std::uint8_t* fresh = after.sector(18, 4);
    EXPECT_EQ(fresh[0], 0);
    EXPECT_EQ(fresh[1], 0xFF);
    EXPECT_EQ(fresh[2], 0x82);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(fresh + 5), 5), "FILE9");
    // The link takes bytes 0 and 1 and slot 0 the next 30. The rest has to be zero, or the other
    // seven slots would look used.
    for (int i = 32; i < 256; ++i) EXPECT_EQ(fresh[i], 0) << "byte " << i;
    EXPECT_EQ(handle().hdSector, 4);
    EXPECT_EQ(handle().hSlot, 0);
    EXPECT_EQ(freeHandles(), coMaxDriveHandles - 1) << "only the test's own handle is in use";
}

TEST_F(AddEntries, ScratchedSlotIsReusedFirst) {
    D64Image image;
    // Two linked directory sectors, so that an entry could also go into the empty 18/4; the gap in
    // 18/1 has to win.
    image.link(18, 1, 18, 4);
    image.allocate(18, 4);
    image.link(18, 4, 0, 0xFF);
    for (int slot = 0; slot < 8; ++slot) image.entry(18, 1, slot, {0x81, "A" + std::to_string(slot)});
    image.slot(18, 1, 5)[0] = 0;
    use(image);
    ASSERT_TRUE(add("NEW"));
    EXPECT_EQ(handle().hdSector, 1);
    EXPECT_EQ(handle().hSlot, 5);
    EXPECT_EQ(disk().slot(18, 1, 5)[0], 0x82);
    EXPECT_EQ(usedSlots(disk(), 4), 0);
}

TEST_F(AddEntries, DirectoryEntryPointsAtTheFirstDirectorySector) {
    use(D64Image());
    // Type 0x86 puts the start of the directory into bytes 19 and 20, which stay zero for type
    // 0x82 as in the first test.
    ASSERT_TRUE(add("PARTITION", 0x86));
    const D64Image after = disk();
    const std::uint8_t* slot = after.slot(18, 1, 0);
    EXPECT_EQ(slot[19], 18);
    EXPECT_EQ(slot[20], 1);
}

TEST_F(AddEntries, ExistingNameIsRefused) {
    use(D64Image());
    ASSERT_TRUE(add("TWICE"));
    EXPECT_FALSE(add("TWICE", 0x81));
    EXPECT_EQ(drive(1).DiskStatus, -3);
    EXPECT_EQ(lib.Device[1]->dErrorMsg, "63, FILE EXISTS, 0, 0\r");
    EXPECT_EQ(handle().hFiletype, 0x81) << "the wanted type comes back";
    EXPECT_EQ(usedSlots(disk(), 1), 1);
}

TEST_F(AddEntries, ReplaceScratchesTheOldFileOfTheSameType) {
    D64Image image;
    // Five linked blocks, as many as the GAME entry below counts, so freeing the chain shows up as
    // exactly 5 more free blocks.
    image.chain({{19, 0}, {19, 10}, {19, 1}, {19, 11}, {19, 2}});
    image.entry(18, 1, 0, {0x81, "OTHER"});
    image.entry(18, 1, 3, {0x82, "GAME", 19, 0, 5});
    use(image);
    const int freeBefore = disk().blocksFree();
    ASSERT_TRUE(add("GAME", 0x82, true));
    const D64Image after = disk();
    EXPECT_EQ(after.blocksFree(), freeBefore + 5);
    EXPECT_EQ(handle().hSlot, 1) << "the new entry takes the first free slot";
    EXPECT_EQ(after.slot(18, 1, 3)[0], 0);
    const std::uint8_t* entry = after.slot(18, 1, 1);
    EXPECT_EQ(entry[0], 0x82);
    EXPECT_EQ(entry[1], 0);
    EXPECT_EQ(entry[28], 0);
    EXPECT_EQ(entry[29], 0);
}

TEST_F(AddEntries, ReplaceNeedsExactlyTheSameTypeByte) {
    D64Image image;
    image.chain({{19, 0}});
    // 0xC2 is 0x82 with the lock bit 0x40 set. A request for 0x82 therefore differs in type and
    // ends as an existing file, while a request for 0xC2 matches and gets as far as the lock
    // check.
    image.entry(18, 1, 0, {0xC2, "GAME", 19, 0, 1});
    use(image);
    const auto before = disk().bytes;
    EXPECT_FALSE(add("GAME", 0x82, true));
    EXPECT_EQ(lib.Error, stFileExists);
    EXPECT_EQ(drive(1).DiskStatus, -3);

    EXPECT_FALSE(add("GAME", 0xC2, true)) << "the same type, but the old file is locked";
    EXPECT_EQ(lib.Error, stFileLocked);
    EXPECT_EQ(drive(1).DiskStatus, -4);
    EXPECT_EQ(disk().bytes, before);
}

TEST_F(AddEntries, TargetDriveFollowsTheDriveMask) {
    D64Image first;
    first.entry(18, 1, 0, {0x82, "ON ZERO"});
    first.save(dir.file("zero.d64"));
    use(D64Image());
    drive(1, 0).PCfile = dir.file("zero.d64");
    drive(1, 1).PCfile = path;
    drive(1, 1).InUse = true;
    drive(1, 1).dTrack = 18;
    drive(1, 1).dSector = 1;
    handle().hFilename = "ON ZERO";
    handle().hFiletype = 0x82;
    // Bit n of the mask selects drive n: 1 is drive 0 and 2 is drive 1.
    handle().hDrvNum = 2;
    ASSERT_TRUE(AddDirEntry(h)) << "drive 0 is not searched";
    EXPECT_EQ(handle().hbDrvNo, 1);
    EXPECT_EQ(disk().slot(18, 1, 0)[0], 0x82);
}

TEST_F(AddEntries, FullDirectoryTrack) {
    use(D64Image());
    // Track 18 has 19 sectors. Without the header 18/0 that leaves 18 for the directory, and 18
    // times 8 slots makes 144 entries.
    for (int i = 0; i < 144; ++i) ASSERT_TRUE(add("F" + std::to_string(i))) << i;
    const D64Image full = disk();
    EXPECT_EQ(full.freeCount(18), 0);
    const auto errorBefore = lib.Error;
    const std::string statusBefore = lib.Device[1]->dErrorMsg.str();
    EXPECT_FALSE(add("ONE TOO MANY"));
    EXPECT_EQ(drive(1).DiskStatus, -2);
    EXPECT_EQ(lib.Error, errorBefore) << "no status message";
    EXPECT_EQ(lib.Device[1]->dErrorMsg, statusBefore);
    EXPECT_EQ(freeHandles(), coMaxDriveHandles - 1) << "the search handle is free again";
    EXPECT_EQ(disk().bytes, full.bytes);
}

TEST_F(AddEntries, LoopingDirectoryChainIsEndedByTheNewSector) {
    D64Image image;
    // 18/1 and 18/4 point at each other and all sixteen slots are used, so the walk has to notice
    // the loop to come to an end.
    image.link(18, 1, 18, 4);
    image.link(18, 4, 18, 1);
    image.allocate(18, 4);
    for (int slot = 0; slot < 8; ++slot) {
        image.entry(18, 1, slot, {0x81, "A" + std::to_string(slot)});
        image.entry(18, 4, slot, {0x81, "B" + std::to_string(slot)});
    }
    use(image);
    ASSERT_TRUE(add("AFTER LOOP"));
    const D64Image after = disk();
    EXPECT_EQ(after.sector(18, 4)[0], 18);
    // The new sector 18/7 replaces the link back to 18/1, and its own link of 0 ends the chain.
    EXPECT_EQ(after.sector(18, 4)[1], 7);
    EXPECT_EQ(after.slot(18, 7, 0)[0], 0x82);
    EXPECT_EQ(after.sector(18, 7)[0], 0);
}

TEST_F(AddEntries, ReadOnlyImageRefusesEveryAddition) {
    use(D64Image());
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    const auto before = disk().bytes;
    testing::internal::CaptureStdout();
    const bool first = add("ONE");
    const bool second = add("TWO");  // the same status again: DriveMsg records it once
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(first);
    EXPECT_FALSE(second);
    EXPECT_EQ(lib.Error, stWriteProtectOn);
    EXPECT_EQ(disk().bytes, before);
}

TEST_F(AddEntries, DirectorySectorsTheMapCallsFreeAreNeverTakenAgain) {
    D64Image image;
    image.link(18, 1, 18, 4);
    image.link(18, 4, 0, 0xFF);
    for (int slot = 0; slot < 8; ++slot) {
        image.entry(18, 1, slot, {0x81, "A" + std::to_string(slot)});
        image.entry(18, 4, slot, {0x81, "B" + std::to_string(slot)});
    }
    // The map says nothing of the header and the two directory sectors being in use.
    const std::uint8_t freeAll[] = {0xFF, 0xFF, 0x07};
    // The map entry of track 18 starts at byte 4 * 18 = 72 with the count of free sectors,
    // followed by three bitmap bytes. A set bit means free: 8 + 8 + 3 bits make 0xFF, 0xFF, 0x07
    // for 19 sectors.
    std::copy(std::begin(freeAll), std::end(freeAll), image.sector(18, 0) + 4 * 18 + 1);
    image.sector(18, 0)[4 * 18] = 19;
    use(image);
    ASSERT_TRUE(add("NEW"));
    const D64Image after = disk();
    EXPECT_EQ(handle().hdTrack, 18);
    // 18/4 would come first in the search, but it is part of the chain already.
    EXPECT_EQ(handle().hdSector, 7);
    EXPECT_EQ(after.sector(18, 4)[1], 7);
    EXPECT_EQ(usedSlots(after, 1), 8) << "the first directory sector keeps its entries";
    EXPECT_EQ(usedSlots(after, 4), 8);
    EXPECT_EQ(after.sector(18, 0)[0], 18) << "the header keeps its link";
    EXPECT_EQ(after.sector(18, 0)[2], 'A');
}

TEST_F(AddEntries, FirstFailedWriteEndsTheAddition) {
    // A sector the map calls free still holds old entries, and the image is read-only:
    // the map write fails, and the same sector must not be offered again and again.
    D64Image image;
    // Fills 18/1, so that a new sector is needed. 18/4 is the first candidate and has old entries,
    // but no link leads to it.
    for (int slot = 0; slot < 8; ++slot) {
        image.entry(18, 1, slot, {0x81, "A" + std::to_string(slot)});
        image.entry(18, 4, slot, {0x81, "OLD" + std::to_string(slot)});
    }
    use(image);
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    const auto before = disk().bytes;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(add("NEW"));
    const std::string trace = testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::count(trace.begin(), trace.end(), '\n'), 1) << "one failed write:\n" << trace.substr(0, 400);
    EXPECT_EQ(lib.Device[1]->dErrorMsg, "26, WRITE PROTECT ON, 18, 0\r");
    EXPECT_NE(drive(1).DiskStatus, 0);
    EXPECT_NE(drive(1).DiskStatus, -2) << "the directory is not full";
    EXPECT_EQ(disk().bytes, before);
}

TEST_F(AddEntries, NamesHoldingShiftedSpaceAreRefused) {
    D64Image image;
    image.entry(18, 1, 0, {0x82, "AB"});
    use(image);
    const auto before = disk().bytes;
    // 0xA0 pads names on disk, so AB followed by it could not be told from the existing AB. The
    // literal before CD is split because C and D are hex digits and would be read as part of the
    // escape.
    for (const std::string name : {"\xA0", "AB\xA0", "AB\xA0" "CD", "ABCDEFGHIJKLMNO\xA0"}) {
        lib.bOldError = 0;
        EXPECT_FALSE(add(name)) << name;
        EXPECT_EQ(lib.Device[1]->dErrorMsg, "33, SYNTAX ERROR, 0, 0\r") << name;
        EXPECT_EQ(drive(1).DiskStatus, -1) << name;
    }
    EXPECT_EQ(disk().bytes, before);
}

TEST_F(AddEntries, NoFreeTemporaryHandle) {
    use(D64Image());
    // Marks every free handle as taken, since a name that is not empty reserves one. AddDirEntry
    // needs a second handle for its search.
    for (int i = 1; i <= coMaxDriveHandles; ++i)
        if (lib.DriveHandles[i].hFilename.empty()) lib.DriveHandles[i].hFilename = "busy";
    const auto before = disk().bytes;
    EXPECT_FALSE(add("NEW"));
    EXPECT_EQ(lib.Error, stNoHandle);
    EXPECT_EQ(handle().hFiletype, 0x82);
    EXPECT_EQ(disk().bytes, before);
}

TEST_F(AddEntries, PcDirectoryKindsAreLeftAlone) {
    for (TEmutype kind : {EmuPC, EmuCBM}) {
        resetLibrary();
        const int pc = addDevice(2, kind);
        drive(2).sDirPath = dir.path() + "/";
        TDriveHandle& handle = lib.DriveHandles[pc];
        handle.hFilename = "NEW";
        handle.hFiletype = 0x82;
        // No image file is involved here, so these snapshots of both records are what shows that
        // nothing was changed.
        const auto handleBefore = bytesOf(handle);
        const auto deviceBefore = bytesOf(*lib.Device[2]);
        EXPECT_FALSE(AddDirEntry(pc));
        EXPECT_EQ(bytesOf(handle), handleBefore);
        EXPECT_EQ(bytesOf(*lib.Device[2]), deviceBefore);
    }
}

}  // namespace
}  // namespace vesparo
