#include <gtest/gtest.h>

#include "diskimage/status.hpp"
#include "tests/support/library_fixture.hpp"

namespace vesparo {
namespace {

class Status : public test::LibraryTest {};

TEST_F(Status, RecordsCodeTextAndStatusLine) {
    const int h = addDevice(1, Emu1541);
    DriveMsg(h, 62, 0, 1);
    EXPECT_EQ(lib.Error, 62);
    EXPECT_EQ(lib.sError, "FILE NOT FOUND");
    EXPECT_TRUE(lib.boError);
    EXPECT_EQ(lib.Device[1]->dErrorMsg, "62, FILE NOT FOUND, 0, 1\r");
    EXPECT_EQ(drive(1).DiskStatus, -1);
}

TEST_F(Status, RepeatedCodeIsRecordedOnceWhateverTheHandle) {
    const int h1 = addDevice(1, Emu1541);
    const int h2 = addDevice(2, Emu1541);
    DriveMsg(h1, 62, 0, 1);
    DriveMsg(h2, 62, 7, 7);
    EXPECT_EQ(lib.Device[2]->dErrorMsg, "73, VESPARO V1.0, 00, 00\r");
    EXPECT_EQ(drive(2).DiskStatus, 0);
    DriveMsg(h2, 47, 15, 0);
    EXPECT_EQ(lib.Error, 47);
    EXPECT_EQ(lib.Device[2]->dErrorMsg, "47, DOS ERROR, 15, 0\r");
}

TEST_F(Status, CodeZeroAfterStartChangesNothingButLaterResets) {
    const int h = addDevice(1, Emu1541);
    DriveMsg(h, 0, 0, 0);
    EXPECT_FALSE(lib.boError);
    EXPECT_EQ(lib.Device[1]->dErrorMsg, "73, VESPARO V1.0, 00, 00\r");
    DriveMsg(h, 63, 0, 0);
    DriveMsg(h, 0, 0, 0);
    EXPECT_EQ(lib.Error, 0);
    EXPECT_EQ(lib.sError, "OK");
    EXPECT_EQ(lib.Device[1]->dErrorMsg, "0, OK, 0, 0\r");
}

TEST_F(Status, ScratchedCountLineHasNoReturnAndKeepsDiskStatus) {
    const int h = addDevice(1, Emu1541);
    DriveMsg(h, 1, 3, 0);
    EXPECT_EQ(lib.Device[1]->dErrorMsg, "3, FILES SCRATCHED, 0, 0");
    EXPECT_EQ(drive(1).DiskStatus, 0);
}

TEST_F(Status, PendingDiskStatusIsKept) {
    const int h = addDevice(1, Emu1541);
    drive(1).DiskStatus = -3;
    DriveMsg(h, 63, 0, 0);
    EXPECT_EQ(drive(1).DiskStatus, -3);
}

TEST(StatusMessages, TableAndDefault) {
    EXPECT_EQ(StatusMessage(5), "?????? 5 ???????");
    EXPECT_EQ(StatusMessage(73), "MORVIK V1.0");
    EXPECT_EQ(StatusMessage(22), "READ ERROR");
    EXPECT_EQ(StatusMessage(28), "WRITE ERROR");
    EXPECT_EQ(StatusMessage(39), "SYNTAX ERROR");
    EXPECT_EQ(StatusMessage(75), "FORMAT ERROR");
    EXPECT_EQ(StatusMessage(78), "NO H AVAILABLE");
    EXPECT_EQ(StatusMessage(35), "?????? 35 ???????");
    EXPECT_EQ(StatusMessage(65535), "?????? 65535 ???????");
}

}  // namespace
}  // namespace vesparo
