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
    const auto opensBefore = host::openCount();
    ReadSector(h, 18, 5);
    EXPECT_EQ(d().dDatablock[0], 18);
    EXPECT_EQ(d().dDatablock[1], 5);
    EXPECT_EQ(d().LastTrack, 18);
    EXPECT_EQ(d().LastSector, 5);
    ReadSector(h, 18, 5);
    EXPECT_EQ(host::openCount(), opensBefore + 1) << "a second read of the cached sector opens nothing";
    ReadSector(h, 18, 6);
    EXPECT_EQ(host::openCount(), opensBefore + 2);
}

TEST_F(Sectors, WriteThenReadOfTheSameSectorReadsNothing) {
    d().dDatablock.fill(0x5A);
    WriteSector(h, 20, 3);
    const auto opensAfterWrite = host::openCount();
    d().dDatablock.fill(0);  // a read from the file would bring 0x5A back; the cache must not
    d().dDatablock[7] = 0x77;
    ReadSector(h, 20, 3);
    EXPECT_EQ(host::openCount(), opensAfterWrite);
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
    ReadSector(h, 36, 0);
    EXPECT_EQ(d().dDatablock, Block256{});
    EXPECT_EQ(d().LastTrack, 0);
    EXPECT_EQ(lib.Error, 99);
    EXPECT_EQ(lib.sError, "< 1 >");
    EXPECT_EQ(lib.Device[1]->dErrorMsg, statusBefore);
    EXPECT_EQ(d().DiskStatus, 0);
    const auto opens = host::openCount();
    ReadSector(h, 1, 0);
    EXPECT_EQ(host::openCount(), opens + 1) << "the sector cached before is read again";
    EXPECT_EQ(d().dDatablock[0], 1);
}

TEST_F(Sectors, ImpossibleWriteChangesNothing) {
    ReadSector(h, 2, 3);
    const auto before = readBytes(image);
    d().dDatablock.fill(0xEE);
    WriteSector(h, 1, 21);
    EXPECT_EQ(readBytes(image), before);
    EXPECT_EQ(d().LastTrack, 2);
    EXPECT_EQ(d().LastSector, 3);
}

TEST_F(Sectors, ShortImageReportsTheShortReadAndReadsZerosPastItsEnd) {
    auto bytes = numberedImage();
    bytes.resize(91392 + 100);  // ends inside track 18 sector 0
    bytes[91392 + 99] = 0x63;
    writeBytes(image, bytes);
    d().dDatablock.fill(0xCC);
    testing::internal::CaptureStdout();
    ReadSector(h, 18, 0);
    const Block256 partial = d().dDatablock;
    ReadSector(h, 18, 1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("*RS 18 0 91392\n"), std::string::npos) << out;
    EXPECT_NE(out.find("*RS 18 1 91648\n"), std::string::npos) << out;
    EXPECT_EQ(partial[0], 18);
    EXPECT_EQ(partial[99], 0x63) << "the bytes the image has";
    EXPECT_TRUE(std::all_of(partial.begin() + 100, partial.end(), [](std::uint8_t b) { return b == 0; }))
        << "the rest of the sector is zero, not the buffer's old content";
    EXPECT_EQ(d().dDatablock, Block256{}) << "a sector wholly past the end: no link to follow";
    EXPECT_EQ(d().LastTrack, 18);
    EXPECT_EQ(d().LastSector, 1);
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
}

TEST_F(Sectors, MissingImageGivesZerosAndDriveNotReady) {
    d().PCfile = dir.file("nothere.d64");
    d().dDatablock.fill(0x99);
    testing::internal::CaptureStdout();
    ReadSector(h, 18, 0);
    const std::string out = testing::internal::GetCapturedStdout();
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

TEST_F(Sectors, FullFileSystemIsAWriteErrorAndInvalidatesTheCache) {
    // A file-size limit below the image's end stands for a full disk.
    auto bytes = numberedImage();
    bytes.resize(4096);
    writeBytes(image, bytes);
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    auto* oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = old;
    limited.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);

    ReadSector(h, 1, 1);
    d().dDatablock.fill(0x11);
    testing::internal::CaptureStdout();
    WriteSector(h, 30, 0);
    const std::string out = testing::internal::GetCapturedStdout();
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(lib.Error, 25);
    EXPECT_EQ(lib.Device[1]->dErrorMsg, "25, WRITE ERROR, 30, 0\r");
    EXPECT_EQ(d().LastTrack, 0);
    EXPECT_EQ(out.rfind("*WS 30 0 ", 0), 0u) << out;
    EXPECT_EQ(readBytes(image).size(), 4096u);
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

}  // namespace
}  // namespace vesparo
