#include <gtest/gtest.h>


#include "main/ports.hpp"
#include "main/startup.hpp"
#include "main/state.hpp"
#include "tests/support/d64_image.hpp"
#include "tests/support/temp_dir.hpp"

namespace vesparo {
namespace {

TEST(Startup, BiosLptAnswersOnlyPortsOneToFour) {
    EXPECT_EQ(BIOSLPT(0), 0);
    EXPECT_EQ(BIOSLPT(5), 0);
}

TEST(Startup, BothDevicesAndHandlesAfterStartUp) {
    resetLibrary();
    server = ServerState{};
    test::TempDir dir;
    PlatformOptions options;
    options.cableFile = dir.file("start.cable");
    testing::internal::CaptureStdout();
    loadPortTable(options);
    startup({"/P1", "/D1541", "/F" + dir.file("disk.d64")}, options);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Virtual cable " + options.cableFile + "\n\n\n"), std::string::npos) << out;

    EXPECT_EQ(server.disk1.handle(), 1);
    EXPECT_EQ(server.disk2.handle(), 2);
    for (int dev : {1, 2}) {
        EXPECT_EQ(lib.Device[dev]->dErrorMsg, "73, VESPARO V1.0, 00, 00\r") << dev;
        EXPECT_EQ(lib.Device[dev]->FStype, Emu1541) << dev;
        EXPECT_TRUE(lib.Device[dev]->Drv[0].InUse) << dev;
        EXPECT_EQ(lib.Device[dev]->Drv[0].DosDrive, 255) << dev;
    }
    EXPECT_EQ(lib.wIeeeLptAddr, 0x378);
    EXPECT_EQ(lib.wIeeeLptStat, 0x379);
    EXPECT_EQ(lib.wIeeeLptCtrl, 0x37A);
    const TDriveHandle& h1 = lib.DriveHandles[1];
    EXPECT_EQ(h1.hbDevNo, 1);
    EXPECT_EQ(h1.hbDrvNo, 0);
    EXPECT_EQ(lib.Device[1]->Drv[0].PCfile, dir.file("DISK.D64")) << "the name on disk, folders included";
    const TDriveHandle& h2 = lib.DriveHandles[2];
    EXPECT_EQ(h2.hFilename, "DIRIMAGE.D64");
    EXPECT_EQ(h2.hbDevNo, 2);
    EXPECT_EQ(h2.hDrvNum, 1);
    EXPECT_EQ(h2.hdTrack, 18);
    EXPECT_EQ(h2.hdSector, 1);
    EXPECT_EQ(lib.Device[2]->Drv[0].PCfile, "DIRIMAGE.D64");
    EXPECT_EQ(lib.Device[2]->Drv[0].dTrack, 18);
    EXPECT_EQ(lib.Device[2]->Drv[0].dSector, 1);
    EXPECT_EQ(test::readBytes(dir.file("DISK.D64")).size(), 174848u) << "the missing image, created blank";
    server = ServerState{};
    resetLibrary();
}

TEST(Startup, TheImageIsServedUnderItsNameOnDisk) {
    resetLibrary();
    server = ServerState{};
    test::TempDir dir;
    test::writeBytes(dir.file("games.d64"), std::vector<std::uint8_t>(test::D64Image::imageSize, 0));
    PlatformOptions options;
    options.cableFile = dir.file("start.cable");
    testing::internal::CaptureStdout();
    loadPortTable(options);
    startup({"/P1", "/D1541", "/F" + dir.file("games.d64")}, options);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(lib.Device[1]->Drv[0].PCfile, dir.file("games.d64")) << "found once, not at every transfer";
    server = ServerState{};
    resetLibrary();
}

}  // namespace
}  // namespace vesparo
