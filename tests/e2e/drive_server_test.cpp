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

}  // namespace
}  // namespace vesparo::test
