// The byte handshake between the line routines on the PC side and the drive's side
// over a real cable file, with the drive in another thread and in another process.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "link/cable_drive.hpp"
#include "link/lines.hpp"
#include "link/open_port.hpp"
#include "tests/support/temp_dir.hpp"

namespace vesparo {
namespace {

constexpr int streamLength = 600;  // more than two sectors each way
constexpr int echoRounds = 300;

std::uint8_t streamByte(int i) { return static_cast<std::uint8_t>(i * 37 + 11); }

// The drive's part: take a stream, send one back, then answer each byte with its
// complement (the direction turns at every byte). Returns the number of wrong bytes.
int playDrive(CableDrive& drive) {
    int wrong = 0;
    for (int i = 0; i < streamLength; ++i) wrong += drive.receiveByte() != streamByte(i);
    for (int i = 0; i < streamLength; ++i) drive.sendByte(streamByte(streamLength - i));
    for (int i = 0; i < echoRounds; ++i) drive.sendByte(static_cast<std::uint8_t>(~drive.receiveByte()));
    return wrong;
}

class CableTransfer : public ::testing::Test {
protected:
    void SetUp() override {
        PortError error;
        port = openCablePort(cablePath, error);
        ASSERT_TRUE(port) << error.message;
        attachPort(*port);
        bLPTctrl = 0xFF;
        ParallelInput();
        pBusyOut(H);
        pCmdOut(H);
        pDataOut(H);
        pErrorOut(H);
    }

    // The PC's part, mirroring playDrive.
    void playPc() {
        for (int i = 0; i < streamLength; ++i) ByteOut(streamByte(i));
        for (int i = 0; i < streamLength; ++i) ASSERT_EQ(ByteIn(), streamByte(streamLength - i)) << "byte " << i;
        for (int i = 0; i < echoRounds; ++i) {
            const auto by = static_cast<std::uint8_t>(i * 5);
            ByteOut(by);
            ASSERT_EQ(ByteIn(), static_cast<std::uint8_t>(~by)) << "round " << i;
        }
        EXPECT_EQ(port->readData(), 0xFF) << "between bytes the data lines are inputs";
        EXPECT_EQ(bLPTctrl & bitBiDir, bitBiDir);
    }

    test::TempDir dir;
    std::string cablePath = dir.file("cable");
    std::unique_ptr<Port> port;
};

TEST_F(CableTransfer, BothDirectionsWithTheDriveInAThread) {
    PortError error;
    auto drive = CableDrive::open(cablePath, error);
    ASSERT_TRUE(drive) << error.message;
    drive->setTimeout(std::chrono::seconds(20));
    int wrong = -1;
    std::string failure;
    std::thread driveThread([&] {
        try {
            wrong = playDrive(*drive);
        } catch (const DriveTimeout& timeout) {
            failure = timeout.what();
        }
    });
    playPc();
    driveThread.join();
    EXPECT_EQ(failure, "");
    EXPECT_EQ(wrong, 0);
}

TEST_F(CableTransfer, BothDirectionsWithTheDriveInAnotherProcess) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        PortError error;
        auto drive = CableDrive::open(cablePath, error);
        if (!drive) ::_exit(3);
        drive->setTimeout(std::chrono::seconds(20));
        try {
            ::_exit(playDrive(*drive) == 0 ? 0 : 1);
        } catch (const DriveTimeout&) {
            ::_exit(2);
        }
    }
    playPc();
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: wrong bytes at the drive, 2: the drive timed out, 3: no cable";
}

}  // namespace
}  // namespace vesparo
