// The server as people run it beside their work: in the background of an interactive
// shell, with a log file, and on a cable file another server already uses.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <thread>

#include "tests/e2e/server_session.hpp"

namespace vesparo::test {
namespace {

using namespace std::chrono_literals;

class Service : public ServerSession {};

// An interactive bash whose controlling terminal is a pseudo-terminal, so that job
// control (foreground and background process groups) is real.
class BackgroundShell : public ServerSession, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override {
        const std::string setsid = findProgram("setsid"), bash = findProgram("bash");
        if (setsid.empty() || bash.empty()) GTEST_SKIP() << "needs setsid and bash";
        ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        shell = std::make_unique<Child>(std::vector<std::string>{setsid, "-c", bash, "--norc", "--noprofile", "-i"},
                                        dir.path(), slave);
        openDrive();
    }
    void TearDown() override {
        if (master >= 0) ::close(master);
        if (slave >= 0) ::close(slave);
    }
    void type(const std::string& line) { ASSERT_EQ(::write(master, line.data(), line.size()), static_cast<ssize_t>(line.size())); }
    // What the shell and its jobs wrote to the terminal so far.
    std::string screen() {
        std::string text;
        char buffer[4096];
        pollfd ready{master, POLLIN, 0};
        while (::poll(&ready, 1, 50) > 0) {
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n <= 0) break;
            text.append(buffer, static_cast<std::size_t>(n));
        }
        return text;
    }
    int master = -1, slave = -1;
    std::unique_ptr<Child> shell;
};

TEST_P(BackgroundShell, ServerRunsAndAnswersJobsWhileTheShellKeepsTheTerminal) {
    // The shell's line discipline as a user's often is: a background job that writes
    // to the terminal or changes it is stopped unless it takes care.
    type("stty tostop\n");
    type(binary("vesparo") + " --cable=" + cableFile() + " /P1 /D1541 /FTEST.D64 " + GetParam() +
         " & echo started $!\n");
    ASSERT_TRUE(shell->waitForOutput("started ")) << shell->outputSoFar() << screen();
    // Typed while the server runs behind the shell: the shell's, not a key for the server.
    type("echo typed-while-serving\n");
    ASSERT_TRUE(shell->waitForOutput("typed-while-serving\n")) << screen();

    const std::array<std::uint8_t, 256> pattern = drive->connect();
    EXPECT_EQ(pattern[255], 255);
    setTrack(18, 0);
    EXPECT_EQ(readSector()[2], 'A') << "the server answers jobs from the background";
    drive->requestJob(240);
    type("wait %1; echo server-exit=$?\n");
    EXPECT_TRUE(shell->waitForOutput("server-exit=0\n")) << shell->outputSoFar() << screen();
    const std::string terminal = screen();
    EXPECT_EQ(terminal.find("Stopped"), std::string::npos) << terminal;
    type("exit\n");
    shell->wait(5s);
}

INSTANTIATE_TEST_SUITE_P(TraceTo, BackgroundShell,
                         ::testing::Values(">server.log 2>&1", "</dev/null >server.log 2>&1", ""));

TEST_F(Service, LogAppendsEveryTraceLineWithTheLocalTimeInMilliseconds) {
    writeText(dir.file("server.log"), "kept from before\n");
    connect({"/P1", "/D1541", "/FTEST.D64", "--log", dir.file("server.log")});
    setTrack(18, 1);
    readSector();
    ASSERT_TRUE(server->waitForOutput("Sending sector....  done\n"));
    EXPECT_EQ(quit().exitCode, 0);

    std::ifstream log(dir.file("server.log"));
    std::string line;
    ASSERT_TRUE(std::getline(log, line));
    EXPECT_EQ(line, "kept from before");
    const std::regex stamped(R"((\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}) (.*))");
    std::vector<std::string> traced;
    while (std::getline(log, line)) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, stamped)) << line;
        traced.push_back(m[2]);
    }
    // The same lines as the console, in order.
    std::string console;
    for (const std::string& text : traced) console += text + "\n";
    EXPECT_EQ(console, server->outputSoFar() + "\n") << "the quit job's code ends the last line";
    EXPECT_NE(console.find("Connection with 1541 is OK!\n"), std::string::npos);
    EXPECT_NE(console.find("  1  Setting track and sector 18 1\n"), std::string::npos) << console;
}

TEST_F(Service, AFileAsStandardInputHoldsNoKeys) {
    writeText(dir.file("input.txt"), "q\nanything\n");
    const int input = ::open(dir.file("input.txt").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(input, 0);
    openDrive();
    server = std::make_unique<Child>(
        std::vector<std::string>{binary("vesparo"), "--cable=" + cableFile(), "/P1", "/D1541", "/FTEST.D64"},
        dir.path(), input);
    ::close(input);
    drive->connect();
    ASSERT_TRUE(server->waitForOutput("Connection with 1541 is OK!\n")) << server->outputSoFar();
    std::this_thread::sleep_for(100ms);
    setTrack(18, 0);
    EXPECT_EQ(readSector()[2], 'A') << "still serving after its input was read";
    EXPECT_EQ(quit().exitCode, 0);
}

TEST_F(Service, ALogThatCannotBeOpenedEndsTheStartWithItsReason) {
    const ProcessResult r = run({binary("vesparo"), "--cable=" + cableFile(), "/P1", "/D1541", "/FTEST.D64", "--log",
                                 dir.file("no/such/folder/server.log")},
                                {}, dir.path(), 10s);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("no/such/folder/server.log"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
}

TEST_F(Service, ASecondServerOnABusyCableFileRefusesAtOnce) {
    startServer();
    ASSERT_TRUE(server->waitForOutput("Waiting for connection....\n")) << server->outputSoFar();
    const ProcessResult second =
        run({binary("vesparo"), "--cable=" + cableFile(), "/P1", "/D1541", "/FOTHER.D64"}, {}, dir.path(), 10s);
    EXPECT_FALSE(second.timedOut);
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_NE(second.err.find("in use by a server (process " + std::to_string(server->pid()) + ")"),
              std::string::npos)
        << second.err;
    // The first one still serves.
    drive->connect();
    ASSERT_TRUE(server->waitForOutput("Connection with 1541 is OK!\n"));
    EXPECT_EQ(quit().exitCode, 0);
}

TEST_F(Service, ProbeOfACableFileTellsWhoHoldsItsEnds) {
    const auto probe = [this](const std::string& port) {
        return run({binary("vesparo"), "--probe", "--cable=" + cableFile(), port}, {}, dir.path(), 10s);
    };
    ProcessResult r = probe("/P1");
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find("creates it"), std::string::npos) << r.out;
    EXPECT_FALSE(std::filesystem::exists(cableFile())) << "a probe creates no cable";

    openDrive();
    r = probe("/P1");
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find("/P1  " + cableFile() + "  base 378h\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("PC end: free\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("drive end: attached (process " + std::to_string(::getpid()) + ")"), std::string::npos)
        << r.out;
    EXPECT_EQ(probe("/P2").exitCode, 1) << "the cable's table has no second port";

    startServer();
    ASSERT_TRUE(server->waitForOutput("Waiting for connection....\n")) << server->outputSoFar();
    r = probe("/P1");
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_NE(r.out.find("PC end: The cable file " + cableFile() + " is in use by a server (process " +
                         std::to_string(server->pid()) + ")"),
              std::string::npos)
        << r.out;
    drive->connect();
    EXPECT_TRUE(server->waitForOutput("Connection with 1541 is OK!\n")) << "the probe left the server alone";
    EXPECT_EQ(quit().exitCode, 0);
}

TEST_F(Service, WatchLinesPrintsEachChangeTheDriveMakes) {
    openDrive();
    drive->setLines(cableAllReleased);
    drive->undriveData();
    // The PC's end as a server leaves it between jobs: its lines high, data lines input.
    drive->cable().store(cableField::pcControl, 0xF0 | bitBiDir);
    Child watch({binary("vesparo"), "--watch-lines", "--cable=" + cableFile()}, dir.path());
    ASSERT_TRUE(watch.waitForOutput("Busy H  Data H  Cmd H  Error H  data ")) << watch.outputSoFar();
    const struct {
        std::function<void()> change;
        const char* shows;
    } steps[] = {
        {[&] { drive->pull(cableCmd); }, "Busy H  Data H  Cmd L  Error H"},
        {[&] { drive->pull(cableError); }, "Busy H  Data H  Cmd L  Error L"},
        {[&] { drive->setLines(cableAllReleased & ~cableBusy); }, "Busy L  Data H  Cmd H  Error H"},
        {[&] { drive->pull(cableData); }, "Busy L  Data L  Cmd H  Error H"},
        {[&] { drive->setLines(cableAllReleased); }, "Busy H  Data H  Cmd H  Error H"},
        {[&] { drive->driveData(0x55); }, "data 55\n"},
        {[&] { drive->driveData(0x2A); }, "data 2A\n"},
    };
    const std::regex stamped(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}  Busy [HL]  Data [HL]  Cmd [HL]  Error [HL]  data [0-9A-F]{2})");
    std::string seen = watch.outputSoFar();
    for (const auto& step : steps) {
        step.change();
        // The new line, and only one.
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (watch.outputSoFar().size() == seen.size() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(20ms);
        const std::string out = watch.outputSoFar();
        ASSERT_GT(out.size(), seen.size()) << step.shows << "\n" << out;
        const std::string added = out.substr(seen.size());
        EXPECT_EQ(std::count(added.begin(), added.end(), '\n'), 1) << "one line per change:\n" << out;
        EXPECT_NE(added.find(step.shows), std::string::npos) << added;
        EXPECT_TRUE(std::regex_search(added, stamped)) << added;
        seen = out;
    }
    EXPECT_EQ(drive->cable().load(cableField::pcControl), 0xF0 | bitBiDir) << "the watch drives no line";
    EXPECT_EQ(drive->cable().pid(CableSide::pc), 0u) << "the PC's end stays free for a server";
    watch.send("q");
    EXPECT_EQ(watch.wait(5s).exitCode, 0);
}

}  // namespace
}  // namespace vesparo
