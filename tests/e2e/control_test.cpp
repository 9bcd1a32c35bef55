// vesparo-ctl against the real server while a drive runs: swap lists, the control
// socket's commands and permissions, and the rule that keeps a disk safe from a switch
// the drive did not ask for.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "tests/e2e/server_session.hpp"

namespace vesparo::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

std::size_t count(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
    return n;
}

// The control socket beside a server started in a test's directory.
class ControlSocket {
public:
    explicit ControlSocket(const TempDir& dir) : path_(dir.file("ctl.sock")) {}
    const std::string& path() const { return path_; }
    std::string option() const { return "--control=" + path_; }

    ProcessResult ctl(const std::vector<std::string>& args) const {
        std::vector<std::string> argv = {binary("vesparo-ctl"), "--socket", path_};
        argv.insert(argv.end(), args.begin(), args.end());
        return run(argv, {}, {}, 20s);
    }
    // The command with --json; its answer parsed.
    json ask(const std::vector<std::string>& args) const {
        std::vector<std::string> withJson = {"--json"};
        withJson.insert(withJson.end(), args.begin(), args.end());
        const ProcessResult r = ctl(withJson);
        const json answer = json::parse(r.out, nullptr, false);
        EXPECT_TRUE(answer.is_object()) << r.out << r.err;
        EXPECT_EQ(r.exitCode, answer.value("ok", false) ? 0 : 1) << r.out;
        return answer;
    }

private:
    std::string path_;
};

// The server against the test's own drive end of the cable, with a control socket.
class ControlledServer : public ServerSession {
protected:
    void connectWithControl(std::vector<std::string> args = {"/P1", "/D1541", "/FTEST.D64"}) {
        args.push_back(control.option());
        connect(args);
        ASSERT_TRUE(server->waitForOutput("Control socket " + control.path())) << server->outputSoFar();
    }

    std::string label(const std::vector<std::uint8_t>& header) {
        std::string text;
        for (std::size_t i = 0x90; i < 0xA0 && header[i] != 0xA0; ++i) text += static_cast<char>(header[i]);
        return text;
    }

    ControlSocket control{dir};
};

// The virtual drive tool fed line by line, beside the server, both real programs.
class DriveToolAndServer : public ::testing::Test {
protected:
    void start(const std::vector<std::string>& serverArgs) {
        drive = std::make_unique<Child>(
            std::vector<std::string>{binary("vesparo-drive"), "--cable=" + dir.file("test.cable"), "--timeout", "10"},
            dir.path());
        for (int i = 0; i < 500 && !std::filesystem::exists(dir.file("test.cable")); ++i) std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(std::filesystem::exists(dir.file("test.cable"))) << "the drive made no cable file";
        std::vector<std::string> argv = {binary("vesparo"), "--cable=" + dir.file("test.cable"), control.option()};
        argv.insert(argv.end(), serverArgs.begin(), serverArgs.end());
        server = std::make_unique<Child>(argv, dir.path());
        ASSERT_TRUE(server->waitForOutput("Control socket " + control.path())) << server->outputSoFar();
        tell("connect", "connected\n");
    }

    // Sends a script line and waits until the drive's output holds `needle` once more.
    void tell(const std::string& line, const std::string& needle) {
        const std::size_t before = count(drive->outputSoFar(), needle);
        drive->send(line + "\n");
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (count(drive->outputSoFar(), needle) == before && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(2ms);
        ASSERT_GT(count(drive->outputSoFar(), needle), before)
            << line << " gave no " << needle << "\n" << drive->outputSoFar() << server->outputSoFar();
    }

    // The drive lists the served disk (a directory load); the header line names it.
    void expectDriveLists(const std::string& label) { tell("dir", "0 \"" + label); }

    void makeImage(const std::string& name, const std::string& label, const std::string& id) {
        D64Image(label, id).save(dir.file(name));
    }

    TempDir dir;
    ControlSocket control{dir};
    std::unique_ptr<Child> drive;
    std::unique_ptr<Child> server;
};

TEST_F(DriveToolAndServer, NextAndPrevStepThroughTheSwapListBothWaysWrappingAndSkipTheMissingEntry) {
    makeImage("DISK1.D64", "DISK ONE", "D1");
    makeImage("DISK3.D64", "DISK THREE", "D3");
    writeText(dir.file("GAME.LST"), "# the game's disks\ndisk1.d64\n\nmissing.d64\nDISK3.D64\n");
    start({"/P1", "/D1541", "--swap", "game.lst"});
    EXPECT_NE(server->outputSoFar().find("Swap list GAME.LST: DISK1.D64"), std::string::npos) << server->outputSoFar();
    expectDriveLists("DISK ONE");

    const struct {
        const char* command;
        const char* done;
        const char* label;
        bool skipsTheMissingOne;
    } steps[] = {
        {"next", "serving GAME.LST entry 3 of 3: DISK3.D64", "DISK THREE", true},
        {"next", "serving GAME.LST entry 1 of 3: DISK1.D64", "DISK ONE", false},  // wraps forwards
        {"prev", "serving GAME.LST entry 3 of 3: DISK3.D64", "DISK THREE", false},  // wraps backwards
        {"prev", "serving GAME.LST entry 1 of 3: DISK1.D64", "DISK ONE", true},
    };
    for (const auto& step : steps) {
        const std::size_t skipsBefore = count(server->outputSoFar(), "entry 2 (missing.d64) skipped: no such file");
        const ProcessResult r = control.ctl({step.command});
        EXPECT_EQ(r.exitCode, 0) << step.command << r.err;
        EXPECT_EQ(r.out, std::string(step.done) + "\n") << step.command;
        expectDriveLists(step.label);
        EXPECT_EQ(count(server->outputSoFar(), "entry 2 (missing.d64) skipped: no such file"),
                  skipsBefore + (step.skipsTheMissingOne ? 1 : 0))
            << step.command << "\n" << server->outputSoFar();
    }
    EXPECT_EQ(count(server->outputSoFar(), "(asked by the control socket)"), 4u);
    drive->send("quit\n");
    EXPECT_EQ(server->wait(10s).exitCode, 0);
}

TEST_F(DriveToolAndServer, TheListingOfImagesShowsSwapListsAndInitializeChoosesOne) {
    makeImage("GAMES.D64", "PLAIN GAMES", "G0");
    makeImage("DISK1.D64", "DISK ONE", "D1");
    makeImage("DISK2.D64", "DISK TWO", "D2");
    writeText(dir.file("saga.lst"), "DISK1.D64\nDISK2.D64\n");
    writeText(dir.file("EMPTY.LST"), "# no disks yet\nnothere.d64\n");
    start({"/P1", "/D1541", "/FGAMES.D64"});
    drive->send("imagedir\n");
    tell("dir", "BLOCKS FREE");
    EXPECT_NE(drive->outputSoFar().find("\"SAGA.LST\"         PRG"), std::string::npos) << drive->outputSoFar();
    EXPECT_NE(drive->outputSoFar().find("\"EMPTY.LST\"        PRG"), std::string::npos) << drive->outputSoFar();

    tell("init I0:EMPTY.LST", "init reply 1");  // no usable entry: refused like a missing image
    expectDriveLists("PLAIN GAMES");
    tell("init I0:SAGA.LST", "init reply 0");
    expectDriveLists("DISK ONE");
    EXPECT_NE(server->outputSoFar().find("Switched to DISK1.D64 (asked by the drive)"), std::string::npos)
        << server->outputSoFar();
    const json status = control.ask({"status"});
    EXPECT_EQ(status["swap"]["list"], "saga.lst");
    EXPECT_EQ(status["swap"]["position"], 1);
    EXPECT_EQ(status["writes_refused"], false) << "the drive asked for the switch";
    EXPECT_EQ(control.ctl({"next"}).out, "serving saga.lst entry 2 of 2: DISK2.D64\n");
    expectDriveLists("DISK TWO");
    drive->send("quit\n");
    EXPECT_EQ(server->wait(10s).exitCode, 0);
}

TEST_F(ControlledServer, StatusImagesMountCdAndQuitAnswerWithAndWithoutJson) {
    D64Image("FIRST DISK", "F1").save(image("TEST.D64"));
    D64Image("SECOND DISK", "S2").save(image("SECOND.D64"));
    std::filesystem::create_directory(dir.file("SUB"));
    D64Image("IN SUB", "B1").save(dir.file("SUB/INNER.D64"));
    connectWithControl();
    read(18, 0);

    const ProcessResult text = control.ctl({"status"});
    EXPECT_EQ(text.exitCode, 0) << text.err;
    for (const char* line : {"state: connected\n", "image: TEST.D64\n", "label: FIRST DISK\n", "id: F1\n",
                             "kind: 1541 (35 tracks)\n", "blocks free: 664\n", "folder: / (page 1 of 1)\n",
                             "swap list: none\n", "last job: 3 at ", "jobs: 2\n", "sectors read: 1\n",
                             "sectors written: 0\n", "failed writes: 0\n", "writes: allowed\n"})
        EXPECT_NE(text.out.find(line), std::string::npos) << line << " in\n" << text.out;
    const json status = control.ask({"status"});
    EXPECT_EQ(status["connected"], true);
    EXPECT_EQ(status["image"]["label"], "FIRST DISK");
    EXPECT_EQ(status["image"]["blocks_free"], 664);
    EXPECT_EQ(status["last_job"]["code"], 3);
    EXPECT_EQ(status["counters"]["sectors_read"], 1);

    EXPECT_EQ(control.ctl({"images"}).out, "folder\tSUB/\nimage\tSECOND.D64\nimage\tTEST.D64\n");
    const json images = control.ask({"images"});
    ASSERT_EQ(images["entries"].size(), 3u);
    EXPECT_EQ(images["entries"][0]["type"], "folder");
    EXPECT_EQ(images["entries"][2]["file"], "TEST.D64");

    const ProcessResult mounted = control.ctl({"mount", "second"});
    EXPECT_EQ(mounted.exitCode, 0) << mounted.err;
    EXPECT_EQ(mounted.out, "serving SECOND.D64\n");
    EXPECT_EQ(label(read(18, 0)), "SECOND DISK");
    const ProcessResult missing = control.ctl({"mount", "NOPE"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err, "vesparo-ctl: NOPE: no image, swap list or folder of that name here\n");
    const json refused = control.ask({"mount", "NOPE"});
    EXPECT_EQ(refused["ok"], false);
    EXPECT_EQ(refused["error"], "NOPE: no image, swap list or folder of that name here");

    EXPECT_EQ(control.ctl({"cd", "sub"}).out, "in folder SUB\n");
    EXPECT_EQ(control.ctl({"images"}).out, "up\t..\nimage\tINNER.D64\n");
    EXPECT_EQ(control.ask({"status"})["folder"], "/SUB");
    EXPECT_EQ(control.ctl({"cd", ".."}).out, "in folder the root\n");
    const ProcessResult above = control.ctl({"cd", ".."});
    EXPECT_EQ(above.exitCode, 1);
    EXPECT_EQ(above.err, "vesparo-ctl: no folder .. in the root\n");
    std::filesystem::create_directory_symlink("/", dir.file("OUT"));
    EXPECT_EQ(control.ctl({"cd", "OUT"}).exitCode, 1) << "a link out of the root leads nowhere";
    EXPECT_EQ(control.ask({"cd", "/SUB"})["done"], "in folder SUB");
    EXPECT_EQ(control.ctl({"next"}).err, "vesparo-ctl: no swap list is current\n");

    const ProcessResult quit = control.ctl({"quit"});
    EXPECT_EQ(quit.exitCode, 0);
    EXPECT_EQ(quit.out, "the server ends\n");
    const ProcessResult end = server->wait(10s);
    EXPECT_EQ(end.exitCode, 0);
    EXPECT_NE(end.out.find("Quit (asked by the control socket)"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(control.path())) << "the server removes its socket";
    const ProcessResult gone = control.ctl({"status"});
    EXPECT_EQ(gone.exitCode, 1);
    EXPECT_NE(gone.err.find("no server listens on " + control.path()), std::string::npos) << gone.err;
}

// The switch rule: a SAVE after a switch the drive did not ask for would allocate from
// the old disk's map; every write is refused until the drive has read the new header.
TEST_F(ControlledServer, AfterASwitchTheDriveDidNotAskForWritesAreRefusedUntilItReadsTheNewHeader) {
    D64Image("DISK A", "AA").save(image("TEST.D64"));
    D64Image diskB("DISK B", "BB");
    diskB.chain({{17, 0}, {17, 1}});
    diskB.sector(17, 0)[2] = 0xB0;
    diskB.entry(18, 1, 0, {.name = "B FILE", .track = 17, .sector = 0, .blocks = 2});
    diskB.save(image("B.D64"));
    const std::vector<std::uint8_t> bBefore = readBytes(image("B.D64"));
    connectWithControl();
    const std::vector<std::uint8_t> mapOfA = read(18, 0);
    ASSERT_EQ(label(mapOfA), "DISK A");

    const ProcessResult mounted = control.ctl({"mount", "B"});
    ASSERT_EQ(mounted.exitCode, 0) << mounted.err;
    EXPECT_EQ(control.ask({"status"})["writes_refused"], true);
    // What a SAVE does: data blocks where A's map says free, then the map and the entry.
    const std::vector<std::uint8_t> data(256, 0x55);
    const std::pair<int, int> written[] = {{17, 0}, {17, 1}, {18, 1}, {18, 0}};
    for (const auto& [t, s] : written) {
        setTrack(t, s);
        writeSector(t == 18 && s == 0 ? mapOfA : data);
    }
    drive->requestJob(6);  // and a format of track 20
    drive->sendByte(20);
    drive->sendByte('X');
    drive->sendByte('Y');
    drive->requestJob(8);
    EXPECT_EQ(drive->receiveByte(), 'B') << "the disk ID stays B's";
    drive->receiveByte();

    EXPECT_EQ(readBytes(image("B.D64")), bBefore) << "disk B is byte-identical";
    const std::string trace = traceUntil("Write to track 20 refused");
    EXPECT_EQ(count(trace, "Write to track 17 refused: the disk was switched without the drive asking"), 2u) << trace;
    EXPECT_EQ(count(trace, "Write to track 18 refused"), 2u);
    EXPECT_NE(trace.find("Track 20 not formatted"), std::string::npos);
    EXPECT_EQ(control.ask({"status"})["counters"]["failed_writes"], 4 + 19);

    // Each refused sector reads once as a read error, then as B holds it; no read but
    // the header's lifts the refusal.
    setTrack(17, 0);
    readSector(3, true);
    EXPECT_EQ(read(17, 0), std::vector<std::uint8_t>(bBefore.begin() + D64Image::offset(17, 0),
                                                     bBefore.begin() + D64Image::offset(17, 0) + 256));
    EXPECT_EQ(control.ask({"status"})["writes_refused"], true);
    setTrack(18, 0);
    readSector(3, true);
    EXPECT_EQ(label(read(18, 0)), "DISK B");
    EXPECT_EQ(control.ask({"status"})["writes_refused"], false);
    EXPECT_NE(traceUntil("writes go through again").find("The drive has read the new disk's header"),
              std::string::npos);

    setTrack(17, 1);
    writeSector(data);
    read(17, 1);
    const std::vector<std::uint8_t> bAfter = readBytes(image("B.D64"));
    EXPECT_TRUE(std::equal(data.begin(), data.end(), bAfter.begin() + D64Image::offset(17, 1))) << "the write lands";
    EXPECT_EQ(quit().exitCode, 0);
}

// A format of every track with control commands arriving all the while: each is
// carried out between two jobs, and the disk ends as it ends without them.
TEST(ControlDuringAFormat, CommandsWaitForTheJobsEndAndLeaveTheImageAsWithoutThem) {
    std::string script = "connect\n";
    for (int t = 1; t <= 35; ++t) script += "format " + std::to_string(t) + " 65 66\nsleep 10\n";
    script += "new FORMATTED,FD\nid\nquit\n";
    std::vector<std::uint8_t> images[2];
    std::size_t commandsDuring = 0;
    for (int withCommands = 0; withCommands < 2; ++withCommands) {
        TempDir dir;
        ControlSocket control(dir);
        D64Image("OLD DISK", "OD").save(dir.file("TEST.D64"));
        writeText(dir.file("script"), script);
        Child drive({binary("vesparo-drive"), "--cable=" + dir.file("test.cable"), dir.file("script")}, dir.path(),
                    false);
        for (int i = 0; i < 500 && !std::filesystem::exists(dir.file("test.cable")); ++i)
            std::this_thread::sleep_for(10ms);
        Child server({binary("vesparo"), "--cable=" + dir.file("test.cable"), control.option(), "/P1", "/D1541",
                      "/FTEST.D64"},
                     dir.path());
        ASSERT_TRUE(server.waitForOutput("Formatting track 1....")) << server.outputSoFar();
        while (withCommands == 1 && drive.running()) {
            for (const std::vector<std::string>& command :
                 {std::vector<std::string>{"cd", "/"}, {"images"}, {"status"}}) {
                const ProcessResult r = control.ctl(command);
                if (r.exitCode == 0 && !server.outputSoFar().empty() &&
                    server.outputSoFar().find("Formatting track 35") == std::string::npos)
                    ++commandsDuring;
            }
        }
        const ProcessResult driveEnd = drive.wait(30s);
        EXPECT_EQ(driveEnd.exitCode, 0) << driveEnd.err;
        EXPECT_NE(driveEnd.out.find("id 46 44"), std::string::npos) << driveEnd.out;
        const ProcessResult serverEnd = server.wait(10s);
        EXPECT_EQ(serverEnd.exitCode, 0);
        EXPECT_EQ(count(serverEnd.out, "Formatting track "), 70u);
        if (withCommands == 1) {
            // Every trace line of a job is whole: no request came in the middle of one.
            // (Counted at a line's start and at its end apart: two such lines in a row
            // share the line end between them.)
            const std::string folderLine = "Folder / (asked by the control socket)";
            const std::size_t folderLines = count(serverEnd.out, folderLine);
            EXPECT_GT(folderLines, 0u) << serverEnd.out;
            EXPECT_EQ(count(serverEnd.out, "\n" + folderLine), folderLines) << serverEnd.out;
            EXPECT_EQ(count(serverEnd.out, folderLine + "\n"), folderLines) << serverEnd.out;
        }
        images[withCommands] = readBytes(dir.file("TEST.D64"));
    }
    EXPECT_GT(commandsDuring, 2u) << "the commands came while the format ran";
    EXPECT_EQ(images[1], images[0]) << "the image is byte-identical to the one made without commands";
}

class ControlSocketFile : public ::testing::Test {
protected:
    // Each server serves an image of its own: the first one holds its image alone.
    std::unique_ptr<Child> startServer(const std::string& name) {
        return std::make_unique<Child>(std::vector<std::string>{binary("vesparo"), "--cable=" + dir.file(name + ".cable"),
                                                                control.option(), "/P1", "/D1541", "/F" + name + ".D64"},
                                       dir.path());
    }

    TempDir dir;
    ControlSocket control{dir};
};

TEST_F(ControlSocketFile, ASecondServerRefusesALiveSocketAndAStaleOneIsReplaced) {
    auto first = startServer("FIRST");
    ASSERT_TRUE(first->waitForOutput("Control socket " + control.path())) << first->outputSoFar();
    struct stat made {};
    ASSERT_EQ(::stat(control.path().c_str(), &made), 0);
    EXPECT_TRUE(S_ISSOCK(made.st_mode));
    EXPECT_EQ(made.st_mode & 0777, 0660u);

    auto second = startServer("SECOND");
    const ProcessResult refused = second->wait(10s);
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.out.find("another server listens on " + control.path()), std::string::npos) << refused.out;
    EXPECT_EQ(control.ctl({"status"}).exitCode, 0) << "the first server still answers";

    first->signal(SIGKILL);
    first->wait(5s);
    ASSERT_TRUE(std::filesystem::exists(control.path())) << "a killed server leaves its socket behind";
    EXPECT_EQ(control.ctl({"status"}).exitCode, 1);
    auto third = startServer("THIRD");
    ASSERT_TRUE(third->waitForOutput("Control socket " + control.path())) << third->outputSoFar();
    EXPECT_EQ(control.ctl({"status"}).exitCode, 0);

    writeText(dir.file("plain.sock"), "a file, not a socket");
    Child onAFile({binary("vesparo"), "--cable=" + dir.file("fourth.cable"), "--control=" + dir.file("plain.sock"),
                   "/P1", "/D1541", "/FFOURTH.D64"},
                  dir.path());
    const ProcessResult fileRefused = onAFile.wait(10s);
    EXPECT_EQ(fileRefused.exitCode, 1);
    EXPECT_NE(fileRefused.out.find("is there and is no socket: it is left alone"), std::string::npos);
    EXPECT_EQ(readText(dir.file("plain.sock")), "a file, not a socket");
}

TEST_F(ControlSocketFile, NoSwapListEntryNorListReachesOutsideTheRoot) {
    std::filesystem::create_directory(dir.file("root"));
    D64Image("OUTSIDE", "O1").save(dir.file("OUT.D64"));
    D64Image("INSIDE", "I1").save(dir.file("root/IN.D64"));
    writeText(dir.file("root/GAME.LST"), "../OUT.D64\nIN.D64\n");
    writeText(dir.file("root/NONE.LST"), "../OUT.D64\n");
    writeText(dir.file("ABOVE.LST"), "root/IN.D64\n");
    const auto serve = [&](const std::string& cable, const std::string& list, const std::string& controlOption) {
        return std::make_unique<Child>(std::vector<std::string>{binary("vesparo"), "--cable=" + dir.file(cable),
                                                                controlOption, "--root", dir.file("root"), "/P1",
                                                                "/D1541", "--swap", list},
                                       dir.path());
    };
    auto server = serve("a.cable", "game.lst", control.option());
    ASSERT_TRUE(server->waitForOutput("Control socket")) << server->outputSoFar();
    EXPECT_NE(server->outputSoFar().find(
                  "Swap list GAME.LST: entry 1 (../OUT.D64) skipped: it lies outside the served folder"),
              std::string::npos)
        << server->outputSoFar();
    const json status = control.ask({"status"});
    EXPECT_EQ(status["image"]["label"], "INSIDE");
    EXPECT_EQ(status["swap"]["position"], 2);

    const struct {
        const char* list;
        const char* says;
    } refused[] = {
        {"none.lst", "NONE.LST: the swap list names no image that can be served"},
        {"../ABOVE.LST", "../ABOVE.LST: the swap list lies outside the served folder"},
        {"MISSING.LST", "MISSING.LST: no such swap list"},
    };
    for (const auto& r : refused) {
        const ProcessResult end = serve("b.cable", r.list, "--control=off")->wait(10s);
        EXPECT_EQ(end.exitCode, 1) << r.list;
        EXPECT_NE(end.out.find(r.says), std::string::npos) << r.list << "\n" << end.out;
    }
}

// vesparo-ctl as user `uid` in a child process; its exit code and standard error.
ProcessResult ctlAsUser(uid_t uid, const std::string& socket) {
    int err[2];
    if (::pipe(err) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(err[1], 2);
        const int devNull = ::open("/dev/null", O_WRONLY);
        ::dup2(devNull, 1);
        if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(126);
        const std::string ctl = binary("vesparo-ctl");
        ::execl(ctl.c_str(), ctl.c_str(), "--socket", socket.c_str(), "status", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(err[1]);
    ProcessResult result;
    char buffer[512];
    for (ssize_t n; (n = ::read(err[0], buffer, sizeof buffer)) > 0;) result.err.append(buffer, static_cast<std::size_t>(n));
    ::close(err[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

TEST_F(ControlSocketFile, APeerOfAnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a peer as another user";
    constexpr uid_t nobody = 65534;
    // The peer must reach the socket and the program through the folders.
    for (std::filesystem::path p = dir.path(); p != p.root_path(); p = p.parent_path())
        std::filesystem::permissions(p, std::filesystem::perms::others_exec, std::filesystem::perm_options::add);
    auto server = startServer("TEST");
    ASSERT_TRUE(server->waitForOutput("Control socket " + control.path())) << server->outputSoFar();

    const ProcessResult byMode = ctlAsUser(nobody, control.path());
    EXPECT_EQ(byMode.exitCode, 1) << byMode.err;
    EXPECT_NE(byMode.err.find("permission denied"), std::string::npos) << byMode.err;
    // Even where the file's mode lets everyone connect, the server asks the kernel who it is.
    ASSERT_EQ(::chmod(control.path().c_str(), 0666), 0);
    const ProcessResult byUser = ctlAsUser(nobody, control.path());
    EXPECT_EQ(byUser.exitCode, 1) << byUser.err;
    EXPECT_EQ(byUser.err, "vesparo-ctl: refused: user 65534 is neither the server's user nor root nor in the socket's "
                          "group\n");
    EXPECT_EQ(control.ctl({"status"}).exitCode, 0) << "root is served";
}

// A peer that sends its request a byte now and then is dropped once its time as a whole
// is over, however often it sends, and the next peer is served.
TEST_F(ControlSocketFile, APeerTricklingItsRequestIsDroppedAndTheNextServed) {
    auto server = startServer("TEST");
    ASSERT_TRUE(server->waitForOutput("Control socket " + control.path())) << server->outputSoFar();
    const int peer = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(peer, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, control.path().c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::connect(peer, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    const timeval patience{0, 300'000};
    ::setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    std::string answer;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 30 && answer.find('\n') == std::string::npos; ++i) {
        ::send(peer, " ", 1, MSG_NOSIGNAL);
        char buffer[256];
        const ssize_t n = ::recv(peer, buffer, sizeof buffer, 0);
        if (n > 0) answer.append(buffer, static_cast<std::size_t>(n));
        if (n == 0) break;
    }
    const auto lasted = std::chrono::steady_clock::now() - start;
    ::close(peer);
    EXPECT_NE(answer.find("no request line in time"), std::string::npos) << answer;
    EXPECT_LT(lasted, 6s) << "a byte every 0.3 s kept the socket";
    EXPECT_EQ(control.ctl({"status"}).exitCode, 0) << "the next peer is served";
}

TEST(ControlWithoutServer, SaysSoAndExits1) {
    TempDir dir;
    const ProcessResult r = run({binary("vesparo-ctl"), "--socket", dir.file("none.sock"), "status"}, {}, {}, 10s);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "vesparo-ctl: no server listens on " + dir.file("none.sock") +
                         " (is vesparo running, with its control socket there?)\n");
}

}  // namespace
}  // namespace vesparo::test
