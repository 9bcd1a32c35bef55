#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>

#include "diskimage/drive_file.hpp"
#include "diskimage/sectors.hpp"
#include "host/files.hpp"
#include "tests/support/d64_image.hpp"
#include "tests/support/library_fixture.hpp"

namespace vesparo {
namespace {

using test::readBytes;
using test::writeBytes;

// A 1541 image whose every byte is `fill`.
std::vector<std::uint8_t> filledImage(std::uint8_t fill) {
    return std::vector<std::uint8_t>(test::D64Image::imageSize, fill);
}

// The image file `name` opened and served on the drive of handle `h`, as a switch does.
host::Status switchImage(int h, const std::string& name) {
    host::File file = OpenImageFile(name);
    if (!file.isOpen()) return file.status();
    return ServeImageFile(h, std::move(file), name);
}

class DriveFile : public test::LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        image = dir.file("disk.d64");
        writeBytes(image, filledImage(0x11));
        h = static_cast<std::uint8_t>(addDevice(1, Emu1541, image));
    }
    TEmuDrive& d() { return drive(1); }
    // Reads every sector of tracks 1 to 17 in turn, so that no read is a cache hit.
    void readTracks(int count) {
        for (int i = 0; i < count; ++i)
            ReadSector(h, static_cast<std::uint8_t>(1 + i / 21 % 17), static_cast<std::uint8_t>(i % 21));
    }
    std::string image;
    std::uint8_t h = 0;
};

TEST_F(DriveFile, OpensTheImageOncePerMount) {
    const auto opens = host::openCount();
    readTracks(1000);
    d().dDatablock.fill(0x22);
    WriteSector(h, 5, 5);
    readTracks(10);
    EXPECT_EQ(host::openCount(), opens + 1) << "one open across a thousand reads and a write";

    const std::string other = dir.file("other.d64");
    writeBytes(other, filledImage(0x33));
    ASSERT_TRUE(switchImage(h, other).ok());
    readTracks(100);
    EXPECT_EQ(d().dDatablock[0], 0x33);
    EXPECT_EQ(host::openCount(), opens + 2) << "a switch opens the new image, once";
}

TEST_F(DriveFile, AReplacedOrVanishedImageIsOpenedAgain) {
    ReadSector(h, 1, 0);
    // Put in place under the name, as a program saving an image by renaming does.
    const std::string fresh = dir.file("fresh.tmp");
    writeBytes(fresh, filledImage(0x44));
    ASSERT_EQ(std::rename(fresh.c_str(), image.c_str()), 0);
    const auto opens = host::openCount();
    EXPECT_EQ(ReadSector(h, 1, 1), SectorRead::Done);
    EXPECT_EQ(d().dDatablock[0], 0x44) << "the file now at that name";
    EXPECT_EQ(host::openCount(), opens + 1);

    ASSERT_EQ(std::remove(image.c_str()), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(ReadSector(h, 1, 2), SectorRead::Failed) << "no file at the name: no disk";
    testing::internal::GetCapturedStdout();
    writeBytes(image, filledImage(0x55));
    EXPECT_EQ(ReadSector(h, 1, 3), SectorRead::Done);
    EXPECT_EQ(d().dDatablock[0], 0x55);

    // A file of another size in its place is no image the drive can go on serving.
    writeBytes(fresh, std::vector<std::uint8_t>(1000, 0x66));
    ASSERT_EQ(std::rename(fresh.c_str(), image.c_str()), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(ReadSector(h, 1, 4), SectorRead::Failed);
    EXPECT_EQ(WriteSector(h, 1, 4), false);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(readBytes(image).size(), 1000u) << "nothing written into it";
}

TEST_F(DriveFile, FlushSyncsWhatWasWrittenSinceTheLastFlush) {
    ReadSector(h, 1, 0);
    const auto syncs = host::syncCount();
    EXPECT_TRUE(FlushImage(h));
    EXPECT_EQ(host::syncCount(), syncs) << "nothing written, nothing to sync";
    WriteSector(h, 1, 0);
    WriteSector(h, 1, 1);
    WriteSector(h, 40, 0);  // impossible: nothing written
    EXPECT_TRUE(FlushImage(h));
    EXPECT_EQ(host::syncCount(), syncs + 1) << "one sync for what was written";
    EXPECT_TRUE(FlushImage(h));
    EXPECT_EQ(host::syncCount(), syncs + 1);
}

TEST_F(DriveFile, ALockedImageIsRefusedToASecondHolderAndStillReadByOthers) {
    ASSERT_TRUE(LockImage(h).ok());
    ASSERT_EQ(ReadSector(h, 1, 0), SectorRead::Done);

    const std::string other = dir.file("other.d64");
    writeBytes(other, filledImage(0x66));
    const std::uint8_t second = static_cast<std::uint8_t>(addDevice(2, Emu1541, other));
    ASSERT_TRUE(LockImage(second).ok());
    const host::Status refused = switchImage(second, image);
    EXPECT_EQ(refused.dosError, host::dosSharingViolation) << refused.text;
    EXPECT_EQ(drive(2).PCfile, other) << "a refused switch keeps the image served";
    EXPECT_EQ(ReadSector(second, 1, 1), SectorRead::Done);
    EXPECT_EQ(drive(2).dDatablock[0], 0x66);

    const std::uint8_t third = static_cast<std::uint8_t>(addDevice(3, Emu1541, image));
    EXPECT_EQ(LockImage(third).dosError, host::dosSharingViolation);
    const std::uint8_t reader = static_cast<std::uint8_t>(addDevice(4, Emu1541, image));
    EXPECT_EQ(ReadSector(reader, 1, 2), SectorRead::Done) << "a reader without the lock still reads";

    EXPECT_TRUE(switchImage(h, image).ok()) << "the holder switching to its own image";
    EXPECT_FALSE(switchImage(h, other).ok()) << "the other image is held by the second drive";
    EXPECT_EQ(ReadSector(h, 1, 3), SectorRead::Done);
    EXPECT_EQ(d().dDatablock[0], 0x11);
}

// A read-only image made writable while served is opened for writing at its real
// path; the first descriptor keeps the lock, so the image is never free meanwhile.
TEST_F(DriveFile, AnImageMadeWritableIsWrittenAndStaysHeld) {
    ASSERT_EQ(::chmod(image.c_str(), 0444), 0);
    ASSERT_TRUE(LockImage(h).ok());
    ASSERT_EQ(ReadSector(h, 1, 0), SectorRead::Done);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(WriteSector(h, 1, 0)) << "read-only: write protected";
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(::chmod(image.c_str(), 0644), 0);
    d().dDatablock.fill(0x77);
    EXPECT_TRUE(WriteSector(h, 1, 1));
    EXPECT_EQ(readBytes(image)[256], 0x77);
    host::File other = host::File::open(image, host::Access::Read);
    EXPECT_EQ(other.lockExclusive().dosError, host::dosSharingViolation) << "still held";
}

}  // namespace
}  // namespace vesparo
