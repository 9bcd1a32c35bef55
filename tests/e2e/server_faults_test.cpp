// The server when things go wrong: writes that reach no sector, bytes that would
// steer the terminal, faults the drive must see, a full disk, and two programs
// wanting the same image.
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <initializer_list>

#include "tests/e2e/server_session.hpp"

namespace vesparo::test {
namespace {

using namespace std::chrono_literals;

class ServerFaults : public ServerSession {
protected:
    void SetUp() override { disk.save(image()); }

    void format(int track, char id1, char id2) {
        drive->requestJob(6);
        for (int b : {track, int(id1), int(id2)}) drive->sendByte(static_cast<std::uint8_t>(b));
    }
    std::string sendId() {
        drive->requestJob(8);
        std::string id(1, static_cast<char>(drive->receiveByte()));
        return id + static_cast<char>(drive->receiveByte());
    }
    std::vector<std::uint8_t> diskSector(int track, int sector) const {
        const std::uint8_t* at = disk.sector(track, sector);
        return {at, at + 256};
    }

    D64Image disk{"TEST DISK", "ID"};
};

// A write to no sector leaves the buffer full of its bytes: the sector read before
// must still come from the disk.
TEST_F(ServerFaults, AWriteToNoSectorLeavesTheSectorReadBeforeAsOnTheDisk) {
    connect();
    for (int track : {36, 0, 255}) {
        setTrack(18, 0);
        EXPECT_EQ(readSector(), diskSector(18, 0));
        setTrack(track, 0);
        writeSector(std::vector<std::uint8_t>(256, 0xEE));
        setTrack(18, 0);
        EXPECT_EQ(readSector(), diskSector(18, 0)) << "after a write to track " << track;
    }
    setTrack(18, 0);
    readSector();
    format(36, 'X', 'Y');
    setTrack(18, 0);
    EXPECT_EQ(readSector(), diskSector(18, 0)) << "after formatting track 36";
    const std::string trace = traceUntil("Formatting track 36....\n");
    EXPECT_NE(trace.find("  4  Receiving sector....  not written\n"), std::string::npos) << trace;
    EXPECT_EQ(quit().exitCode, 0);
    EXPECT_EQ(readBytes(image()), disk.bytes);
}

TEST_F(ServerFaults, BytesFromTheDriveAndTheDiskArePrintedAsTheListingShowsThem) {
    connect();
    EXPECT_EQ(initialize("I0:\x1b[2J\aX"), 1);
    drive->requestJob(7);
    for (int b : {0x1b, 0x9b, 1, 2, 3, 0x1b, 0x5d, 0, 0, 0, 0}) drive->sendByte(static_cast<std::uint8_t>(b));
    setTrack(18, 0);
    std::vector<std::uint8_t> header = readSector();
    const std::string label = "\x1b]0;OWNED\a\r\x1b[K";
    std::copy(label.begin(), label.end(), header.begin() + 144);
    writeSector(header);
    format(1, '\x1b', '\n');
    EXPECT_EQ(sendId(), "\x1b\n");
    const std::string shown = traceUntil("Send ID: {$1B}{$0A}\n");
    EXPECT_EQ(quit().exitCode, 0);
    EXPECT_NE(shown.find("Initialize 9  I0:{$1B}[2J{$07}X\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Read header: {$1B} {$9B} 1 2   JOBN: 3 "), std::string::npos) << shown;
    EXPECT_NE(shown.find("{$1B}]0;OWNED{$07}{$0D}{$1B}[K"), std::string::npos) << shown;
    const bool plain = std::all_of(shown.begin(), shown.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b == '\n' || (b >= 0x20 && b < 0x7f);
    });
    EXPECT_TRUE(plain) << "no control byte or escape sequence reaches the console:\n" << shown;
}

TEST_F(ServerFaults, AReadThatFailsReachesTheDriveAsAReadError) {
    connect();
    setTrack(1, 0);
    EXPECT_EQ(readSector(), diskSector(1, 0));
    ASSERT_EQ(std::remove(image().c_str()), 0);
    setTrack(1, 1);
    readSector(3, true);
    setTrack(40, 0);
    EXPECT_EQ(readSector(), std::vector<std::uint8_t>(256, 0)) << "no such position: zeros, a good checksum";
    disk.save(image());
    setTrack(1, 1);
    EXPECT_EQ(readSector(), diskSector(1, 1)) << "the image back under its name";
    const std::string trace = traceUntil("Setting track and sector 1 1\n  3  Sending sector....  done\n");
    EXPECT_NE(trace.find("  3  Sending sector.... *RS 1 1 256: "), std::string::npos) << trace;
    EXPECT_NE(trace.find(" done, as a read error\n"), std::string::npos) << trace;
    EXPECT_EQ(quit().exitCode, 0);
}

// The drive's verify (job 9 after a write) must see that the write failed, and keep
// seeing it until a write of that sector succeeds.
TEST_F(ServerFaults, AFailedWriteIsAReadErrorOfItsSectorUntilAWriteSucceeds) {
    ASSERT_EQ(::chmod(image().c_str(), 0444), 0);
    connect();
    setTrack(1, 0);
    writeSector(std::vector<std::uint8_t>(256, 0x22));
    setTrack(1, 0);
    EXPECT_EQ(readSector(9, true), diskSector(1, 0)) << "the verify fails";
    EXPECT_EQ(readSector(3, true), diskSector(1, 0));
    setTrack(1, 1);
    EXPECT_EQ(readSector(), diskSector(1, 1)) << "other sectors read as before";

    ASSERT_EQ(::chmod(image().c_str(), 0644), 0);
    setTrack(1, 0);
    writeSector(std::vector<std::uint8_t>(256, 0x33));
    EXPECT_EQ(readSector(9), std::vector<std::uint8_t>(256, 0x33));
    const std::string trace = traceUntil("  9  Verifying sector....  done\n");
    EXPECT_NE(trace.find("  4  Receiving sector.... *WS 1 0 0: Permission denied\n not written\n"), std::string::npos)
        << trace;
    EXPECT_EQ(quit().exitCode, 0);
}

TEST_F(ServerFaults, FormatAdoptsTheNewIdOnlyWhenTheWholeTrackWasWritten) {
    ASSERT_EQ(::chmod(image().c_str(), 0444), 0);
    connect();
    format(1, 'X', 'Y');
    EXPECT_EQ(sendId(), "ID") << "nothing written: the old ID";
    format(36, 'X', 'Y');
    EXPECT_EQ(sendId(), "ID") << "no such track: the old ID";
    ASSERT_EQ(::chmod(image().c_str(), 0644), 0);
    format(1, 'X', 'Y');
    EXPECT_EQ(sendId(), "XY");
    const std::string trace = traceUntil("Send ID: XY\n");
    EXPECT_NE(trace.find("Track 1 not formatted: the disk ID stays ID\n"), std::string::npos) << trace;
    EXPECT_EQ(quit().exitCode, 0);
}

// A file-size limit on the server stands for a disk that is full from track 19 on.
TEST_F(ServerFaults, AFullDiskChangesNoOtherSectorAndTheImageKeepsItsSize) {
    openDrive();
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit limited = old;
    limited.rlim_cur = D64Image::offset(19, 0);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    startServer();  // the server inherits the limit
    ::setrlimit(RLIMIT_FSIZE, &old);
    drive->connect();
    ASSERT_TRUE(server->waitForOutput("Connection with 1541 is OK!\n")) << server->outputSoFar();

    setTrack(19, 0);
    writeSector(std::vector<std::uint8_t>(256, 0x44));
    setTrack(19, 0);
    EXPECT_EQ(readSector(9, true), diskSector(19, 0));
    format(20, 'X', 'Y');
    EXPECT_EQ(sendId(), "ID");
    setTrack(18, 1);
    std::vector<std::uint8_t> directory = diskSector(18, 1);
    directory[2] = 0x82;
    writeSector(directory);  // below the limit: written
    setTrack(18, 1);
    EXPECT_EQ(readSector(), directory);
    const std::string trace = traceUntil("Setting track and sector 18 1\n  3  Sending sector....  done\n");
    const std::string fullDisk = "  4  Receiving sector.... *WS 19 0 " + std::to_string(D64Image::offset(19, 0));
    EXPECT_NE(trace.find(fullDisk + ": disk full"), std::string::npos) << trace;
    EXPECT_NE(trace.find("*WS 20 0 "), std::string::npos) << trace;
    EXPECT_EQ(quit().exitCode, 0);

    std::copy(directory.begin(), directory.end(), disk.sector(18, 1));
    EXPECT_EQ(readBytes(image()), disk.bytes) << "only the sector written below the limit changed";
}

TEST_F(ServerFaults, ASecondServerRefusesTheServedImage) {
    connect();
    const TempDir other;
    const ProcessResult second = run({binary("vesparo"), "--cable=" + other.file("c"), "/P1", "/D1541",
                                      "/F" + image()},
                                     {}, dir.path(), 10s);
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_NE(second.out.find("is in use by another program"), std::string::npos) << second.out;
    setTrack(18, 0);
    EXPECT_EQ(readSector(), diskSector(18, 0)) << "the first server serves on";
    EXPECT_EQ(quit().exitCode, 0);
}

TEST_F(ServerFaults, AnInitializeToAnImageAnotherServerHoldsIsRefused) {
    D64Image("SECOND", "S2").save(image("SECOND.D64"));
    connect({"/P1", "/D1541", "/FSECOND.D64"});
    // The first server, on its own cable, holds TEST.D64.
    PortError error;
    auto firstDrive = CableDrive::open(dir.file("first.cable"), error);
    ASSERT_TRUE(firstDrive) << error.message;
    firstDrive->setTimeout(10s);
    Child first({binary("vesparo"), "--cable=" + dir.file("first.cable"), "/P1", "/D1541", "/FTEST.D64"}, dir.path());
    firstDrive->connect();
    ASSERT_TRUE(first.waitForOutput("Connection with 1541 is OK!\n"));

    EXPECT_EQ(initialize("I0:TEST"), 1);
    setTrack(18, 0);
    EXPECT_EQ(readSector()[0x90], 'S') << "still the second disk";
    const std::string trace = traceUntil("Setting track and sector 18 0\n");
    EXPECT_NE(trace.find("TEST.D64: in use by another program\n"), std::string::npos) << trace;
    EXPECT_EQ(quit().exitCode, 0);
    firstDrive->requestJob(240);
    EXPECT_EQ(first.wait(10s).exitCode, 0);
}

TEST_F(ServerFaults, TheImageToolChangesNoServedImageButReadsIt) {
    connect();
    const ProcessResult add = run({binary("vesparo-image"), "add", image(), "NEWFILE"});
    EXPECT_EQ(add.exitCode, 1);
    EXPECT_NE(add.err.find("in use"), std::string::npos) << add.err;
    const ProcessResult create = run({binary("vesparo-image"), "create", image(), "--force"});
    EXPECT_EQ(create.exitCode, 1);
    EXPECT_EQ(run({binary("vesparo-image"), "scratch", image(), "*"}).exitCode, 1);
    EXPECT_EQ(readBytes(image()), disk.bytes);
    const ProcessResult listing = run({binary("vesparo-image"), "dir", image()});
    EXPECT_EQ(listing.exitCode, 0) << listing.err;
    EXPECT_NE(listing.out.find("\"TEST DISK       \""), std::string::npos) << listing.out;
    EXPECT_EQ(quit().exitCode, 0);
    EXPECT_EQ(run({binary("vesparo-image"), "add", image(), "NEWFILE"}).exitCode, 0) << "once the server is gone";
}

TEST_F(ServerFaults, WithoutSyncWritesReachTheImageAsWell) {
    connect({"/P1", "/D1541", "/FTEST.D64", "--no-sync"});
    setTrack(1, 0);
    writeSector(std::vector<std::uint8_t>(256, 0x55));
    format(2, 'N', 'S');
    EXPECT_EQ(sendId(), "NS");
    EXPECT_EQ(quit().exitCode, 0);
    const auto bytes = readBytes(image());
    EXPECT_EQ(bytes[D64Image::offset(1, 0)], 0x55);
    EXPECT_EQ(bytes[D64Image::offset(2, 20)], 1);
}

}  // namespace
}  // namespace vesparo::test
