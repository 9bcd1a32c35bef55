#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <filesystem>
#include <initializer_list>
#include <thread>

#include "link/protocol.hpp"
#include "tests/e2e/server_session.hpp"

namespace vesparo::test {
namespace {

using namespace std::chrono_literals;

class Server : public ServerSession {};

std::size_t count(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
    return n;
}

// A cable file whose port table holds the given base addresses.
void writeCable(const std::string& path, std::array<std::uint16_t, 4> bases) {
    std::vector<std::uint8_t> bytes = newCableImage();
    for (int i = 0; i < 4; ++i) {
        bytes[cableField::lptBase + 2 * i] = static_cast<std::uint8_t>(bases[i]);
        bytes[cableField::lptBase + 2 * i + 1] = static_cast<std::uint8_t>(bases[i] >> 8);
    }
    writeBytes(path, bytes);
}

TEST_F(Server, StartUpFailuresPrintTheirMessageAndEndWithCode1) {
    struct Case {
        std::array<std::uint16_t, 4> ports;
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        {{0, 0, 0, 0}, {"/P1", "/D1541", "/FX.D64"}, "No LPT port detected !!!"},
        {{0x378, 0, 0, 0}, {"/P0", "/D1541", "/FX.D64"}, "No LPT port detected !!!"},
        {{0x378, 0, 0, 0}, {"/P4", "/D1541", "/FX.D64"}, "Wrong LPT port number !!!"},
        {{0x378, 0, 0, 0}, {"/Pone", "/D1541", "/FX.D64"}, "Wrong LPT port number !!!"},
        {{0x378, 0, 0, 0}, {"/D1541", "/FX.D64"}, "Wrong LPT port number !!!"},
        {{0x378, 0, 0, 0}, {"/P-1", "/D1541", "/FX.D64"}, "Wrong LPT port number !!!"},
        {{0x378, 0, 0, 0}, {"/P2", "/D1541", "/FX.D64"}, "No LPT port detected !!!"},
    };
    for (const Case& c : cases) {
        writeCable(cableFile(), c.ports);
        std::vector<std::string> argv = {binary("vesparo"), "--cable=" + cableFile()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const ProcessResult r = run(argv, {}, dir.path(), 10s);
        EXPECT_EQ(r.exitCode, 1) << c.args[0];
        EXPECT_NE(r.out.find("Floppy simulator for Commodores with IEC-bus"), std::string::npos);
        EXPECT_NE(r.out.find(std::string(c.message) + "\n"), std::string::npos) << c.args[0] << "\n" << r.out;
        const std::string hint = c.message[0] == 'N' ? "Run 'vesparo --probe'" : "Use /? for help\n";
        EXPECT_NE(r.out.find(std::string(c.message) + "\n" + hint), std::string::npos)
            << c.args[0] << ": the message comes with where to look next\n" << r.out;
        EXPECT_EQ(r.out.find("Virtual cable"), std::string::npos) << "no port report after a failure";
    }
    EXPECT_FALSE(std::filesystem::exists(image("X.D64"))) << "nothing is created when the start fails";
}

// The line of `text` that holds `needle`, or "" when none does.
std::string lineWith(const std::string& text, const std::string& needle) {
    const std::size_t at = text.find(needle);
    if (at == std::string::npos) return {};
    const std::size_t start = text.rfind('\n', at) + 1;  // npos + 1 is 0
    return text.substr(start, text.find('\n', at) - start);
}

TEST_F(Server, MessagesThatEndTheStartAlsoGoToStandardError) {
    writeBytes(image("SHORT.D64"), std::vector<std::uint8_t>(1000, 0));
    D64Image("HELD", "HD").save(image("HELD.D64"));
    const int held = ::open(image("HELD.D64").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0) << "the test holds HELD.D64 as another program would";
    struct Case {
        std::array<std::uint16_t, 4> ports;
        std::vector<std::string> args;
        std::vector<std::string> lines;  // a part of each line that must reach both streams
    };
    const Case cases[] = {
        {{0x378, 0, 0, 0}, {"/P1", "/D1541", "/FSHORT.D64"}, {"is 1,000 bytes, not the size of a 1541 image"}},
        {{0, 0, 0, 0}, {"/P1", "/D1541", "/FX.D64"}, {"No LPT port detected !!!", "Run 'vesparo --probe'"}},
        {{0x378, 0, 0, 0}, {"/P4", "/D1541", "/FX.D64"}, {"Wrong LPT port number !!!", "Use /? for help"}},
        {{0x378, 0, 0, 0}, {"/P1", "/D1541", "/FX.D64", "--root", dir.file("nowhere")}, {"cannot be entered"}},
        {{0x378, 0, 0, 0}, {"/P1", "/D1541", "/FHELD.D64"}, {"is in use by another program"}},
        {{0x378, 0, 0, 0}, {"/P1", "/D1541", "/F" + std::string(81, 'A')}, {"The image name is longer than"}},
    };
    for (const Case& c : cases) {
        writeCable(cableFile(), c.ports);
        std::vector<std::string> argv = {binary("vesparo"), "--cable=" + cableFile()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const ProcessResult r = run(argv, {}, dir.path(), 10s);
        EXPECT_EQ(r.exitCode, 1) << c.args.back();
        for (const std::string& part : c.lines) {
            const std::string line = lineWith(r.out, part);
            EXPECT_FALSE(line.empty()) << part << " on the console\n" << r.out;
            EXPECT_NE(r.err.find(line + "\n"), std::string::npos) << line << ": the same text on standard error\n"
                                                                  << r.err;
        }
    }
    ::close(held);
}

TEST_F(Server, AMessageThatEndsTheStartIsWrittenOnceWhereBothStreamsGoToOneFile) {
    writeCable(cableFile(), {0, 0, 0, 0});
    const std::string both = dir.file("both.txt");
    const ProcessResult r = run({"/bin/sh", "-c", "exec \"$0\" \"$@\" >\"" + both + "\" 2>&1", binary("vesparo"),
                                 "--cable=" + cableFile(), "/P1", "/D1541", "/FX.D64"},
                                {}, dir.path(), 10s);
    EXPECT_EQ(r.exitCode, 1);
    const std::string text = readText(both);
    const std::size_t first = text.find("No LPT port detected !!!");
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find("No LPT port detected !!!", first + 1), std::string::npos) << "written twice:\n" << text;
}

// A drive type the server does not serve, or no image, leaves the drive without a
// disk (empty sectors; a read error without an image); the start says so once.
TEST_F(Server, AnInactiveDriveIsNamedAtTheStart) {
    struct Case {
        std::vector<std::string> args;
        const char* line;
        bool readError;
    };
    const Case cases[] = {
        {{"/P1", "/D1571", "/FTEST.D64"}, "Drive type 1571 is not served (only 1541 is): the drive is served no disk",
         false},
        {{"/P1", "/D1541"}, "No image given (/F): the drive is served no disk", true},
        {{"/P1", "/D4040"},
         "Drive type 4040 is not served (only 1541 is) and no image given (/F): the drive is served no disk", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        connect(c.args);
        setTrack(18, 0);
        EXPECT_EQ(readSector(3, c.readError), std::vector<std::uint8_t>(256, 0)) << "nothing is served";
        const std::string out = server->outputSoFar();
        const std::size_t at = out.find(std::string(c.line) + "\n");
        EXPECT_NE(at, std::string::npos) << out;
        EXPECT_LT(at, out.find("Waiting for connection")) << "at the start";
        EXPECT_EQ(out.find(c.line, at + 1), std::string::npos) << "once";
        EXPECT_EQ(quit().exitCode, 0);
        EXPECT_FALSE(std::filesystem::exists(image())) << "no image is made for an inactive drive";
    }
}

TEST_F(Server, AVirtualCableIsNamedWhereAPortsAddressWouldBe) {
    connect();
    const std::string out = server->outputSoFar();
    EXPECT_NE(out.find("Virtual cable " + cableFile() + "\n\n\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("LPT 378"), std::string::npos) << out;
    EXPECT_EQ(quit().exitCode, 0);
}

TEST_F(Server, AnImageNameTooLongToKeepIsRefused) {
    writeCable(cableFile(), {0x378, 0, 0, 0});
    const std::string name = "/F" + std::string(79, 'A') + "/B.D64";
    const ProcessResult r = run({binary("vesparo"), "--cable=" + cableFile(), "/P1", "/D1541", name}, {}, dir.path(), 10s);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find("The image name is longer than 80 characters"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Waiting for connection"), std::string::npos);
}

TEST_F(Server, ACableFileThatIsNoCableIsRefused) {
    writeText(cableFile(), "not a cable");
    const ProcessResult r =
        run({binary("vesparo"), "--cable=" + cableFile(), "/P1", "/D1541", "/FX.D64"}, {}, dir.path(), 10s);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(cableFile()), std::string::npos) << r.err;
    EXPECT_EQ(readText(cableFile()), "not a cable") << "an existing file is never rewritten";
    EXPECT_FALSE(std::filesystem::exists(image("X.D64")));
}

TEST_F(Server, HelpAndVersionEndWithCode0) {
    const ProcessResult help = run({binary("vesparo"), "--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("--cable=FILE"), std::string::npos);
    EXPECT_NE(help.out.find("vesparo /P1 /D1541"), std::string::npos);
    EXPECT_EQ(run({binary("vesparo"), "--version"}).exitCode, 0);
    const ProcessResult bad = run({binary("vesparo"), "--frobnicate"});
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_NE(bad.err.find("--frobnicate"), std::string::npos);
}

TEST_F(Server, LowerCaseOptionsSelectPortKindAndImage) {
    writeCable(cableFile(), {0x278, 0x378, 0, 0});
    openDrive();
    startServer({"/p2", "/d1541", "/fgames.d64"});
    ASSERT_TRUE(server->waitForOutput("Waiting for connection....\n")) << server->outputSoFar();
    EXPECT_NE(server->outputSoFar().find("Virtual cable " + cableFile() + "\n\n\n"), std::string::npos)
        << server->outputSoFar();
    EXPECT_EQ(readBytes(image("GAMES.D64")).size(), 174848u) << "the image name is read in capitals";
    drive->connect();
    setTrack(18, 0);
    const auto header = readSector();
    EXPECT_EQ(header[2], 'A');
    EXPECT_EQ(quit().exitCode, 0);
}

TEST_F(Server, ConnectionWhenTheDriveShowsItsPatternFirst) {
    openDrive();
    drive->setLines(cableBusy | cableData);  // Cmd and Error pulled
    startServer();
    drive->connect();
    ASSERT_TRUE(server->waitForOutput("Connection with 1541 is OK!\n")) << server->outputSoFar();
    EXPECT_EQ(quit().exitCode, 0);
}

// A drive reset while the PC sends its test pattern: the connect pattern comes where
// the PC waits for the drive to take a byte, and the connection starts over.
TEST_F(Server, AResetDuringTheTestPatternsStartsTheConnectionOver) {
    startServer();
    const auto until = [&](auto ready) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!ready())
            if (std::chrono::steady_clock::now() > deadline) return false;
        return true;
    };
    drive->setLines(cableBusy | cableData);
    ASSERT_TRUE(until([&] { return drive->pcLines() == cableAllReleased && drive->readData() == connectAnswer; }));
    drive->setLines(cableAllReleased);
    ASSERT_TRUE(until([&] { return drive->readData() == 0xFF; }));
    for (const std::uint8_t line : {cableCmd, cableData, cableError, cableBusy}) {
        drive->pull(line);
        ASSERT_TRUE(until([&] { return !drive->pcLineHigh(line); }));
        drive->release(line);
        ASSERT_TRUE(until([&] { return drive->pcLineHigh(line); }));
    }
    for (int i = 0; i < 100; ++i) ASSERT_EQ(drive->receiveByte(), i);

    const std::array<std::uint8_t, 256> pattern = drive->connect();
    EXPECT_EQ(pattern[255], 255);
    ASSERT_TRUE(server->waitForOutput("Connection with 1541 is OK!\n")) << server->outputSoFar();
    EXPECT_EQ(read(18, 0)[2], 'A');
    const ProcessResult end = quit();
    EXPECT_EQ(end.exitCode, 0) << end.out << end.err;
    EXPECT_EQ(count(end.out, "Waiting for connection...."), 2u) << end.out;
    EXPECT_EQ(count(end.out, "Connection with 1541 is OK!"), 1u) << end.out;
}

TEST_F(Server, JobTraceLinesAndSectorTransfers) {
    connect();
    setTrack(18, 0);
    const auto header = readSector(3);
    EXPECT_EQ(header[0], 18);
    EXPECT_EQ(header[1], 1);
    EXPECT_EQ(std::string(header.begin() + 144, header.begin() + 151), "VESPARO");
    EXPECT_EQ(readSector(9), header) << "verify sends what send sends";

    drive->requestJob(2);
    drive->sendByte(77);
    drive->requestJob(5);
    drive->sendByte(4);  // two tracks inwards
    drive->requestJob(5);
    drive->sendByte(252);  // two tracks outwards
    drive->requestJob(5);
    drive->sendByte(1);  // a half step: no move
    drive->requestJob(7);
    for (std::uint8_t b : std::initializer_list<std::uint8_t>{'A', 'B', 18, 5, 9, 0x01, 0xAB, 0x0F, 0x10, 0xFF, 0x00}) drive->sendByte(b);
    drive->requestJob(8);
    const std::uint8_t id1 = drive->receiveByte();
    const std::uint8_t id2 = drive->receiveByte();
    EXPECT_EQ(id1, 'Z');
    EXPECT_EQ(id2, 'K');
    drive->requestJob(36);
    drive->requestJob(37);
    drive->requestJob(99);
    const std::string trace = traceUntil(" 99  ");
    EXPECT_EQ(trace,
              "  1  Setting track and sector 18 0\n"
              "  3  Sending sector....  done\n"
              "  9  Verifying sector....  done\n"
              "  2  Verification 77\n"
              "  5  Move head 2 tracks inwards\n"
              "  5  Move head 2 tracks outwards\n"
              "  5  Move head 0 tracks inwards\n"
              "  7  Read header: A B 18 5   JOBN: 9 01  AB  0F  10  FF  00  \n"
              "  8  Send ID: ZK\n"
              " 99  ");
    const ProcessResult r = quit();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.out.ends_with(" 99  240  ")) << r.out;
}

TEST_F(Server, ChecksumIsTheExclusiveOrOfTheSector) {
    std::vector<std::uint8_t> bytes(D64Image::imageSize, 0);
    bytes[D64Image::offset(1, 0)] = 1;
    bytes[D64Image::offset(1, 0) + 255] = 3;
    writeBytes(image(), bytes);
    connect();
    setTrack(1, 0);
    drive->requestJob(3);
    std::uint8_t sum = 0;
    for (int i = 0; i < 256; ++i) sum ^= drive->receiveByte();
    EXPECT_EQ(sum, 2);
    EXPECT_EQ(drive->receiveByte(), 2);
    setTrack(1, 1);
    drive->requestJob(3);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(drive->receiveByte(), 0);
    EXPECT_EQ(drive->receiveByte(), 0);
    EXPECT_EQ(quit().exitCode, 0);
}

TEST_F(Server, WriteFormatAndHeaderRemount) {
    connect();
    std::vector<std::uint8_t> data(256);
    for (int i = 0; i < 256; ++i) data[i] = static_cast<std::uint8_t>(255 - i);
    setTrack(20, 3);
    writeSector(data);
    setTrack(20, 3);
    EXPECT_EQ(readSector(), data);

    // A new header sector: the image is mounted again and its label shown.
    setTrack(18, 0);
    std::vector<std::uint8_t> header = readSector();
    const std::string label = "NEWDISK";
    std::copy(label.begin(), label.end(), header.begin() + 144);
    header[162] = 'Q';
    header[163] = 'R';
    writeSector(header);
    drive->requestJob(8);
    EXPECT_EQ(drive->receiveByte(), 'Q');
    EXPECT_EQ(drive->receiveByte(), 'R');

    drive->requestJob(6);  // track 21, ID "AB"
    for (std::uint8_t b : std::initializer_list<std::uint8_t>{21, 'A', 'B'}) drive->sendByte(b);
    drive->requestJob(8);
    EXPECT_EQ(drive->receiveByte(), 'A');
    EXPECT_EQ(drive->receiveByte(), 'B');
    const std::string trace = traceUntil("Send ID: AB\n");
    EXPECT_NE(trace.find("  4  Receiving sector....  done\n"), std::string::npos) << trace;
    EXPECT_NE(trace.find("  4  Receiving sector.... NEWDISK"), std::string::npos) << trace;
    EXPECT_NE(trace.find("QR 2A  done\n"), std::string::npos) << trace;
    EXPECT_NE(trace.find("  6  Formatting track 21....\n"), std::string::npos) << trace;
    EXPECT_EQ(quit().exitCode, 0);

    const auto bytes = readBytes(image());
    EXPECT_TRUE(std::equal(data.begin(), data.end(), bytes.begin() + static_cast<long>(D64Image::offset(20, 3))));
    for (int s = 0; s < 19; ++s)
        for (int i = 0; i < 256; ++i) ASSERT_EQ(bytes[D64Image::offset(21, s) + i], 1) << "21/" << s;
    EXPECT_EQ(bytes[D64Image::offset(22, 0)], 0) << "the next track is untouched";
    EXPECT_EQ(bytes[D64Image::offset(18, 0) + 162], 'Q') << "formatting writes no ID into the image";
}

TEST_F(Server, MovingTheHeadStopsAtTrackOne) {
    std::vector<std::uint8_t> bytes(D64Image::imageSize, 0);
    bytes[D64Image::offset(1, 0)] = 0x77;
    bytes[D64Image::offset(2, 0)] = 0x22;
    writeBytes(image(), bytes);
    connect();
    setTrack(2, 0);
    drive->requestJob(5);
    drive->sendByte(255);  // half a step: the head stays on track 2
    EXPECT_EQ(readSector()[0], 0x22);
    drive->requestJob(5);
    drive->sendByte(248);  // four tracks outwards from track 2
    EXPECT_EQ(readSector()[0], 0x77);
    const std::string trace = traceUntil("Move head 4 tracks outwards\n  3  Sending sector....  done\n");
    EXPECT_NE(trace.find("Move head 0 tracks outwards\n"), std::string::npos) << trace;
    EXPECT_EQ(quit().exitCode, 0);
}

TEST_F(Server, ReconnectionMountsAgainAndKeepsTrackAndSector) {
    connect();
    setTrack(18, 0);
    readSector();
    // Someone relabels the image while the drive is connected.
    auto bytes = readBytes(image());
    bytes[D64Image::offset(18, 0) + 162] = 'X';
    bytes[D64Image::offset(18, 0) + 163] = 'Y';
    writeBytes(image(), bytes);
    drive->connect();
    ASSERT_TRUE(server->waitForOutput("Connection with 1541 is OK!\n\n")) << server->outputSoFar();
    drive->requestJob(8);
    EXPECT_EQ(drive->receiveByte(), 'X');
    EXPECT_EQ(drive->receiveByte(), 'Y');
    const auto header = readSector();  // no job 1: still track 18, sector 0
    EXPECT_EQ(header[162], 'X');
    EXPECT_EQ(quit().exitCode, 0);
}

TEST_F(Server, KeyWhileWaitingForConnectionEndsWithCode1) {
    startServer();
    ASSERT_TRUE(server->waitForOutput("Waiting for connection....\n"));
    server->send("x");
    const ProcessResult r = server->wait(5s);
    EXPECT_EQ(r.exitCode, 1);
}

TEST_F(Server, KeyBetweenJobsEndsWithCode0AndConsumesTheKeys) {
    // The test keeps the pipe's read end too, to see what the server left unread.
    int keys[2];
    ASSERT_EQ(::pipe(keys), 0);
    if (!drive) openDrive();
    server = std::make_unique<Child>(
        std::vector<std::string>{binary("vesparo"), "--cable=" + cableFile(), "/P1", "/D1541", "/FTEST.D64"},
        dir.path(), keys[0]);
    drive->connect();
    setTrack(18, 0);
    ASSERT_TRUE(server->waitForOutput("Setting track and sector 18 0\n"));
    ASSERT_EQ(::write(keys[1], "abc", 3), 3);
    const ProcessResult r = server->wait(5s);
    EXPECT_EQ(r.exitCode, 0);
    ::fcntl(keys[0], F_SETFL, O_NONBLOCK);
    char left = 0;
    EXPECT_EQ(::read(keys[0], &left, 1), -1) << "a key was left: " << left;
    ::close(keys[0]);
    ::close(keys[1]);
}

TEST_F(Server, EndOfPipedInputIsNoKey) {
    connect();
    server->closeInput();
    std::this_thread::sleep_for(100ms);
    setTrack(18, 1);
    readSector();
    EXPECT_EQ(quit().exitCode, 0);
}

TEST_F(Server, CtrlCDuringATransferEndsWith255) {
    connect();
    setTrack(18, 0);
    drive->requestJob(3);
    drive->receiveByte();  // the server now waits for the drive to take the next byte
    server->signal(SIGINT);
    const ProcessResult r = server->wait(5s);
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_TRUE(r.out.ends_with("^C\n")) << r.out;
}

TEST_F(Server, CtrlCDuringTheLineWalkEndsWith255) {
    startServer();
    ASSERT_TRUE(server->waitForOutput("Waiting for connection....\n"));
    drive->setLines(cableBusy | cableData);  // the connect pattern, then nothing more
    std::this_thread::sleep_for(100ms);
    const auto sent = std::chrono::steady_clock::now();
    server->signal(SIGTERM);
    const ProcessResult r = server->wait(5s);
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_LT(std::chrono::steady_clock::now() - sent, 500ms);
    EXPECT_TRUE(r.out.ends_with("^C\n")) << r.out;
}

TEST_F(Server, WithoutAnImageTheServerKeepsServing) {
    D64Image("LISTED", "LI").save(image("LISTED.D64"));
    connect({"/P1", "/D1541"});
    setTrack(18, 0);
    EXPECT_EQ(readSector(3, true), std::vector<std::uint8_t>(256, 0)) << "no image: an empty sector, a read error";
    // The directory of images borrows temporary handles; the server's own stay its own.
    drive->requestJob(11);
    setTrack(18, 0);
    EXPECT_EQ(readSector(3, true), std::vector<std::uint8_t>(256, 0))
        << "the header is the served disk's, here none: a read error";
    setTrack(18, 1);
    EXPECT_EQ(readSector()[2], 0x82);
    const std::string trace = traceUntil("Setting track and sector 18 1\n  3  Sending sector....  done\n");
    EXPECT_NE(trace.find("*RS 18 0 91392: "), std::string::npos) << trace;
    EXPECT_EQ(quit().exitCode, 0);
}

TEST_F(Server, AnotherDriveTypeServesNoImages) {
    connect({"/P1", "/D1571", "/FTEST.D64"});
    EXPECT_FALSE(std::filesystem::exists(image())) << "no blank image for an inactive drive";
    drive->requestJob(11);
    setTrack(18, 0);
    EXPECT_EQ(readSector(), std::vector<std::uint8_t>(256, 0));
    const std::string trace = traceUntil("Setting track and sector 18 0\n  3  Sending sector....  done\n");
    EXPECT_EQ(trace.find("left out"), std::string::npos) << trace;
    EXPECT_EQ(quit().exitCode, 0);
}

TEST_F(Server, ReadOnlyImageIsServedAndWritesAreRefused) {
    std::vector<std::uint8_t> bytes(D64Image::imageSize, 0x11);
    writeBytes(image(), bytes);
    ASSERT_EQ(::chmod(image().c_str(), 0444), 0);
    connect();
    setTrack(1, 0);
    EXPECT_EQ(readSector(), std::vector<std::uint8_t>(256, 0x11));
    writeSector(std::vector<std::uint8_t>(256, 0x22));
    setTrack(1, 1);
    EXPECT_EQ(readSector(), std::vector<std::uint8_t>(256, 0x11)) << "the link stays in step";
    const std::string trace = traceUntil("Setting track and sector 1 1\n  3  Sending sector....  done\n");
    EXPECT_NE(trace.find("*WS 1 0 0: "), std::string::npos) << trace;
    EXPECT_EQ(quit().exitCode, 0);
    EXPECT_EQ(readBytes(image()), bytes);
}

}  // namespace
}  // namespace vesparo::test
