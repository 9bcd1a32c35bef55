#include <gtest/gtest.h>

#include "link/cable_drive.hpp"
#include "link/cable_port.hpp"
#include "link/open_port.hpp"
#include "tests/support/temp_dir.hpp"

namespace vesparo {
namespace {

// Both ends of one cable file, as two processes would map it.
class CableEnds : public ::testing::Test {
protected:
    void SetUp() override {
        PortError error;
        pc = openCablePort(dir.file("cable"), error);
        ASSERT_TRUE(pc) << error.message;
        drive = CableDrive::open(dir.file("cable"), error);
        ASSERT_TRUE(drive) << error.message;
    }
    test::TempDir dir;
    std::unique_ptr<Port> pc;
    std::unique_ptr<CableDrive> drive;
};

TEST_F(CableEnds, ControlRegisterSetsThePcLinesTheDriveSees) {
    const struct {
        std::uint8_t control;
        std::uint8_t levels;  // busy 1, data 2, cmd 4, error 8; 1 = high
    } cases[] = {
        {0xFB, 0x00},  // waiting for the connection: all four low
        {0xF4, cableAllReleased},
        {0x04, cableAllReleased},
        {0xFF, cableData},
        {0x00, cableBusy | cableCmd | cableError},
        {0xF0 | 0x08 | 0x04, cableData | cableCmd | cableError},  // Busy pulled while a job works
        {0xF0 | 0x02 | 0x04, cableBusy | cableData | cableError},
        {0xF0 | 0x01 | 0x04, cableBusy | cableData | cableCmd},
    };
    for (const auto& c : cases) {
        pc->writeControl(c.control);
        EXPECT_EQ(drive->pcLines(), c.levels) << std::hex << int(c.control);
        EXPECT_EQ(drive->cable().load(cableField::pcControl), c.control) << "stored as written";
    }
}

TEST_F(CableEnds, StatusRegisterShowsEachDriveLine) {
    const struct {
        std::uint8_t levels;
        std::uint8_t status;
    } cases[] = {
        {cableAllReleased, 0x68},                 // idle: Busy bit 0, the others 1
        {0x00, 0x80},                             // all four pulled
        {cableAllReleased & ~cableBusy, 0xE8},    // Busy low sets 80h
        {cableAllReleased & ~cableData, 0x28},    // Data low clears 40h
        {cableAllReleased & ~cableCmd, 0x48},     // Cmd low clears 20h
        {cableAllReleased & ~cableError, 0x60},   // Error low clears 08h
        {cableBusy | cableData, 0x40},            // the connect pattern: Cmd and Error low
    };
    for (const auto& c : cases) {
        drive->setLines(c.levels);
        EXPECT_EQ(pc->readStatus(), c.status) << std::hex << int(c.levels);
    }
}

TEST_F(CableEnds, DataLinesAreTheWiredAndOfBothDrivers) {
    pc->writeControl(0xFF);  // PC's data lines are inputs
    pc->writeData(0x12);
    EXPECT_EQ(pc->readData(), 0xFF) << "nobody drives: the lines float high";
    drive->driveData(0x3C);
    EXPECT_EQ(pc->readData(), 0x3C);
    EXPECT_EQ(drive->readData(), 0x3C);

    pc->writeControl(0xDF);  // direction bit cleared: the PC drives its data register
    pc->writeData(0xF0);
    EXPECT_EQ(pc->readData(), 0x30) << "two drivers: wired-AND";
    EXPECT_EQ(drive->readData(), 0x30);
    drive->undriveData();
    EXPECT_EQ(pc->readData(), 0xF0);
    EXPECT_EQ(drive->readData(), 0xF0);

    pc->writeControl(0xFF);  // back to input: the PC's byte leaves the lines
    EXPECT_EQ(drive->readData(), 0xFF);
    EXPECT_TRUE(drive->pcDataInput());
    pc->writeControl(0xDF);
    EXPECT_FALSE(drive->pcDataInput());
    EXPECT_EQ(drive->readData(), 0xF0);
}

TEST_F(CableEnds, DriveChangesItsLinesOneAtATimeOrAllAtOnce) {
    drive->setLines(cableAllReleased);
    drive->pull(cableCmd);
    EXPECT_EQ(drive->lines(), cableAllReleased & ~cableCmd);
    drive->pull(cableError);
    drive->release(cableCmd);
    EXPECT_EQ(drive->lines(), cableAllReleased & ~cableError);
    drive->setLines(0xF3);  // only the four line bits are kept
    EXPECT_EQ(drive->lines(), 0x03);
}

TEST_F(CableEnds, DriveGivesUpWhenThePcDoesNotAnswer) {
    drive->setTimeout(std::chrono::milliseconds(30));
    pc->writeControl(0xFF);  // the PC's Data line stays high: no byte comes
    try {
        drive->receiveByte();
        FAIL() << "receiveByte returned without a byte";
    } catch (const DriveTimeout& timeout) {
        EXPECT_NE(std::string(timeout.what()).find("a byte from the PC"), std::string::npos) << timeout.what();
    }
}

}  // namespace
}  // namespace vesparo
