#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diskimage/addentry.hpp"
#include "diskimage/create.hpp"
#include "diskimage/kinds.hpp"
#include "diskimage/listing_image.hpp"
#include "diskimage/mount.hpp"
#include "tests/support/library_fixture.hpp"

namespace vesparo {
namespace {

using test::readBytes;

class ListingImage : public test::LibraryTest, public ::testing::WithParamInterface<TEmutype> {};

std::vector<ListingImageEntry> entriesOf(int count) {
    std::vector<ListingImageEntry> entries;
    for (int i = 0; i < count; ++i)
        entries.push_back({"IMAGE" + std::to_string(1000 + i) + ".D64", static_cast<std::uint8_t>(i % 3 == 0 ? 0x83 : 0x82)});
    return entries;
}

// The image in memory is, byte for byte, what the library leaves on the disk when it
// creates the image and adds the entries one by one.
TEST_P(ListingImage, IsWhatCreateAndAddLeaveOnTheDisk) {
    const KindInfo& info = kindInfo(GetParam());
    const int capacity = ListingCapacity(info);
    ASSERT_GT(capacity, 8);
    for (int count : {0, 1, 8, 9, capacity}) {
        const std::string path = dir.file("lib" + std::to_string(count) + std::string(info.extension));
        const int h = addDevice(1, info.kind, path);
        ASSERT_TRUE(CreateDiskImage(h, "D64 IMAGE", "ZK 2A"));
        InitDxx(h);
        const std::vector<ListingImageEntry> entries = entriesOf(count);
        for (const ListingImageEntry& entry : entries) {
            lib.DriveHandles[h].hFiletype = entry.type;
            lib.DriveHandles[h].hFilename = entry.name;
            ASSERT_TRUE(AddDirEntry(h)) << entry.name;
        }
        std::vector<std::uint8_t> built;
        ASSERT_TRUE(BuildListingImage(info, "D64 IMAGE", "ZK 2A", entries, built));
        EXPECT_EQ(built, readBytes(path)) << info.name << " with " << count << " entries";
        if (count == capacity) {  // the directory track is full: the library takes no more
            lib.DriveHandles[h].hFilename = "ONE MORE";
            EXPECT_FALSE(AddDirEntry(h));
        }
        lib.DriveHandles[h].hFilename = "";
    }
    std::vector<std::uint8_t> built;
    EXPECT_FALSE(BuildListingImage(info, "X", "ZK 2A", entriesOf(capacity + 1), built));
    EXPECT_TRUE(built.empty());
}

INSTANTIATE_TEST_SUITE_P(Kinds, ListingImage, ::testing::Values(Emu1541, Emu1571, Emu1581, Emu8050, Emu3040),
                         [](const auto& kind) { return std::string(kindInfo(kind.param).name); });

TEST(ListingCapacity, IsWhatTheDirectoryTrackHolds) {
    EXPECT_EQ(ListingCapacity(kindInfo(Emu1541)), 144) << "18 directory sectors of 8 entries";
    EXPECT_EQ(ListingCapacity(kindInfo(EmuInActive)), 0);
    EXPECT_EQ(ListingCapacity(kindInfo(EmuPC)), 0);
}

}  // namespace
}  // namespace vesparo
