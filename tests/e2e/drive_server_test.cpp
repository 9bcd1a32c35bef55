// The virtual drive tool against the real server, both as processes on one cable file.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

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

// The drive's save through the server, as a Commodore user saves: files the image
// tool lists, extracts byte for byte and finds sound.
class SaveThroughTheServer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(run({binary("vesparo-image"), "create", image, "--label", "SAVE DISK", "--id", "SD"}).exitCode, 0);
    }
    // The drive plays `script` (after its connect) against a server started now; the
    // server is ended by a second drive's quit when the first one failed before its own.
    ProcessResult session(const std::string& script) {
        writeText(dir.file("script"), "connect\n" + script);
        Child drive({binary("vesparo-drive"), "--cable=" + cable, "--timeout", "10", dir.file("script")}, dir.path(),
                    false);
        for (int i = 0; i < 500 && !std::filesystem::exists(cable); ++i) std::this_thread::sleep_for(10ms);
        Child server({binary("vesparo"), "--cable=" + cable, "/P1", "/D1541", "/FTEST.D64"}, dir.path());
        const ProcessResult driveEnd = drive.wait(60s);
        if (driveEnd.exitCode != 0) {
            writeText(dir.file("quit"), "connect\nquit\n");
            const ProcessResult quit =
                run({binary("vesparo-drive"), "--cable=" + cable, "--timeout", "10", dir.file("quit")});
            EXPECT_EQ(quit.exitCode, 0) << quit.err << server.outputSoFar();
        }
        EXPECT_EQ(server.wait(10s).exitCode, 0);
        return driveEnd;
    }
    std::vector<std::uint8_t> payload(std::size_t size, int seed) {
        std::vector<std::uint8_t> bytes(size);
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + seed + i / 256);
        return bytes;
    }
    ProcessResult imageTool(const std::vector<std::string>& args) {
        std::vector<std::string> argv{binary("vesparo-image")};
        argv.insert(argv.end(), args.begin(), args.end());
        return run(argv);
    }

    TempDir dir;
    std::string image = dir.file("TEST.D64");
    std::string cable = dir.file("test.cable");
};

TEST_F(SaveThroughTheServer, SavedFilesAreListedExtractedAndValid) {
    // 28 blocks (track 17 and on into 16), 3 blocks, an empty file, and eight of one
    // block, so that the directory grows by a second sector.
    writeBytes(dir.file("big.prg"), payload(7000, 1));
    writeBytes(dir.file("small.prg"), payload(600, 2));
    writeBytes(dir.file("empty.prg"), {});
    std::string script = "save big.prg\nsave small.prg \"SMALL ONE\"\nsave empty.prg\n";
    for (int i = 1; i <= 8; ++i) {
        writeBytes(dir.file("n" + std::to_string(i) + ".prg"), payload(static_cast<std::size_t>(i * 20), i));
        script += "save n" + std::to_string(i) + ".prg\n";
    }
    const ProcessResult drive = session(script + "load BIG big.out\nquit\n");
    ASSERT_EQ(drive.exitCode, 0) << drive.err;
    EXPECT_NE(drive.out.find("saved \"BIG\", 28 blocks (7000 bytes)\nsaved \"SMALL ONE\", 3 blocks (600 bytes)\n"
                             "saved \"EMPTY\", 1 block (0 bytes)\n"),
              std::string::npos)
        << drive.out;
    EXPECT_EQ(readBytes(dir.file("big.out")), payload(7000, 1));

    const ProcessResult valid = imageTool({"validate", image});
    EXPECT_EQ(valid.exitCode, 0) << valid.out << valid.err;
    EXPECT_EQ(valid.out, "No problems, 624 blocks free.\n");
    const ProcessResult listing = imageTool({"dir", image});
    EXPECT_NE(listing.out.find("28   \"BIG\"              PRG\n3    \"SMALL ONE\"        PRG\n"
                               "1    \"EMPTY\"            PRG\n1    \"N1\"               PRG\n"),
              std::string::npos)
        << listing.out;
    EXPECT_NE(listing.out.find("1    \"N8\"               PRG\n624 BLOCKS FREE.\n"), std::string::npos) << listing.out;
    for (const auto& [name, bytes] : std::vector<std::pair<std::string, std::vector<std::uint8_t>>>{
             {"BIG", payload(7000, 1)}, {"SMALL ONE", payload(600, 2)}, {"EMPTY", {}}, {"N8", payload(160, 8)}}) {
        const ProcessResult extracted = imageTool({"extract", image, name, "--out", dir.file("x.prg"), "--force"});
        ASSERT_EQ(extracted.exitCode, 0) << extracted.err;
        EXPECT_EQ(readBytes(dir.file("x.prg")), bytes) << name;
    }
}

// A save the drive refuses writes no sector: the image stays byte for byte.
TEST_F(SaveThroughTheServer, ARefusedSaveWritesNothing) {
    writeBytes(dir.file("a.prg"), payload(300, 3));
    ASSERT_EQ(session("save a.prg\nquit\n").exitCode, 0);
    const auto before = readBytes(image);
    writeBytes(dir.file("huge.prg"), payload(664 * 254 + 1, 4));  // 665 blocks
    const struct {
        const char* script;
        const char* error;
    } refusals[] = {
        {"save a.prg\n", "63, FILE EXISTS: A"},
        {"save huge.prg\n", "72, DISK FULL: HUGE takes 665 blocks"},
        {"save a.prg A*\n", "33, SYNTAX ERROR"},
        {"save a.prg SEVENTEEN_LETTERS\n", "33, SYNTAX ERROR"},
    };
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.script);
        const ProcessResult drive = session(refusal.script);
        EXPECT_EQ(drive.exitCode, 1) << refusal.script;
        EXPECT_NE(drive.err.find(refusal.error), std::string::npos) << drive.err;
        EXPECT_EQ(readBytes(image), before) << refusal.script;
    }

    // A directory chain that ends in the header sector (18/1 links to 18/0, whose own
    // link ends the chain): an entry put in its unused bytes would be lost to the map.
    auto linked = before;
    constexpr std::size_t headerSector = 91392, firstDirectorySector = 91648;  // 18/0, 18/1
    linked[firstDirectorySector] = 18;
    linked[firstDirectorySector + 1] = 0;
    linked[headerSector] = 0;
    writeBytes(image, linked);
    const ProcessResult drive = session("save a.prg B\n");
    EXPECT_EQ(drive.exitCode, 1);
    EXPECT_NE(drive.err.find("the directory chain runs through the header sector 18/0"), std::string::npos)
        << drive.err;
    EXPECT_EQ(readBytes(image), linked);
}

}  // namespace
}  // namespace vesparo::test
