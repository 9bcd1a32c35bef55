#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>

#include "diskimage/sectors.hpp"
#include "diskimage/status.hpp"
#include "host/files.hpp"
#include "tests/support/d64_image.hpp"
#include "tests/support/library_fixture.hpp"

namespace vesparo {
namespace {

using test::readBytes;
using test::writeBytes;

// A 1541 image whose every sector holds its own track in byte 0 and sector in byte 1.
std::vector<std::uint8_t> numberedImage() {
    std::vector<std::uint8_t> bytes(test::D64Image::imageSize, 0);
    for (int t = 1; t <= 35; ++t)
        for (int s = 0; s < test::D64Image::sectorsOf(t); ++s) {
            bytes[test::D64Image::offset(t, s)] = static_cast<std::uint8_t>(t);
            bytes[test::D64Image::offset(t, s) + 1] = static_cast<std::uint8_t>(s);
        }
    return bytes;
}

// The start of a "*RS" or "*WS" line for a 1541 sector.
std::string positionLine(const char* tag, int track, int sector) {
    return std::string(tag) + " " + std::to_string(track) + " " + std::to_string(sector) + " " +
           std::to_string(test::D64Image::offset(track, sector)) + ": ";
}

class Sectors : public test::LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        image = dir.file("disk.d64");
        writeBytes(image, numberedImage());
        h = static_cast<std::uint8_t>(addDevice(1, Emu1541, image));
    }
    TEmuDrive& d() { return drive(1); }
    std::string image;
    std::uint8_t h = 0;
};

TEST_F(Sectors, ReadsTheSectorAtItsOffsetAndCachesIt) {
    EXPECT_EQ(ReadSector(h, 18, 5), SectorRead::Done);
    EXPECT_EQ(d().dDatablock[0], 18);
    EXPECT_EQ(d().dDatablock[1], 5);
    EXPECT_EQ(d().LastTrack, 18);
    EXPECT_EQ(d().LastSector, 5);
    d().dDatablock[7] = 0x77;  // a read from the file would bring 0 back; the cache must not
    EXPECT_EQ(ReadSector(h, 18, 5), SectorRead::Done);
    EXPECT_EQ(d().dDatablock[7], 0x77);
}

TEST_F(Sectors, WriteThenReadOfTheSameSectorReadsNothing) {
    d().dDatablock.fill(0x5A);
    EXPECT_TRUE(WriteSector(h, 20, 3));
    d().dDatablock.fill(0);  // a read from the file would bring 0x5A back; the cache must not
    d().dDatablock[7] = 0x77;
    ReadSector(h, 20, 3);
    EXPECT_EQ(d().dDatablock[7], 0x77);
    const auto bytes = readBytes(image);
    const std::size_t pos = static_cast<std::size_t>(Translate2AbsPos(h, 20, 3));
    EXPECT_EQ(bytes[pos], 0x5A);
    EXPECT_EQ(bytes[pos + 255], 0x5A);
    EXPECT_EQ(bytes[pos + 256], 20) << "the next sector is untouched";
}

TEST_F(Sectors, ImpossibleReadGivesZerosAndError99WithoutStatusText) {
    ReadSector(h, 1, 0);
    const std::string statusBefore = lib.Device[1]->dErrorMsg.str();
    EXPECT_EQ(ReadSector(h, 36, 0), SectorRead::Impossible);
    EXPECT_EQ(d().dDatablock, Block256{});
    EXPECT_EQ(d().LastTrack, 0);
    EXPECT_EQ(lib.Error, 99);
    EXPECT_EQ(lib.sError, "< 1 >");
    EXPECT_EQ(lib.Device[1]->dErrorMsg, statusBefore);
    EXPECT_EQ(d().DiskStatus, 0);
    ReadSector(h, 1, 0);
    EXPECT_EQ(d().dDatablock[0], 1) << "the sector cached before is read again";
}

// The buffer filled for a write that reaches no sector must not pass for the sector
// cached before: the next read of that sector comes from the file.
TEST_F(Sectors, ImpossibleWriteChangesNothingAndInvalidatesTheCache) {
    for (const auto& [track, sector] : {std::pair{1, 21}, {36, 0}, {0, 0}, {18, 19}}) {
        ReadSector(h, 18, 0);
        const auto before = readBytes(image);
        d().dDatablock.fill(0xEE);
        EXPECT_FALSE(WriteSector(h, static_cast<std::uint8_t>(track), static_cast<std::uint8_t>(sector)));
        EXPECT_EQ(readBytes(image), before);
        EXPECT_EQ(d().LastTrack, 0) << track << "/" << sector;
        EXPECT_EQ(ReadSector(h, 18, 0), SectorRead::Done);
        EXPECT_EQ(d().dDatablock[0], 18) << track << "/" << sector << ": the disk's header, not the written bytes";
        EXPECT_EQ(d().dDatablock[2], 0);
    }
}

TEST_F(Sectors, ShortImageReportsTheShortReadAndReadsZerosPastItsEnd) {
    auto bytes = numberedImage();
    bytes.resize(91392 + 100);  // ends inside track 18 sector 0
    bytes[91392 + 99] = 0x63;
    writeBytes(image, bytes);
    d().dDatablock.fill(0xCC);
    testing::internal::CaptureStdout();
    EXPECT_EQ(ReadSector(h, 18, 0), SectorRead::Failed);
    const Block256 partial = d().dDatablock;
    EXPECT_EQ(ReadSector(h, 18, 1), SectorRead::Failed);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("*RS 18 0 91392\n"), std::string::npos) << out;
    EXPECT_NE(out.find("*RS 18 1 91648\n"), std::string::npos) << out;
    EXPECT_EQ(partial[0], 18);
    EXPECT_EQ(partial[99], 0x63) << "the bytes the image has";
    EXPECT_TRUE(std::all_of(partial.begin() + 100, partial.end(), [](std::uint8_t b) { return b == 0; }))
        << "the rest of the sector is zero, not the buffer's old content";
    EXPECT_EQ(d().dDatablock, Block256{}) << "a sector wholly past the end: no link to follow";
    EXPECT_EQ(d().LastTrack, 0) << "a sector that is not all there is not cached";
}

TEST_F(Sectors, ReadOnlyImageIsServedAndWritesAreRefused) {
    ASSERT_EQ(::chmod(image.c_str(), 0444), 0);
    ReadSector(h, 18, 0);
    EXPECT_EQ(d().dDatablock[0], 18);
    EXPECT_EQ(d().LastTrack, 18);

    const auto before = readBytes(image);
    d().dDatablock.fill(0x42);
    testing::internal::CaptureStdout();
    WriteSector(h, 18, 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(readBytes(image), before);
    EXPECT_EQ(lib.Error, 26);
    EXPECT_EQ(lib.Device[1]->dErrorMsg, "26, WRITE PROTECT ON, 18, 0\r");
    EXPECT_EQ(out.rfind("*WS 18 0 91392: ", 0), 0u) << out;
    EXPECT_EQ(d().LastTrack, 0) << "the buffer no longer matches the image";

    // The sector whose write failed reads as failed until a write of it succeeds;
    // every other sector reads as before.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(ReadSector(h, 18, 0), SectorRead::Failed);
        EXPECT_EQ(d().dDatablock[0], 18) << "what the image holds";
    }
    EXPECT_EQ(ReadSector(h, 18, 1), SectorRead::Done);
    ASSERT_EQ(::chmod(image.c_str(), 0644), 0);
    d().dDatablock.fill(0x42);
    EXPECT_TRUE(WriteSector(h, 18, 0));
    d().LastTrack = 0;
    EXPECT_EQ(ReadSector(h, 18, 0), SectorRead::Done);
    EXPECT_EQ(d().dDatablock[0], 0x42);
}

TEST_F(Sectors, MissingImageGivesZerosAndDriveNotReady) {
    d().PCfile = dir.file("nothere.d64");
    d().dDatablock.fill(0x99);
    testing::internal::CaptureStdout();
    const SectorRead read = ReadSector(h, 18, 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(read, SectorRead::Failed);
    EXPECT_EQ(d().dDatablock, Block256{});
    EXPECT_EQ(d().LastTrack, 0);
    EXPECT_EQ(lib.Error, 74);
    EXPECT_EQ(lib.Device[1]->dErrorMsg, "74, DRIVE NOT READY, 18, 0\r");
    EXPECT_EQ(out.rfind("*RS 18 0 91392: ", 0), 0u) << out;
    EXPECT_NE(out.find("No such file"), std::string::npos) << out;
}

TEST_F(Sectors, ImageFoundIgnoringCase) {
    d().PCfile = dir.file("DISK.D64");
    ReadSector(h, 19, 2);
    EXPECT_EQ(d().dDatablock[0], 19);
    EXPECT_EQ(d().dDatablock[1], 2);
}

// A file-size limit stands for a full disk: a write past it fails at once, one that
// reaches into it stops part way.
TEST_F(Sectors, FullDiskIsAWriteErrorThatChangesNoOtherSectorAndNeverShrinksTheImage) {
    struct Case {
        const char* what;
        std::size_t imageSize;
        rlim_t limit;
        std::uint8_t track, sector;
    };
    const Case cases[] = {
        {"past the end of a short image", 4096, 4096, 30, 0},
        {"the sector that would grow the image", 4096, 4096 + 100, 1, 16},
        {"inside the image, past the limit", test::D64Image::imageSize, 91392, 19, 0},
    };
    for (const Case& c : cases) {
        auto bytes = numberedImage();
        bytes.resize(c.imageSize);
        writeBytes(image, bytes);
        ReadSector(h, 1, 1);
        rlimit old{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
        auto* oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = old;
        limited.rlim_cur = c.limit;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
        d().dDatablock.fill(0x11);
        testing::internal::CaptureStdout();
        const bool written = WriteSector(h, c.track, c.sector);
        const std::string out = testing::internal::GetCapturedStdout();
        ::setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);

        EXPECT_FALSE(written) << c.what;
        EXPECT_EQ(lib.Error, 25) << c.what;
        EXPECT_EQ(lib.Device[1]->dErrorMsg,
                  "25, WRITE ERROR, " + std::to_string(c.track) + ", " + std::to_string(c.sector) + "\r");
        EXPECT_EQ(d().LastTrack, 0) << c.what;
        EXPECT_EQ(out.rfind(positionLine("*WS", c.track, c.sector), 0), 0u) << out;
        EXPECT_NE(out.find("disk full"), std::string::npos) << out;
        EXPECT_EQ(readBytes(image), bytes) << c.what << ": no sector changed, the size kept";
        EXPECT_EQ(ReadSector(h, c.track, c.sector), SectorRead::Failed) << c.what << ": the failed write is remembered";
        lib.bOldError = 0;  // the next case's status is not a repetition
    }
}

TEST_F(Sectors, WriteBeyondTheEndExtendsTheImage) {
    writeBytes(image, {});
    d().dDatablock.fill(0x33);
    WriteSector(h, 1, 1);
    const auto bytes = readBytes(image);
    ASSERT_EQ(bytes.size(), 512u);
    EXPECT_EQ(bytes[0], 0);
    EXPECT_EQ(bytes[256], 0x33);
}

// A new D16 holds tracks 1 to 254; the first write on track 255 makes it the whole
// 255-track image, whichever sector it is, so the file keeps a size the kind has.
TEST_F(Sectors, AWriteOnTrack255OfANewD16MakesTheWholeImage) {
    constexpr std::size_t newD16 = 16646144;
    constexpr std::size_t fullD16 = 16711680;
    int devNo = 2;
    for (const std::uint8_t sector : {std::uint8_t{0}, std::uint8_t{231}, std::uint8_t{255}}) {
        const std::string d16 = dir.file("disk" + std::to_string(sector) + ".d16");
        writeBytes(d16, {});
        ASSERT_EQ(::truncate(d16.c_str(), newD16), 0);
        const auto d16h = static_cast<std::uint8_t>(addDevice(devNo, EmuD16, d16));
        drive(devNo++).dDatablock.fill(0x5A);
        ASSERT_TRUE(WriteSector(d16h, 255, sector));
        struct stat info {};
        ASSERT_EQ(::stat(d16.c_str(), &info), 0);
        EXPECT_EQ(static_cast<std::size_t>(info.st_size), fullD16) << "sector " << int(sector);
        const auto bytes = readBytes(d16);
        EXPECT_EQ(bytes[newD16 + 256 * sector], 0x5A);
        EXPECT_EQ(bytes[newD16 + 256 * sector - 1], 0) << "the sectors before it are empty";
    }
}

}  // namespace
}  // namespace vesparo
