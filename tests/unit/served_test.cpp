#include <gtest/gtest.h>

#include "diskimage/bam.hpp"
#include "diskimage/mount.hpp"
#include "main/control.hpp"
#include "main/ports.hpp"
#include "main/served.hpp"
#include "main/startup.hpp"
#include "main/state.hpp"
#include "tests/support/d64_image.hpp"
#include "tests/support/temp_dir.hpp"

namespace vesparo {
namespace {

// What the job loop publishes of the served disk: its name, listing and block map as
// the disk holds them, read again once it changed.
TEST(Served, TheSnapshotShowsTheServedDisksListingAndMap) {
    resetLibrary();
    server = ServerState{};
    test::TempDir dir;
    test::D64Image disk("GAMES", "G1");
    disk.chain({{17, 0}, {17, 1}});
    disk.entry(18, 1, 0, {.name = "ELITE", .track = 17, .sector = 0, .blocks = 2});
    disk.save(dir.file("DISK.D64"));
    PlatformOptions options;
    options.cableFile = dir.file("served.cable");
    testing::internal::CaptureStdout();
    loadPortTable(options);
    startup({"/P1", "/D1541", "/F" + dir.file("DISK.D64")}, options);
    // Mounted as each connection mounts it.
    InitDxx(server.disk1.handle());
    server.sBAMlabel = DriveOf(server.disk1.handle()).BAMlabel.view();
    served::startPublishing();  // as the control socket does when it starts
    served::diskChanged();
    served::betweenJobs(false, true);
    testing::internal::GetCapturedStdout();

    const auto snapshot = control::hub.snapshot();
    EXPECT_FALSE(snapshot->connected);
    ASSERT_NE(snapshot->disk, nullptr);
    const control::ServedDisk& served = *snapshot->disk;
    EXPECT_EQ(served.label, "GAMES");
    EXPECT_EQ(served.diskId, "G1");
    EXPECT_EQ(served.kind, "1541");
    EXPECT_EQ(served.variant, "35 tracks");
    EXPECT_EQ(served.blocksFree, 662);
    EXPECT_EQ(served.listing, (std::vector<std::string>{"0 \"GAMES           \" G1 2A", "2    \"ELITE\"            PRG",
                                                        "662 BLOCKS FREE."}));
    ASSERT_EQ(served.blockMap.size(), 35u);
    EXPECT_EQ(served.blockMap[0].size(), 21u);
    EXPECT_EQ(served.blockMap[34].size(), 17u);
    using Use = control::BlockUse;
    EXPECT_EQ(served.blockMap[16][0], Use::used);
    EXPECT_EQ(served.blockMap[16][1], Use::used);
    EXPECT_EQ(served.blockMap[16][2], Use::free);
    EXPECT_EQ(served.blockMap[17][0], Use::system);
    EXPECT_EQ(served.blockMap[17][1], Use::system);
    EXPECT_EQ(served.blockMap[17][2], Use::free);
    EXPECT_EQ(DriveOf(server.disk1.handle()).DiskStatus, dsNothingPending)
        << "the walk leaves the drive's status alone";

    // A sector written is read again once the drive has settled, not at each pause of
    // a save.
    SetSector(server.disk1.handle(), 1, 0);
    served::sectorsWritten(1, true);
    served::betweenJobs(false, true, false);
    EXPECT_EQ(control::hub.snapshot()->disk->blocksFree, 662) << "a pause between the jobs of a save";
    served::betweenJobs(false, true, true);
    EXPECT_EQ(control::hub.snapshot()->disk->blocksFree, 661) << "settled";
    server = ServerState{};
    resetLibrary();
}

}  // namespace
}  // namespace vesparo
