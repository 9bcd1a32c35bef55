// The server's GPIO backend end to end: the real `vesparo --gpio` with a fake GPIO chip
// preloaded in its place (tests/support/gpio_cable_shim.cpp), the chip's lines wired to
// a virtual cable on which the test, or vesparo-drive, plays the drive.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "tests/e2e/server_session.hpp"

namespace vesparo::test {
namespace {

using namespace std::chrono_literals;

class Gpio : public ServerSession {
protected:
    // The command that runs `vesparo args` with the fake chip in place of
    // /dev/gpiochip0, wired to the test's cable as `settings` say.
    std::vector<std::string> withFakeChip(const std::vector<std::string>& args, const std::string& settings = {}) {
        writeText(dir.file("gpio.settings"), "chip " + chipPath() + "\ncable " + cableFile() + "\nreport " +
                                                 dir.file("bus.report") + "\n" + settings);
        const char* asan = std::getenv("ASAN_OPTIONS");
        std::vector<std::string> argv = {
            "/usr/bin/env", std::string("LD_PRELOAD=") + VESPARO_GPIO_SHIM,
            "VESPARO_TEST_GPIO=" + dir.file("gpio.settings"),
            // The sanitizers' run-time library need not come first here: the fake chip
            // only passes its calls on.
            std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0",
            binary("vesparo")};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }

    void startGpioServer(const std::vector<std::string>& args = {"/D1541", "/FTEST.D64"},
                         const std::string& settings = {}) {
        if (!drive) openDrive();
        std::vector<std::string> all = {"--gpio=" + chipPath()};
        all.insert(all.end(), args.begin(), args.end());
        server = std::make_unique<Child>(withFakeChip(all, settings), dir.path());
    }

    void connectOverGpio(const std::vector<std::string>& args = {"/D1541", "/FTEST.D64"},
                         const std::string& settings = {}) {
        startGpioServer(args, settings);
        const std::array<std::uint8_t, 256> pattern = drive->connect();
        for (int i = 0; i < 256; ++i) ASSERT_EQ(pattern[i], i);
        ASSERT_TRUE(server->waitForOutput("Connection with 1541 is OK!\n")) << server->outputSoFar();
    }

    // What the fake chip saw of the bus: the counts of direction changes, the
    // requests still open and the conflicts.
    std::map<std::string, std::size_t> busReport() {
        std::map<std::string, std::size_t> report;
        std::istringstream in(readText(dir.file("bus.report")));
        std::string key;
        std::size_t value = 0;
        while (in >> key >> value) report[key] = value;
        return report;
    }

    std::string chipPath() const { return "/dev/gpiochip0"; }
};

TEST_F(Gpio, SectorsAreReadAndWrittenOverTheLinesAndTheBusIsNeverDrivenFromBothSides) {
    connectOverGpio();
    const std::vector<std::uint8_t> header = read(18, 0);
    EXPECT_EQ(header[0], 18);
    EXPECT_EQ(header[2], 0x41);
    std::vector<std::uint8_t> sector(256);
    for (int i = 0; i < 256; ++i) sector[i] = static_cast<std::uint8_t>(i * 7 + 3);
    setTrack(1, 0);
    writeSector(sector);
    EXPECT_EQ(read(1, 0), sector);
    const ProcessResult end = quit();
    EXPECT_EQ(end.exitCode, 0) << end.out << end.err;
    const std::vector<std::uint8_t> image = readBytes(this->image());
    ASSERT_EQ(image.size(), 174848u);
    EXPECT_TRUE(std::equal(sector.begin(), sector.end(), image.begin())) << "track 1 sector 0 is the file's first";

    const auto report = busReport();
    EXPECT_EQ(report.at("conflicts"), 0u) << readText(dir.file("bus.report"));
    // One turn of the bus for the connection's answer, each of its 256 bytes, and
    // each byte of the two sectors read with their checksums.
    EXPECT_EQ(report.at("dir-high"), 1u + 256 + 2 * 257);
    EXPECT_EQ(report.at("dir-high"), report.at("dir-low"));
    EXPECT_EQ(report.at("data-output"), report.at("dir-high"));
    EXPECT_EQ(report.at("data-input"), report.at("dir-low"));
    EXPECT_EQ(report.at("requests-open"), 0u) << "every line freed at the end";
}

// The drive's own session (format, directory, directory of images, Initialize) on a
// board whose transistor stages invert some lines, told to the server by the map.
TEST_F(Gpio, TheDrivesSessionRunsOverInvertedLines) {
    const std::vector<std::string> create = {binary("vesparo-image"), "create", dir.file("GAMES.D64"),
                                             "--label", "GAMES", "--id", "GM 2A"};
    ASSERT_EQ(run(create).exitCode, 0);
    writeText(dir.file("session.txt"), "connect\nnew WORK DISK,WD\ndir\nimagedir\ndir\ninit I0:GAMES\ndir\nquit\n");
    const std::string map = "BUSY_IN=!GPIO24,CMD_IN=!GPIO26,DATA_OUT=!GPIO5,ERROR_OUT=!GPIO12,D3=!GPIO19,DIR=!GPIO13";
    Child driveProgram({binary("vesparo-drive"), "--cable=" + cableFile(), "--timeout", "10", dir.file("session.txt")},
                       dir.path(), false);
    ASSERT_TRUE(driveProgram.running());
    for (int i = 0; i < 100 && !std::ifstream(cableFile()); ++i) std::this_thread::sleep_for(10ms);
    Child serverProgram(withFakeChip({"--gpio=" + chipPath(), "--gpio-map=" + map, "/D1541", "/Fwork.d64"},
                                     "wiring " + map + "\n"),
                        dir.path(), false);
    const ProcessResult d = driveProgram.wait(30s);
    const ProcessResult s = serverProgram.wait(10s);
    EXPECT_EQ(d.exitCode, 0) << d.err;
    EXPECT_EQ(s.exitCode, 0) << s.out << s.err;
    EXPECT_EQ(d.out,
              "connected\n"
              "0 \"WORK DISK       \" WD 2A\n"
              "664 BLOCKS FREE.\n"
              "0 \"WORK DISK       \" WD 2A\n"
              ""
              "0    \"GAMES.D64\"        PRG\n"
              "0    \"WORK.D64\"         PRG\n"
              "664 BLOCKS FREE.\n"
              "init reply 0\n"
              "0 \"GAMES           \" GM 2A\n"
              "664 BLOCKS FREE.\n");
    EXPECT_EQ(busReport().at("conflicts"), 0u) << readText(dir.file("bus.report"));
}

TEST_F(Gpio, RefusalsSayWhatToDoAndEndWithTheirCode) {
    const struct {
        std::string settings;
        std::vector<std::string> args;
        int exitCode;
        std::string message;
    } cases[] = {
        {"held 25 spi0\n", {}, 1, "a line is held by another program or driver (GPIO25 (DATA_IN) by spi0)"},
        {"refuse-open 13\n", {}, 1, "No permission to open /dev/gpiochip0: join the group gpio"},
        {"no-v2\n", {}, 1, "is older than uAPI v2: vesparo needs Linux 5.10 or later"},
        {"", {"--gpio-map=D0=GPIO99"}, 2, "The chip has no line GPIO99 for D0"},
        {"", {"--gpio-map=D0=GPIO17"}, 2, "--gpio-map: line GPIO17 is named for both D0 and D1"},
        {"", {"--cable=x.cable"}, 2, "--gpio and --cable exclude each other"},
        {"", {"--direct-io"}, 2, "--gpio and --direct-io exclude each other"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--gpio=" + chipPath()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {"/D1541", "/FTEST.D64"});
        const ProcessResult r = run(withFakeChip(args, c.settings), {}, dir.path(), 10s);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.message << "\n" << r.out << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.message << "\n" << r.err;
    }
    const ProcessResult missing = run({binary("vesparo"), "--gpio=/dev/nonexistent/gpiochip9", "/D1541", "/FT.D64"},
                                      {}, dir.path(), 10s);
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find("There is no GPIO chip /dev/nonexistent/gpiochip9: 'vesparo --probe --gpio' lists"),
              std::string::npos)
        << missing.err;
}

TEST_F(Gpio, ProbeListsTheMapsLinesAndWhoHoldsThem) {
    openDrive();
    ProcessResult r = run(withFakeChip({"--probe", "--gpio=" + chipPath()}), {}, dir.path(), 10s);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("/dev/gpiochip0  gpiochip0  \"pinctrl-bcm2711\"  58 lines\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  D0        GPIO16  offset 16, free\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  DIR       GPIO13  offset 13, free\n"), std::string::npos) << r.out;
    EXPECT_TRUE(r.out.ends_with("/dev/gpiochip0 is usable.\n")) << r.out;

    r = run(withFakeChip({"--probe", "--gpio=" + chipPath(), "--gpio-map=CMD_OUT=!GPIO40"}, "held 25 spi0\n"), {},
            dir.path(), 10s);
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("  DATA_IN   GPIO25  offset 25, held by \"spi0\": end that program or free the line"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("  CMD_OUT   !GPIO40  offset 40, free\n"), std::string::npos) << r.out;
    EXPECT_TRUE(r.out.ends_with("/dev/gpiochip0 is not usable.\n")) << r.out;
}

TEST_F(Gpio, WatchShowsTheDrivesLinesAndDrivesNone) {
    openDrive();
    drive->setLines(cableAllReleased & ~cableCmd);
    Child watch(withFakeChip({"--watch-lines", "--gpio=" + chipPath()}), dir.path());
    ASSERT_TRUE(watch.waitForOutput("Busy H  Data H  Cmd L  Error H  data FF\n")) << watch.outputSoFar();
    drive->driveData(0x5A);
    ASSERT_TRUE(watch.waitForOutput("Busy H  Data H  Cmd L  Error H  data 5A\n")) << watch.outputSoFar();
    EXPECT_EQ(drive->cable().load(cableField::pcControl) & bitBiDir, bitBiDir) << "DIR stays low";
    watch.send("q");
    EXPECT_EQ(watch.wait(10s).exitCode, 0);
    EXPECT_EQ(busReport().at("requests-open"), 0u);
}

TEST_F(Gpio, ASignalEndsTheServerWithEveryLineFreedAndTheBusTurnedToInput) {
    startGpioServer();
    ASSERT_TRUE(server->waitForOutput("Waiting for connection....\n")) << server->outputSoFar();
    server->signal(SIGTERM);
    const ProcessResult end = server->wait(10s);
    EXPECT_EQ(end.exitCode, 255) << end.out << end.err;
    const auto report = busReport();
    EXPECT_EQ(report.at("requests-open"), 0u);
    EXPECT_EQ(report.at("conflicts"), 0u);
    EXPECT_EQ(drive->cable().load(cableField::pcControl) & bitBiDir, bitBiDir) << "the drive's side is not driven";
}

}  // namespace
}  // namespace vesparo::test
