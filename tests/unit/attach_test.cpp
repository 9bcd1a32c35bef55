/*
 * Checks that AttachImage prepares a device, its drive 0 and a handle for an image, and that a
 * refused call leaves them alone. The library state is global and keeps a pointer to the device,
 * which is a local variable of the test. SetUp and TearDown therefore both reset it, so that no
 * pointer or handle is carried into the next test.
 */
#include <gtest/gtest.h>

#include <string>

#include "diskimage/attach.hpp"
#include "diskimage/handles.hpp"
#include "diskimage/model.hpp"

namespace vesparo {
namespace {

class Attach : public ::testing::Test {
protected:
    void SetUp() override { resetLibrary(); }
    void TearDown() override { resetLibrary(); }
};

TEST_F(Attach, SetsUpTheDeviceItsDriveAndTheHandleAfresh) {
    TEmuDevice device{};
    // Dirties memory, drives, a channel and the message, because device{} starts out zeroed and a
    // missing reset would go unseen.
    device.Memory[100] = 7;
    device.Drv[1].InUse = true;
    device.Drv[0].LastTrack = 18;
    device.Channel[3].Opened = true;
    device.Channel[3].Command = "N0:X";
    device.dErrorMsg = "62, FILE NOT FOUND, 0, 0\r";
    const int h = AssignHandle(0, "Dev1_Chan0");
    ASSERT_TRUE(AttachImage(h, 3, device, Emu1541, "GAMES.D64"));

    EXPECT_EQ(lib.Device[3], &device);
    EXPECT_EQ(device.FStype, Emu1541);
    EXPECT_EQ(device.dErrorMsg, "73, VESPARO V1.0, 00, 00\r");
    EXPECT_EQ(device.Memory[100], 0);
    EXPECT_FALSE(device.Drv[1].InUse);
    for (int c = 0; c < 16; ++c) {
        EXPECT_TRUE(device.BufFree[c]);
        EXPECT_FALSE(device.Channel[c].Opened);
        EXPECT_TRUE(device.Channel[c].Command.empty());
    }
    const TEmuDrive& drive = device.Drv[0];
    EXPECT_EQ(drive.PCfile, "GAMES.D64");
    EXPECT_TRUE(drive.InUse);
    EXPECT_EQ(drive.LastTrack, 0) << "no sector of another image stays cached";
    EXPECT_EQ(drive.DosDrive, 255);
    EXPECT_EQ(drive.sDirPath, "/");
    EXPECT_EQ(drive.dTrack, 18);
    EXPECT_EQ(drive.dSector, 1);

    const TDriveHandle& handle = lib.DriveHandles[h];
    EXPECT_EQ(handle.hFilename, "Dev1_Chan0") << "a taken handle keeps its name";
    EXPECT_EQ(handle.hbDevNo, 3);
    EXPECT_EQ(handle.hbDrvNo, 0);
    // A mask, in which 1 selects drive 0, while hbDrvNo is the number itself.
    EXPECT_EQ(handle.hDrvNum, 1);
    EXPECT_EQ(handle.hdTrack, 18);
    EXPECT_EQ(handle.hdSector, 1);
}

TEST_F(Attach, AFreeHandleIsTakenAndANameTooLongChangesNothing) {
    TEmuDevice device{};
    ASSERT_TRUE(AttachImage(5, 1, device, Emu1581, "disk.d81"));
    EXPECT_EQ(lib.DriveHandles[5].hFilename, "disk.d81");
    EXPECT_EQ(device.Drv[0].dTrack, 40);
    EXPECT_EQ(device.Drv[0].dSector, 3);

    TEmuDevice other{};
    other.dErrorMsg = "untouched";
    // 81 characters are too long, and the length has to be checked before the device, the library
    // or the handle is written.
    EXPECT_FALSE(AttachImage(6, 2, other, Emu1541, std::string(81, 'x')));
    EXPECT_EQ(other.dErrorMsg, "untouched");
    EXPECT_EQ(lib.Device[2], nullptr);
    EXPECT_TRUE(lib.DriveHandles[6].hFilename.empty());
}

}  // namespace
}  // namespace vesparo
