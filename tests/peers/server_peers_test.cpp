// The whole road with a peer at each end: a disk formatted by the drive through the
// server is one cc1541 accepts, and a file cc1541 wrote comes back byte for byte when
// the drive loads it through the server.
#include <gtest/gtest.h>

#include "tests/support/process.hpp"
#include "tests/support/temp_dir.hpp"

namespace vesparo::test {
namespace {

using namespace std::chrono_literals;

// Runs a drive script against the server serving `image` in `dir`; both must end well.
void session(const TempDir& dir, const std::string& image, const std::string& script) {
    writeText(dir.file("script.txt"), script);
    Child drive({binary("vesparo-drive"), "--cable=" + dir.file("c.cable"), "--timeout", "10", dir.file("script.txt")},
                dir.path(), false);
    Child server({binary("vesparo"), "--cable=" + dir.file("c.cable"), "/P1", "/D1541", "/F" + image}, dir.path(),
                 false);
    const ProcessResult d = drive.wait(60s);
    const ProcessResult s = server.wait(10s);
    ASSERT_EQ(d.exitCode, 0) << d.err;
    ASSERT_EQ(s.exitCode, 0) << s.out;
}

class ServerPeers : public ::testing::Test {
protected:
    void SetUp() override {
        cc1541 = findProgram("cc1541");
        if (cc1541.empty()) GTEST_SKIP() << "cc1541 is not installed (scripts/setup.sh installs it)";
    }
    std::string cc1541;
    TempDir dir;
};

TEST_F(ServerPeers, ADiskFormattedThroughTheServerIsValidDosFormat) {
    session(dir, "WORK.D64", "connect\nnew WORK DISK,WD\nquit\n");
    writeText(dir.file("hello.prg"), std::string("\x01\x08hello", 7));
    // -V: cc1541 writes only into an image that is valid DOS format.
    const ProcessResult r = run({cc1541, "-V", "-f", "HELLO", "-w", dir.file("hello.prg"), dir.file("WORK.D64")});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    const ProcessResult listing = run({cc1541, dir.file("WORK.D64")});
    EXPECT_NE(listing.out.find("work disk"), std::string::npos) << listing.out;
    EXPECT_NE(listing.out.find("\"HELLO\""), std::string::npos) << listing.out;
}

TEST_F(ServerPeers, AFileWrittenByTheOtherToolLoadsThroughTheServer) {
    std::string program;
    for (int i = 0; i < 3000; ++i) program += static_cast<char>((i * 7 + 3) & 0xFF);
    writeText(dir.file("game.prg"), program);
    // The other tool stores a lower-case name as the capitals a Commodore shows.
    const ProcessResult made = run({cc1541, "-n", "games", "-f", "game", "-w", dir.file("game.prg"), dir.file("GAMES.D64")});
    ASSERT_EQ(made.exitCode, 0) << made.out << made.err;
    session(dir, "GAMES.D64", "connect\nload GAME " + dir.file("loaded.prg") + "\nquit\n");
    const std::string loaded = readText(dir.file("loaded.prg"));
    EXPECT_EQ(loaded.size(), program.size());
    EXPECT_TRUE(loaded == program) << "the loaded bytes differ from the file written";
}

}  // namespace
}  // namespace vesparo::test
