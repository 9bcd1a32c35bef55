#include <gtest/gtest.h>

#include "main/startup.hpp"

namespace vesparo {
namespace {

TEST(Startup, DeviceSetUpClearsTheRecordAndSetsTheIdentity) {
    TEmuDevice device{};
    device.Memory[100] = 7;
    device.Drv[1].InUse = true;
    device.Channel[3].Opened = true;
    device.Channel[3].Command = "N0:X";
    setUpDevice(device, Emu1541);
    EXPECT_EQ(device.FStype, Emu1541);
    EXPECT_EQ(device.dErrorMsg, "73, VESPARO V1.0, 00, 00\r");
    EXPECT_EQ(device.Memory[100], 0);
    EXPECT_FALSE(device.Drv[0].InUse);
    EXPECT_FALSE(device.Drv[1].InUse);
    for (int c = 0; c < 16; ++c) {
        EXPECT_TRUE(device.BufFree[c]);
        EXPECT_FALSE(device.Channel[c].Opened);
        EXPECT_TRUE(device.Channel[c].Command.empty());
    }
}

TEST(Startup, BiosLptAnswersOnlyPortsOneToFour) {
    EXPECT_EQ(BIOSLPT(0), 0);
    EXPECT_EQ(BIOSLPT(5), 0);
}

}  // namespace
}  // namespace vesparo
