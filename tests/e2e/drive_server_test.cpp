// The virtual drive tool against the real server, both as processes on one cable file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

#include "tests/support/process.hpp"
#include "tests/support/temp_dir.hpp"

namespace vesparo::test {
namespace {

using namespace std::chrono_literals;

std::size_t count(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
    return n;
}

// A job without bytes (36, 37, a code without a job) leaves the server back in its job
// loop at once; it must not take the request it has just served for a new one when the
// drive's next move is the connect pattern.
TEST(DriveAndServer, ReconnectRightAfterAJobWithoutBytes) {
    TempDir dir;
    const std::string cable = dir.file("test.cable");
    constexpr int rounds = 21;
    std::string script = "connect\n";
    for (int i = 0; i < rounds; ++i) script += "raw " + std::to_string(36 + i % 3) + "\nconnect\n";
    script += "quit\n";
    writeText(dir.file("script"), script);

    // The drive creates the cable file; the server starts once it is there, so that
    // both map the same file.
    Child drive({binary("vesparo-drive"), "--cable=" + cable, "--timeout", "10", dir.file("script")}, dir.path(),
                false);
    for (int i = 0; i < 500 && !std::filesystem::exists(cable); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(std::filesystem::exists(cable)) << "the drive made no cable file";
    Child server({binary("vesparo"), "--cable=" + cable, "/P1", "/D1541", "/FX.D64"}, dir.path());

    const ProcessResult driveEnd = drive.wait(30s);
    const ProcessResult serverEnd = server.wait(5s);
    EXPECT_EQ(driveEnd.exitCode, 0) << driveEnd.err;
    EXPECT_EQ(count(driveEnd.out, "connected\n"), rounds + 1u) << driveEnd.out;
    EXPECT_EQ(serverEnd.exitCode, 0) << serverEnd.out << serverEnd.err;
    EXPECT_EQ(count(serverEnd.out, "Connection with 1541 is OK!"), rounds + 1u);
}

// A Commodore reset or a cable glitch in the middle of a job: the drive shows its connect
// pattern where the server waits for the job's next byte. The server gives the job up,
// writes nothing of it, and answers the new connection.
struct ResetCase {
    const char* job;
    const char* before;  // script lines before the cut
    const char* cut;     // the cut and the command it cuts
    const char* reset;   // what the drive prints
    const char* disk = "\"TEST DISK       \" TD";  // the header the drive lists then
};
void PrintTo(const ResetCase& c, std::ostream* os) { *os << c.job; }

class ResetInAJob : public ::testing::TestWithParam<ResetCase> {};

TEST_P(ResetInAJob, TheServerAnswersTheNewConnectionAndWritesNothing) {
    const ResetCase& c = GetParam();
    TempDir dir;
    ASSERT_EQ(run({binary("vesparo-image"), "create", dir.file("TEST.D64"), "--label", "TEST DISK", "--id", "TD"})
                  .exitCode,
              0);
    ASSERT_EQ(run({binary("vesparo-image"), "create", dir.file("OTHER.D64"), "--label", "OTHER"}).exitCode, 0);
    const auto before = readBytes(dir.file("TEST.D64"));
    const std::string cable = dir.file("test.cable");
    writeText(dir.file("script"), std::string("connect\n") + c.before + c.cut + "dir\nquit\n");
    Child drive({binary("vesparo-drive"), "--cable=" + cable, "--timeout", "5", dir.file("script")}, dir.path(),
                false);
    for (int i = 0; i < 500 && !std::filesystem::exists(cable); ++i) std::this_thread::sleep_for(10ms);
    Child server({binary("vesparo"), "--cable=" + cable, "/P1", "/D1541", "/FTEST.D64"}, dir.path());

    const ProcessResult driveEnd = drive.wait(30s);
    const ProcessResult serverEnd = server.wait(5s);
    EXPECT_EQ(driveEnd.exitCode, 0) << driveEnd.err;
    EXPECT_NE(driveEnd.out.find(std::string(c.reset) + "\nconnected\n0 " + c.disk + " 2A\n664 BLOCKS FREE.\n"),
              std::string::npos)
        << driveEnd.out;
    EXPECT_EQ(serverEnd.exitCode, 0) << serverEnd.out << serverEnd.err;
    EXPECT_EQ(count(serverEnd.out, "Connection with 1541 is OK!"), 2u) << serverEnd.out;
    EXPECT_EQ(count(serverEnd.out, "abandoned: the drive connects again\n"), 1u) << serverEnd.out;
    EXPECT_EQ(readBytes(dir.file("TEST.D64")), before);
}

INSTANTIATE_TEST_SUITE_P(
    Jobs, ResetInAJob,
    ::testing::Values(ResetCase{"SetTrackSector", "", "cut 1\ntrack 18 1\n", "reset in job 1 after 1 byte"},
                      ResetCase{"SendSectorAtOnce", "track 18 0\n", "cut 0\nread\n", "reset in job 3 after 0 bytes"},
                      ResetCase{"SendSector", "track 18 0\n", "cut 100\nread\n", "reset in job 3 after 100 bytes"},
                      ResetCase{"ReceiveSector", "track 1 0\n", "cut 100\nwrite --fill $55\n",
                                "reset in job 4 after 100 bytes"},
                      ResetCase{"ReceiveSectorAllButOne", "track 18 0\n", "cut 255\nwrite --fill $55\n",
                                "reset in job 4 after 255 bytes"},
                      ResetCase{"SendId", "", "cut 1\nid\n", "reset in job 8 after 1 byte"},
                      ResetCase{"InitializeName", "", "cut 3\ninit I0:OTHER\n", "reset in job 10 after 3 bytes"},
                      // The name came whole: the other disk is chosen, only its reply is lost.
                      ResetCase{"InitializeReply", "", "cut 9\ninit I0:OTHER\n", "reset in job 10 after 9 bytes",
                                "\"OTHER           \" ZK"}),
    [](const auto& param) { return std::string(param.param.job); });

}  // namespace
}  // namespace vesparo::test
