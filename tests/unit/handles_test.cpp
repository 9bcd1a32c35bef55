#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "diskimage/handles.hpp"
#include "tests/support/library_fixture.hpp"

namespace vesparo {
namespace {

class Handles : public test::LibraryTest {};

TEST_F(Handles, AtStartEveryHandleIsFreeAndZero) {
    for (const TDriveHandle& h : lib.DriveHandles) EXPECT_TRUE(h.hFilename.empty());
    EXPECT_EQ(lib.Error, 0);
    EXPECT_EQ(lib.bOldError, 0);
    EXPECT_EQ(Power2, (std::array<std::uint8_t, 8>{1, 2, 4, 8, 16, 32, 64, 128}));
    EXPECT_EQ(TEmuDevice{}.FStype, Emu1541);
}

TEST_F(Handles, FirstTwoFromTheTemplateAre1And2) {
    EXPECT_EQ(AssignHandle(0, "Dev1_Chan0"), 1);
    EXPECT_EQ(AssignHandle(0, "Dev2_Chan0"), 2);
    EXPECT_EQ(lib.DriveHandles[1].hFilename, "Dev1_Chan0");
    EXPECT_EQ(lib.DriveHandles[2].hdTrack, 0);
}

TEST_F(Handles, CopyTakesEveryFieldAndResetsTheWorkingOnes) {
    const int h = addDevice(1, Emu1581);
    TDriveHandle& src = lib.DriveHandles[h];
    src.hbDrvNo = 1;
    src.hFiletype = 0x82;
    src.hBlkPnt = 9;
    src.hForceDel = true;
    src.HAccess = fMODIFY;
    src.hBlock[100] = 0xAB;
    src.hdTrack = 3;
    const int k = AssignHandle(h, "A_NAME_OF_TWENTY_CHR");
    ASSERT_GT(k, 0);
    const TDriveHandle& copy = lib.DriveHandles[k];
    EXPECT_EQ(copy.hFilename, "A_NAME_OF_TWENTY");
    EXPECT_EQ(copy.hbDevNo, 1);
    EXPECT_EQ(copy.hbDrvNo, 1);
    EXPECT_EQ(copy.hFiletype, 0x82);
    EXPECT_EQ(copy.hBlock[100], 0xAB);
    EXPECT_EQ(copy.HAccess, fREAD);
    EXPECT_EQ(copy.hBlkPnt, 0);
    EXPECT_FALSE(copy.hForceDel);
    EXPECT_EQ(copy.hdTrack, 40);
    EXPECT_EQ(copy.hdSector, 3);
}

TEST_F(Handles, OnlyANameOpenForWritingBlocks) {
    const int h = addDevice(1, Emu1541);
    const int a = AssignHandle(h, "FILE");
    lib.DriveHandles[a].HAccess = fMODIFY;
    const int b = AssignHandle(h, "FILE");
    EXPECT_GT(b, 0);
    EXPECT_NE(b, a);
    const int w = AssignHandle(h, "ABCDEFGHIJKLMNOPQRST");
    lib.DriveHandles[w].HAccess = fWRITE;
    EXPECT_EQ(AssignHandle(h, "ABCDEFGHIJKLMNOPXYZ"), -1);
    EXPECT_EQ(lib.Error, 60);
    EXPECT_EQ(lib.Device[1]->dErrorMsg, "60, WRITE FILE OPEN, 0, 0\r");
}

TEST_F(Handles, EmptyNameStaysFree) {
    const int h = addDevice(1, Emu1541);
    const int first = AssignHandle(h, "");
    EXPECT_EQ(AssignHandle(h, ""), first);
}

TEST_F(Handles, ExhaustionReports78OnTheSourceDevice) {
    addDevice(1, Emu1541);
    const int h = addDevice(2, Emu1541);
    while (AssignHandle(h, "x") > 0) {
    }
    EXPECT_EQ(AssignHandle(h, "y"), -1);
    EXPECT_EQ(lib.Error, 78);
    EXPECT_EQ(lib.Device[2]->dErrorMsg, "78, NO H AVAILABLE, 0, 0\r");
    EXPECT_EQ(lib.Device[1]->dErrorMsg, "73, VESPARO V1.0, 00, 00\r");
}

TEST_F(Handles, CloseZeroesTheHandleTheDiskStatusAndTheVariable) {
    const int h = addDevice(1, Emu1541);
    int k = AssignHandle(h, "TEMP");
    const int number = k;
    drive(1).DiskStatus = 100;
    CloseHandle(k);
    EXPECT_EQ(k, 0);
    EXPECT_EQ(drive(1).DiskStatus, 0);
    const std::vector<unsigned char> zero(sizeof(TDriveHandle), 0);
    EXPECT_EQ(std::memcmp(&lib.DriveHandles[number], zero.data(), zero.size()), 0);
}

}  // namespace
}  // namespace vesparo
