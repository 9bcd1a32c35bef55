#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "diskimage/create.hpp"
#include "diskimage/imagefile.hpp"
#include "diskimage/kinds.hpp"
#include "diskimage/mount.hpp"
#include "diskimage/sectors.hpp"
#include "tests/support/library_fixture.hpp"

namespace vesparo {
namespace {

using test::readBytes;
using test::writeBytes;

class ImageFiles : public test::LibraryTest {};

const std::string sizes1541 =
    "174,848 bytes (35 tracks), 175,531 bytes (35 tracks with error bytes), 196,608 bytes (40 tracks) or "
    "197,376 bytes (40 tracks with error bytes)";

TEST_F(ImageFiles, EveryAcceptedSizeOfEveryKindTellsItsVariant) {
    struct Case {
        TEmutype kind;
        std::uint32_t bytes;
        int tracks;
        bool errorBytes;
    };
    const Case cases[] = {
        {Emu1541, 174848, 35, false},  {Emu1541, 175531, 35, true},  {Emu1541, 196608, 40, false},
        {Emu1541, 197376, 40, true},   {Emu4040, 174848, 35, false}, {Emu4040, 197376, 40, true},
        {Emu1571, 349696, 70, false},  {Emu1571, 351062, 70, true},  {Emu1581, 819200, 80, false},
        {Emu1581, 822400, 80, true},   {Emu8050, 533248, 77, false}, {Emu8250, 1066496, 154, false},
        {Emu3040, 176640, 35, false},  {EmuD16, 16646144, 255, false}, {EmuD16, 16711680, 255, false},
    };
    for (const Case& c : cases) {
        resetLibrary();
        const KindInfo& kind = kindInfo(c.kind);
        const std::string image = dir.file("image");
        writeBytes(image, {});
        std::filesystem::resize_file(image, c.bytes);
        const ImageFileCheck check = checkImageFile(image, kind);
        ASSERT_TRUE(check.ok()) << kind.name << " " << c.bytes << ": " << check.problem;
        EXPECT_EQ(check.variant->tracks, c.tracks) << kind.name << " " << c.bytes;
        EXPECT_EQ(check.variant->errorBytes, c.errorBytes) << kind.name << " " << c.bytes;

        // Mounting tells the same variant, and the tracks it has are the drive's.
        const int h = addDevice(1, c.kind, image);
        InitDxx(h);
        EXPECT_EQ(&VariantOf(h), check.variant) << kind.name << " " << c.bytes;
        if (c.kind != Emu1581) {
            EXPECT_EQ(MaxTracks(h), c.tracks) << kind.name << " " << c.bytes;
        }
    }
}

TEST_F(ImageFiles, WhatIsNoImageIsRefusedWithTheSizesAccepted) {
    struct Case {
        std::string name;
        std::size_t bytes;  // of a plain file
        std::string says;
    };
    const Case sizes[] = {
        {"empty.d64", 0, "is 0 bytes, not the size of a 1541 image"},
        {"one.d64", 1, "is 1 byte, not the size of a 1541 image"},
        {"games.d64", 1000, "is 1,000 bytes, not the size of a 1541 image"},
        {"short.d64", 174847, "is 174,847 bytes, not the size of a 1541 image"},
        {"long.d64", 174849, "is 174,849 bytes, not the size of a 1541 image"},
    };
    for (const Case& c : sizes) {
        writeBytes(dir.file(c.name), std::vector<std::uint8_t>(c.bytes, 0));
        const ImageFileCheck check = checkImageFile(dir.file(c.name), kindInfo(Emu1541));
        EXPECT_FALSE(check.ok()) << c.name;
        EXPECT_EQ(check.problem, dir.file(c.name) + ": " + c.says + "; a 1541 image is a file of " + sizes1541);
    }

    ASSERT_EQ(::mkdir(dir.file("folder.d64").c_str(), 0755), 0);
    ASSERT_EQ(::mkfifo(dir.file("pipe.d64").c_str(), 0644), 0);
    writeBytes(dir.file("locked.d64"), std::vector<std::uint8_t>(174848, 0));
    ASSERT_EQ(::chmod(dir.file("locked.d64").c_str(), 0), 0);
    ASSERT_EQ(::symlink(dir.file("nowhere").c_str(), dir.file("dangling.d64").c_str()), 0);
    const std::pair<std::string, std::string> others[] = {
        {"folder.d64", "is a folder, not an image file"},
        {"pipe.d64", "is a device or special file, not an image file"},
        {"locked.d64", "cannot be read (Permission denied)"},
        {"dangling.d64", "is a link that leads to no file"},
        {"absent.d64", "no such file"},
    };
    for (const auto& [name, says] : others) {
        const ImageFileCheck check = checkImageFile(dir.file(name), kindInfo(Emu1541));
        EXPECT_FALSE(check.ok()) << name;
        EXPECT_TRUE(check.problem.starts_with(dir.file(name) + ": " + says + "; a 1541 image is a file of "))
            << check.problem;
    }

    // A 1541 image is no 1581 image.
    const ImageFileCheck asOther = checkImageFile(dir.file("locked.d64"), kindInfo(Emu1581));
    EXPECT_FALSE(asOther.ok());
}

TEST_F(ImageFiles, FortyTrackImagesHoldTracks36To40AndOthersDoNot) {
    const std::string image = dir.file("disk.d64");
    const int h = addDevice(1, Emu1541, image);
    ASSERT_TRUE(CreateDiskImage(h, "FORTY", "ZK 2A"));
    std::filesystem::resize_file(image, 196608);
    InitDxx(h);
    EXPECT_EQ(MaxTracks(h), 40);
    EXPECT_EQ(MaxSectors(static_cast<std::uint8_t>(h), 36), 17);
    EXPECT_EQ(MaxSectors(static_cast<std::uint8_t>(h), 40), 17);
    EXPECT_EQ(MaxSectors(static_cast<std::uint8_t>(h), 41), 0);
    EXPECT_EQ(Translate2AbsPos(h, 36, 0), 174848);
    EXPECT_EQ(Translate2AbsPos(h, 40, 16), 196352);
    EXPECT_EQ(Translate2AbsPos(h, 36, 17), -1);
    EXPECT_EQ(Translate2AbsPos(h, 41, 0), -1);

    std::filesystem::resize_file(image, 175531);  // 35 tracks with error bytes
    InitDxx(h);
    EXPECT_EQ(MaxTracks(h), 35);
    EXPECT_EQ(MaxSectors(static_cast<std::uint8_t>(h), 36), 0);
    EXPECT_EQ(Translate2AbsPos(h, 36, 0), -1) << "the error bytes are no sectors";
}

TEST_F(ImageFiles, FlaggedSectorsAreThoseWhoseErrorByteIsNot01) {
    const std::string image = dir.file("disk.d64");
    const int h = addDevice(1, Emu1541, image);
    ASSERT_TRUE(CreateDiskImage(h, "CODES", "ZK 2A"));
    std::vector<FlaggedSector> flagged;
    InitDxx(h);
    ASSERT_TRUE(FlaggedSectors(h, flagged));
    EXPECT_TRUE(flagged.empty()) << "no error bytes";

    std::vector<std::uint8_t> bytes = readBytes(image);
    std::vector<std::uint8_t> codes(683, 0x01);
    codes[0] = 0x05;        // 1/0
    codes[357 + 5] = 0x0B;  // 18/5: tracks 1 to 17 hold 357 sectors
    codes[682] = 0x00;      // 35/16
    bytes.insert(bytes.end(), codes.begin(), codes.end());
    writeBytes(image, bytes);
    InitDxx(h);
    ASSERT_TRUE(FlaggedSectors(h, flagged));
    ASSERT_EQ(flagged.size(), 3u);
    EXPECT_EQ((std::vector<int>{flagged[0].track, flagged[0].sector, flagged[0].code}), (std::vector<int>{1, 0, 5}));
    EXPECT_EQ((std::vector<int>{flagged[1].track, flagged[1].sector, flagged[1].code}), (std::vector<int>{18, 5, 11}));
    EXPECT_EQ((std::vector<int>{flagged[2].track, flagged[2].sector, flagged[2].code}), (std::vector<int>{35, 16, 0}));
}

}  // namespace
}  // namespace vesparo
