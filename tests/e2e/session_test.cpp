// The server against the virtual drive program, as a user runs them: the drive's DOS
// commands show from the Commodore side what a user would see.
#include <gtest/gtest.h>

#include "tests/support/process.hpp"
#include "tests/support/temp_dir.hpp"

namespace vesparo::test {
namespace {

using namespace std::chrono_literals;

TEST(Session, ListTheImagesPickOneAndLoadItsDirectory) {
    TempDir dir;
    ASSERT_EQ(run({binary("vesparo-image"), "create", dir.file("GAMES.D64"), "--label", "GAMES", "--id", "GM 2A"}).exitCode,
              0);
    ASSERT_EQ(run({binary("vesparo-image"), "add", dir.file("GAMES.D64"), "PAC-MAN"}).exitCode, 0);
    writeText(dir.file("session.txt"),
              "connect\nnew WORK DISK,WD\ndir\nimagedir\ndir\ninit I0:GAMES\ndir\ninit I0:NOSUCH\nquit\n");
    // The drive makes the cable file, then the server joins it.
    Child drive({binary("vesparo-drive"), "--cable=" + dir.file("c.cable"), "--timeout", "10", dir.file("session.txt")},
                dir.path(), false);
    Child server({binary("vesparo"), "--cable=" + dir.file("c.cable"), "/P1", "/D1541", "/Fwork.d64"}, dir.path(),
                 false);
    const ProcessResult d = drive.wait(30s);
    const ProcessResult s = server.wait(10s);
    EXPECT_EQ(d.exitCode, 0) << d.err;
    EXPECT_EQ(s.exitCode, 0) << s.out;
    EXPECT_EQ(d.out,
              "connected\n"
              "0 \"WORK DISK       \" WD 2A\n"
              "664 BLOCKS FREE.\n"
              "0 \"WORK DISK       \" WD 2A\n"
              "0    \"GAMES.D64\"        PRG\n"
              "0    \"WORK.D64\"         PRG\n"
              "664 BLOCKS FREE.\n"
              "init reply 0\n"
              "0 \"GAMES           \" GM 2A\n"
              "0    \"PAC-MAN\"          PRG\n"
              "664 BLOCKS FREE.\n"
              "init reply 1\n");
    EXPECT_NE(s.out.find(" 11  Directory of available images...\n"), std::string::npos) << s.out;
    EXPECT_NE(s.out.find(" 10  Initialize 8  I0:GAMES\n"), std::string::npos) << s.out;
    EXPECT_TRUE(s.out.ends_with("240  ")) << s.out;
}

}  // namespace
}  // namespace vesparo::test
