#include <gtest/gtest.h>

#include <thread>

#include "host/files.hpp"
#include "link/cable_drive.hpp"
#include "main/connection.hpp"
#include "main/jobs.hpp"
#include "main/ports.hpp"
#include "main/startup.hpp"
#include "main/state.hpp"
#include "tests/support/d64_image.hpp"
#include "tests/support/temp_dir.hpp"

namespace vesparo {
namespace {

// The server's connection and job loop in a thread of the test, the drive played here
// on the virtual cable; the syncs the file layer made while the drive wrote a sector
// (job 4), formatted a track (job 6) and read a sector (job 3).
std::uint64_t syncsForAWriteAFormatAndARead(bool noSync) {
    resetLibrary();
    server = ServerState{};
    test::TempDir dir;
    test::D64Image().save(dir.file("DISK.D64"));
    PlatformOptions options;
    options.cableFile = dir.file("jobs.cable");
    options.noSync = noSync;
    testing::internal::CaptureStdout();
    loadPortTable(options);
    startup({"/P1", "/D1541", "/F" + dir.file("DISK.D64")}, options);
    PortError error;
    const auto drive = CableDrive::open(options.cableFile, error);
    EXPECT_TRUE(drive) << error.message;
    drive->setTimeout(std::chrono::seconds(10));
    std::thread pc([] {
        try {
            connectionSequence();
            jobLoop();
        } catch (const ProgramExit&) {
        }
    });
    const auto syncsBefore = host::syncCount();
    drive->connect();
    const auto job1 = [&](int track, int sector) {
        drive->requestJob(1);
        drive->sendByte(static_cast<std::uint8_t>(track));
        drive->sendByte(static_cast<std::uint8_t>(sector));
    };
    job1(1, 0);
    drive->requestJob(4);
    for (int i = 0; i < 256; ++i) drive->sendByte(0x5A);
    drive->requestJob(6);
    for (int b : {2, int('N'), int('W')}) drive->sendByte(static_cast<std::uint8_t>(b));
    job1(1, 0);
    drive->requestJob(3);
    for (int i = 0; i < 257; ++i) drive->receiveByte();
    drive->requestJob(240);
    pc.join();
    testing::internal::GetCapturedStdout();
    const auto syncs = host::syncCount() - syncsBefore;
    const auto bytes = test::readBytes(dir.file("DISK.D64"));
    EXPECT_EQ(bytes[0], 0x5A);
    EXPECT_EQ(bytes[test::D64Image::offset(2, 20)], 1);
    server = ServerState{};
    resetLibrary();
    return syncs;
}

TEST(Jobs, WritesAndFormatsAreSyncedUnlessTurnedOff) {
    EXPECT_EQ(syncsForAWriteAFormatAndARead(false), 2u) << "one for the sector, one for the track";
    EXPECT_EQ(syncsForAWriteAFormatAndARead(true), 0u) << "--no-sync";
}

}  // namespace
}  // namespace vesparo
