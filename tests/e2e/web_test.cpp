// The web page's HTTP side against the real server, with the test as its client and as
// the drive: who may change what, what stays inside the root, what an upload may be.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <thread>
#include <httplib.h>
#include <regex>

#include "tests/e2e/server_session.hpp"

namespace vesparo::test {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t largestImage = 16711680;  // a 255-track image

std::string bytesOf(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

class WebPage : public ServerSession {
protected:
    // The server with its page on a free loopback port; the page's token read from it.
    void startWithPage(std::vector<std::string> args = {"/P1", "/D1541", "/FTEST.D64"}) {
        args.insert(args.end(), {"--control=off", "--web", "0"});
        startServer(args);
        ASSERT_TRUE(server->waitForOutput("/\n")) << server->outputSoFar();
        std::smatch found;
        const std::string out = server->outputSoFar();
        ASSERT_TRUE(std::regex_search(out, found, std::regex("Web page http://127\\.0\\.0\\.1:([0-9]+)/"))) << out;
        port = std::stoi(found[1]);
        client = std::make_unique<httplib::Client>("127.0.0.1", port);
        client->set_read_timeout(15, 0);
        const auto page = client->Get("/");
        ASSERT_TRUE(page && page->status == 200);
        ASSERT_TRUE(std::regex_search(page->body, found, std::regex("name=\"vesparo-token\" content=\"([0-9a-f]{32})\"")));
        token = found[1];
    }

    // The drive connects to the server already running.
    void connectDrive() {
        const std::array<std::uint8_t, 256> pattern = drive->connect();
        for (int i = 0; i < 256; ++i) ASSERT_EQ(pattern[i], i);
        ASSERT_TRUE(server->waitForOutput("Connection with 1541 is OK!\n")) << server->outputSoFar();
    }

    httplib::Headers withToken() const { return {{"X-Vesparo-Token", token}}; }

    httplib::Result upload(const std::string& folder, const std::string& name, const std::string& bytes,
                           bool overwrite = false) {
        return client->Post(("/api/upload?folder=" + folder + "&name=" + name + (overwrite ? "&overwrite=1" : "")).c_str(),
                            withToken(), bytes, "application/octet-stream");
    }

    httplib::Result command(const std::string& name, const std::string& argument) {
        return client->Post("/api/command", withToken(),
                            R"({"command":")" + name + R"(","argument":")" + argument + R"("})", "application/json");
    }

    // A killed server's hold on the cable goes a moment after its end is reported.
    void waitForTheCableToBeFree() {
        const int fd = ::open(cableFile().c_str(), O_RDWR | O_CLOEXEC);
        for (int i = 0; i < 500; ++i) {
            struct flock held {};
            held.l_type = F_WRLCK;
            held.l_whence = SEEK_SET;
            held.l_start = static_cast<off_t>(cableField::pcPid);
            held.l_len = 4;
            if (::fcntl(fd, F_OFD_GETLK, &held) == 0 && held.l_type == F_UNLCK) break;
            std::this_thread::sleep_for(10ms);
        }
        ::close(fd);
    }

    // The files of a folder whose names begin with a dot: what an upload left behind.
    std::vector<std::string> hiddenFiles(const std::string& folder) const {
        std::vector<std::string> hidden;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            if (entry.path().filename().string().front() == '.') hidden.push_back(entry.path().filename());
        return hidden;
    }

    int port = 0;
    std::string token;
    std::unique_ptr<httplib::Client> client;
};

TEST_F(WebPage, ChangesComeOnlyFromThePageOfThisStartAtThisAddress) {
    std::filesystem::create_directory(dir.file("GAMES"));
    startWithPage();
    const std::string own = "127.0.0.1:" + std::to_string(port);
    const std::string body = R"({"command":"cd","argument":"GAMES"})";
    const struct {
        const char* what;
        httplib::Headers headers;
        int status;
    } cases[] = {
        {"no token", {}, 403},
        {"a token of another start", {{"X-Vesparo-Token", std::string(32, '0')}}, 403},
        {"a foreign origin", {{"X-Vesparo-Token", token}, {"Origin", "http://evil.example"}}, 403},
        {"a foreign host", {{"X-Vesparo-Token", token}, {"Host", "evil.example:" + std::to_string(port)}}, 403},
        {"the own host at another port", {{"X-Vesparo-Token", token}, {"Host", "127.0.0.1:1"}}, 403},
        {"the page", {{"X-Vesparo-Token", token}, {"Origin", "http://" + own}}, 200},
    };
    for (const auto& c : cases) {
        const auto answer = client->Post("/api/command", c.headers, body, "application/json");
        ASSERT_TRUE(answer) << c.what;
        EXPECT_EQ(answer->status, c.status) << c.what << ": " << answer->body;
    }
    // Reading is refused to a foreign host too: a name that only leads here (DNS
    // rebinding) gets nothing.
    const auto rebound = client->Get("/api/state", {{"Host", "evil.example:" + std::to_string(port)}});
    ASSERT_TRUE(rebound);
    EXPECT_EQ(rebound->status, 403);
    // Only the page's own request went through, once.
    const std::string out = server->outputSoFar();
    EXPECT_NE(out.find("Folder GAMES (asked by the web page)"), std::string::npos) << out;
    EXPECT_EQ(out.find("Folder GAMES"), out.rfind("Folder GAMES")) << out;
}

TEST_F(WebPage, NothingOutsideTheRootIsReadOrWritten) {
    TempDir outside;
    D64Image("OUTSIDE").save(outside.file("SECRET.D64"));
    std::filesystem::create_directory(dir.file("root"));
    D64Image("INSIDE").save(dir.file("root/IN.D64"));
    D64Image("OTHER").save(dir.file("root/OTHER.D64"));
    std::filesystem::create_symlink(outside.file("SECRET.D64"), dir.file("root/LINK.D64"));
    std::filesystem::create_directory_symlink(outside.path(), dir.file("root/AWAY"));
    startWithPage({"/P1", "/D1541", "/FIN.D64", "--root", dir.file("root")});

    for (const std::string& path : std::vector<std::string>{"../root/IN.D64", "LINK.D64", "AWAY/SECRET.D64",
                                                             outside.file("SECRET.D64"), "NOSUCH.D64", "../test.cable"}) {
        const auto answer = client->Get(("/api/download?path=" + path).c_str());
        ASSERT_TRUE(answer) << path;
        EXPECT_EQ(answer->status, 404) << path;
    }
    const std::string image = bytesOf(D64Image("NEW").bytes);
    for (const std::string& folder : std::vector<std::string>{"..", "AWAY", outside.path()}) {
        const auto answer = upload(folder, "NEW.D64", image);
        ASSERT_TRUE(answer) << folder;
        EXPECT_EQ(answer->status, 404) << folder;
    }
    EXPECT_EQ(std::filesystem::directory_iterator(outside.path())->path().filename(), "SECRET.D64");
    EXPECT_FALSE(std::filesystem::exists(dir.file("NEW.D64")));

    // Inside, an image (the served one, and another) comes as it is on the disk; a part
    // of it as asked, but not many parts, which would send it many times over.
    for (const std::string name : {"IN.D64", "OTHER.D64"}) {
        SCOPED_TRACE(name);
        const std::string disk = bytesOf(readBytes(dir.file("root/" + name)));
        const std::string path = "/api/download?path=" + name;
        const auto whole = client->Get(path.c_str());
        ASSERT_TRUE(whole);
        EXPECT_EQ(whole->status, 200);
        EXPECT_TRUE(whole->body == disk);
        const auto part = client->Get(path.c_str(), {{"Range", "bytes=256-511"}});
        ASSERT_TRUE(part);
        EXPECT_EQ(part->status, 206);
        EXPECT_TRUE(part->body == disk.substr(256, 256));
        const auto parts = client->Get(path.c_str(), {{"Range", "bytes=0-,0-,0-"}});
        ASSERT_TRUE(parts);
        EXPECT_EQ(parts->status, 416);
    }
}

TEST_F(WebPage, AFolderSwappedForALinkNeverLeadsAnUploadOrDownloadOutOfTheRoot) {
    const std::string root = dir.file("root"), outside = dir.file("outside");
    std::filesystem::create_directories(root + "/GAMES");
    std::filesystem::create_directories(outside);
    D64Image("TEST").save(root + "/TEST.D64");
    D64Image("INSIDE").save(root + "/GAMES/X.D64");
    const D64Image outsideDisk("OUTSIDE");
    outsideDisk.save(outside + "/X.D64");
    std::filesystem::create_directory_symlink(outside, root + "/SPARE");
    startWithPage({"/P1", "/D1541", "/FTEST.D64", "--root", root});

    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        const std::string a = root + "/GAMES", b = root + "/SPARE";
        while (!stop) ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
    });
    // The swapper wins many races on a busy machine: tried until enough got through.
    const std::string disk = bytesOf(D64Image("UPLOADED").bytes);
    int uploaded = 0, downloaded = 0, readOutside = 0;
    for (int i = 0; i < 2000 && (uploaded < 50 || downloaded < 50); ++i) {
        server->outputSoFar();  // the trace of every upload would fill its pipe
        const auto up = upload("GAMES", "NEW" + std::to_string(i) + ".D64", disk);
        if (up && up->status == 200) ++uploaded;
        const auto down = client->Get("/api/download?path=GAMES/X.D64");
        if (down && down->status == 200) {
            ++downloaded;
            if (down->body == bytesOf(outsideDisk.bytes)) ++readOutside;
        }
    }
    stop = true;
    swapper.join();
    EXPECT_GT(uploaded, 0);
    EXPECT_GT(downloaded, 0);
    EXPECT_EQ(readOutside, 0);
    std::vector<std::string> outsideNames;
    for (const auto& entry : std::filesystem::directory_iterator(outside)) outsideNames.push_back(entry.path().filename());
    EXPECT_EQ(outsideNames, std::vector<std::string>{"X.D64"}) << "nothing written outside";
    EXPECT_EQ(readBytes(outside + "/X.D64"), outsideDisk.bytes);
}

// The drive writes the first and the last sector in turn, each round's number, while
// the image is downloaded from a slow disk: a download is the image as it stood
// between two writes, so the last sector never holds a later round than the first.
TEST_F(WebPage, ADownloadIsTheImageAsItStoodBetweenTwoWrites) {
    D64Image().save(image());
    preloadFileFaults(image(), {"VESPARO_TEST_SLOW_READS=4096"});
    startWithPage();
    connectDrive();
    const std::size_t first = D64Image::offset(1, 0), last = D64Image::offset(35, 16);
    const auto roundAt = [](const std::string& body, std::size_t at) {
        return static_cast<unsigned char>(body[at]) | static_cast<unsigned char>(body[at + 1]) << 8;
    };
    std::atomic<int> downloads{0};
    int torn = 0, midway = 0;
    std::thread downloader([&] {
        httplib::Client own("127.0.0.1", port);
        own.set_read_timeout(15, 0);
        for (int i = 0; i < 10; ++i) {
            const auto answer = own.Get("/api/download?path=TEST.D64");
            if (answer && answer->status == 200 && answer->body.size() == D64Image::imageSize) {
                const int early = roundAt(answer->body, first), late = roundAt(answer->body, last);
                if (late > early) ++torn;
                if (early > 0) ++midway;
            }
            ++downloads;
        }
    });
    for (int round = 1; downloads < 10; ++round) {
        server->outputSoFar();  // the trace of thousands of jobs would fill its pipe
        std::vector<std::uint8_t> bytes(256, 0);
        bytes[0] = static_cast<std::uint8_t>(round);
        bytes[1] = static_cast<std::uint8_t>(round >> 8);
        setTrack(1, 0);
        writeSector(bytes);
        setTrack(35, 16);
        writeSector(bytes);
    }
    downloader.join();
    EXPECT_GT(midway, 0) << "no download came while the drive wrote";
    EXPECT_EQ(torn, 0) << "of " << midway << " downloads while the drive wrote";
    EXPECT_EQ(quit().exitCode, 0);
}

// A server killed half way through an upload: where the file system makes files
// without a name, nothing is left in the folder; where it makes none, the hidden file
// left is removed by the next upload into the folder once no process holds it.
TEST_F(WebPage, AnUploadCutByTheServersEndLeavesNothingBehind) {
    for (const bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "files without a name" : "hidden files");
        D64Image().save(image());
        if (unnamed) serverEnvironment.clear();
        else preloadFileFaults(image(), {"VESPARO_TEST_NO_UNNAMED_FILES=1"});
        startWithPage();
        const int peer = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(peer, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        const std::string head = "POST /api/upload?folder=&name=HALF.D64 HTTP/1.1\r\nHost: 127.0.0.1:" +
                                 std::to_string(port) + "\r\nX-Vesparo-Token: " + token +
                                 "\r\nContent-Type: application/octet-stream\r\nContent-Length: 174848\r\n\r\n" +
                                 std::string(4096, 'x');
        ASSERT_EQ(::send(peer, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
        // The server holds the new file open in the folder once the body has begun.
        const std::string folder = std::filesystem::canonical(dir.path()).string() + "/";
        bool writing = false;
        for (int i = 0; i < 500 && !writing; ++i) {
            std::this_thread::sleep_for(10ms);
            for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(server->pid()) + "/fd")) {
                std::error_code error;
                const std::string target = std::filesystem::read_symlink(fd.path(), error).string();
                // A file without a name shows as deleted; one with a name shows its hidden name.
                if (target.rfind(folder, 0) == 0 && (target.find(" (deleted)") != std::string::npos ||
                                                     target.find(".vesparo-incoming-") != std::string::npos))
                    writing = true;
            }
        }
        ASSERT_TRUE(writing) << "the upload's file never opened";
        server->signal(SIGKILL);
        EXPECT_EQ(server->wait(10s).exitCode, 128 + SIGKILL);
        ::close(peer);
        waitForTheCableToBeFree();
        EXPECT_FALSE(std::filesystem::exists(dir.file("HALF.D64")));
        const std::vector<std::string> left = hiddenFiles(dir.path());
        EXPECT_EQ(left.size(), unnamed ? 0u : 1u);
        // What is left looks a minute old: no program is about to lock it.
        const timespec old[2] = {{std::time(nullptr) - 120, 0}, {std::time(nullptr) - 120, 0}};
        for (const std::string& name : left) ASSERT_EQ(::utimensat(AT_FDCWD, dir.file(name).c_str(), old, 0), 0);

        startWithPage();
        const auto next = upload("", "NEXT.D64", bytesOf(D64Image("NEXT").bytes));
        ASSERT_TRUE(next);
        EXPECT_EQ(next->status, 200) << next->body;
        EXPECT_TRUE(hiddenFiles(dir.path()).empty());
        server->signal(SIGKILL);
        server->wait(10s);
        waitForTheCableToBeFree();
        std::filesystem::remove(dir.file("NEXT.D64"));
    }
}

TEST_F(WebPage, UploadsAreImagesOfTheirKindAndReplaceNothingUnasked) {
    D64Image("SERVED").save(image());
    D64Image("OLD").save(dir.file("OLD.D64"));
    std::filesystem::create_directory(dir.file("GAMES"));
    startWithPage();
    const std::string disk = bytesOf(D64Image("UPLOADED", "UP").bytes);
    const struct {
        const char* what;
        std::string folder, name, bytes;
        bool overwrite;
        int status;
        const char* said;
    } refused[] = {
        {"one byte more than the largest image", "", "BIG.D64", std::string(largestImage + 1, '\0'), false, 413,
         "larger than any image"},
        {"a size no 1541 image has", "", "ODD.D64", disk.substr(1), false, 409, "no 1541 image: 174847 bytes"},
        {"a 1581's size under a 1541's name", "", "WIDE.D64", std::string(819200, '\0'), false, 409, "no 1541 image"},
        {"no image's name", "", "NOTES.TXT", disk, false, 409, "no image's extension"},
        {"over the served image", "", "TEST.D64", disk, true, 409, "is the served image"},
        {"over an image unasked", "", "OLD.D64", disk, false, 409, "exists"},
        {"a name with a slash", "", "GAMES%2FX.D64", disk, false, 400, "no '/'"},
        {"a hidden name", "", ".X.D64", disk, false, 400, "does not start with '.'"},
        {"a control character", "", "A%07.D64", disk, false, 400, "control character"},
        {"the listing's own name", "", "dirimage.d64", disk, true, 409, "is the directory of images"},
    };
    for (const auto& c : refused) {
        const auto answer = upload(c.folder, c.name, c.bytes, c.overwrite);
        ASSERT_TRUE(answer) << c.what;
        EXPECT_EQ(answer->status, c.status) << c.what << ": " << answer->body;
        EXPECT_NE(answer->body.find(c.said), std::string::npos) << c.what << ": " << answer->body;
    }
    EXPECT_EQ(readBytes(image()), D64Image("SERVED").bytes);
    EXPECT_EQ(readBytes(dir.file("OLD.D64")), D64Image("OLD").bytes);
    EXPECT_TRUE(hiddenFiles(dir.path()).empty());
    for (const char* name : {"BIG.D64", "ODD.D64", "WIDE.D64", "NOTES.TXT"}) EXPECT_FALSE(std::filesystem::exists(dir.file(name)));

    // An image another program holds is not replaced either.
    const int held = ::open(dir.file("OLD.D64").c_str(), O_RDONLY);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    const auto whileHeld = upload("", "OLD.D64", disk, true);
    ::close(held);
    ASSERT_TRUE(whileHeld);
    EXPECT_EQ(whileHeld->status, 409);
    EXPECT_NE(whileHeld->body.find("in use by another program"), std::string::npos) << whileHeld->body;
    EXPECT_EQ(readBytes(dir.file("OLD.D64")), D64Image("OLD").bytes);

    // Asked for, the old image is replaced; a new one lands in its folder.
    const auto replaced = upload("", "OLD.D64", disk, true);
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->status, 200) << replaced->body;
    EXPECT_EQ(bytesOf(readBytes(dir.file("OLD.D64"))), disk);
    const auto added = upload("GAMES", "NEW.D64", disk);
    ASSERT_TRUE(added);
    EXPECT_EQ(added->status, 200) << added->body;
    EXPECT_EQ(bytesOf(readBytes(dir.file("GAMES/NEW.D64"))), disk);
    const auto slashed = upload("GAMES/", "SLASH.D64", disk);  // a folder named with its slash
    ASSERT_TRUE(slashed);
    EXPECT_EQ(slashed->status, 200) << slashed->body;
    EXPECT_EQ(bytesOf(readBytes(dir.file("GAMES/SLASH.D64"))), disk);
    EXPECT_TRUE(hiddenFiles(dir.file("GAMES")).empty());

    // The drive can be given it: its header sector is the uploaded one's.
    connectDrive();
    const auto entered = command("cd", "GAMES");
    ASSERT_TRUE(entered);
    EXPECT_EQ(entered->status, 200) << entered->body;
    const auto mounted = command("mount", "NEW.D64");
    ASSERT_TRUE(mounted);
    EXPECT_EQ(mounted->status, 200) << mounted->body;
    const std::vector<std::uint8_t> header = read(18, 0);
    EXPECT_EQ(std::string(header.begin() + 0x90, header.begin() + 0x98), "UPLOADED");
    EXPECT_EQ(quit().exitCode, 0);
}

TEST_F(WebPage, BlankImagesAreMadeInTheFolderWithTheirLabelAndId) {
    startWithPage();
    const auto made = client->Post("/api/create", withToken(),
                                   R"({"folder":"","name":"blank","label":"fresh disk","id":"fd"})", "application/json");
    ASSERT_TRUE(made);
    EXPECT_EQ(made->status, 200) << made->body;
    const std::vector<std::uint8_t> bytes = readBytes(dir.file("blank.D64"));
    ASSERT_EQ(bytes.size(), D64Image::imageSize);
    const std::size_t header = D64Image::offset(18, 0);
    EXPECT_EQ(std::string(bytes.begin() + header + 0x90, bytes.begin() + header + 0xA7), "FRESH DISK\xA0\xA0\xA0\xA0\xA0\xA0\xA0\xA0" "FD\xA0" "2A");
    const auto again = client->Post("/api/create", withToken(), R"({"folder":"","name":"blank.D64","label":"other"})",
                                    "application/json");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 409) << again->body;
    EXPECT_EQ(readBytes(dir.file("blank.D64")), bytes);
}

TEST_F(WebPage, TheTraceFollowsTheJobsAsEvents) {
    startWithPage();
    std::string events;
    std::atomic<bool> enough{false};
    std::thread follower([&] {
        httplib::Client stream("127.0.0.1", port);
        stream.set_read_timeout(20, 0);
        stream.Get("/api/events", [&](const char* data, std::size_t length) {
            events.append(data, length);
            return !(enough = events.find("Sending sector") != std::string::npos);
        });
    });
    connectDrive();
    for (int s = 0; s < 3; ++s) read(17, s);
    follower.join();
    EXPECT_NE(events.find("data: Waiting for connection"), std::string::npos) << events;
    EXPECT_NE(events.find("event: state"), std::string::npos) << events;
    EXPECT_NE(events.find("Sending sector"), std::string::npos) << events;
    EXPECT_EQ(quit().exitCode, 0);
}

TEST_F(WebPage, TheSwapListIsSteppedFromThePageAndAStalledClientHoldsOnlyItsConnection) {
    D64Image("DISK ONE").save(dir.file("ONE.D64"));
    D64Image("DISK TWO").save(dir.file("TWO.D64"));
    writeText(dir.file("SET.LST"), "ONE.D64\nTWO.D64\n");
    startWithPage({"/P1", "/D1541", "--swap", "SET.LST"});
    // A client that connects and never finishes its request.
    const int stalled = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(stalled, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::string_view unfinished = "GET /api/state HTTP/1.1\r\nHo";
    ASSERT_EQ(::send(stalled, unfinished.data(), unfinished.size(), 0), static_cast<ssize_t>(unfinished.size()));

    connectDrive();
    const auto labelServed = [&] {
        const auto state = client->Get("/api/state");
        EXPECT_TRUE(state && state->status == 200);
        const std::size_t at = state ? state->body.find("\"label\":\"") : std::string::npos;
        return at == std::string::npos ? std::string() : state->body.substr(at + 9, 8);
    };
    EXPECT_EQ(labelServed(), "DISK ONE");
    const struct {
        const char* step;
        const char* label;
    } steps[] = {{"next", "DISK TWO"}, {"next", "DISK ONE"}, {"prev", "DISK TWO"}};
    for (const auto& step : steps) {
        const auto started = std::chrono::steady_clock::now();
        const auto answer = command(step.step, "");
        ASSERT_TRUE(answer) << step.step;
        EXPECT_EQ(answer->status, 200) << answer->body;
        EXPECT_LT(std::chrono::steady_clock::now() - started, 2s) << "the stalled client held the page up";
        EXPECT_EQ(labelServed(), step.label) << step.step;
        const std::vector<std::uint8_t> header = read(18, 0);
        EXPECT_EQ(std::string(header.begin() + 0x90, header.begin() + 0x98), step.label) << step.step;
    }
    ::close(stalled);
    EXPECT_EQ(quit().exitCode, 0);
}

// A server that ends at once (a key already waiting) ends with its page, each time.
TEST(WebPageStart, AServerThatEndsAtOnceEndsWithItsPage) {
    TempDir dir;
    for (int i = 0; i < 10; ++i) {
        const ProcessResult ended = run({"/usr/bin/taskset", "-c", "0", binary("vesparo"), "--cable=" + dir.file("c.cable"),
                                         "/P1", "/D1541", "/FA.D64", "--control=off", "--web", "127.0.0.1:0"},
                                        "x", dir.path(), 10s);
        ASSERT_EQ(ended.exitCode, 1) << "run " << i << ": " << ended.out << ended.err;
    }
}

TEST(WebPageStart, AnAddressOtherMachinesReachNeedsAKey) {
    TempDir dir;
    const ProcessResult open = run({binary("vesparo"), "--cable=" + dir.file("c.cable"), "/P1", "/D1541", "/FA.D64",
                                    "--control=off", "--web", "0.0.0.0:0"},
                                   {}, dir.path(), 10s);
    EXPECT_EQ(open.exitCode, 2);
    EXPECT_NE(open.err.find("needs --web-token FILE"), std::string::npos) << open.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("A.D64")));

    // With a key, a browser gives it once and keeps it in a cookie.
    writeText(dir.file("key"), "s3cret-key-of-this-board\n");
    Child server({binary("vesparo"), "--cable=" + dir.file("c.cable"), "/P1", "/D1541", "/FA.D64", "--control=off",
                  "--web", "0.0.0.0:0", "--web-token", "key"},
                 dir.path());
    ASSERT_TRUE(server.waitForOutput("asked once")) << server.outputSoFar();
    std::smatch found;
    const std::string out = server.outputSoFar();
    ASSERT_TRUE(std::regex_search(out, found, std::regex("Web page http://[^:/]+:([0-9]+)/ \\(on every address of this machine\\)")));
    httplib::Client client("127.0.0.1", std::stoi(found[1]));
    const auto withoutKey = client.Get("/api/state");
    ASSERT_TRUE(withoutKey);
    EXPECT_EQ(withoutKey->status, 403);
    const auto wrongKey = client.Post("/login", "key=guess", "application/x-www-form-urlencoded");
    ASSERT_TRUE(wrongKey);
    EXPECT_EQ(wrongKey->status, 403);
    const auto login = client.Post("/login", "key=s3cret-key-of-this-board", "application/x-www-form-urlencoded");
    ASSERT_TRUE(login);
    EXPECT_EQ(login->status, 303);
    const std::string cookie = login->get_header_value("Set-Cookie");
    EXPECT_NE(cookie.find("HttpOnly"), std::string::npos) << cookie;
    EXPECT_EQ(cookie.find("s3cret-key-of-this-board"), std::string::npos) << "the key itself is never kept in the browser";
    const auto madeUp = client.Get("/api/state", {{"Cookie", "vesparo_session=s3cret-key-of-this-board"}});
    ASSERT_TRUE(madeUp);
    EXPECT_EQ(madeUp->status, 403);
    const auto withKey = client.Get("/api/state", {{"Cookie", cookie.substr(0, cookie.find(';'))}});
    ASSERT_TRUE(withKey);
    EXPECT_EQ(withKey->status, 200);
    EXPECT_NE(withKey->body.find("\"label\":\"VESPARO\""), std::string::npos) << withKey->body;

    // An address the machine gains while the server runs names it too (a network that
    // comes up after the start). Adding one takes root.
    const std::string gained = "127.0.0.77";
    const httplib::Headers byGained = {{"Cookie", cookie.substr(0, cookie.find(';'))},
                                       {"Host", gained + ":" + found[1].str()}};
    const auto before = client.Get("/api/state", byGained);
    ASSERT_TRUE(before);
    EXPECT_EQ(before->status, 403) << "not yet an address of this machine";
    if (::geteuid() == 0 && run({"/usr/sbin/ip", "addr", "add", gained + "/32", "dev", "lo"}).exitCode == 0) {
        std::this_thread::sleep_for(1100ms);  // the names are read again at most once a second
        const auto after = client.Get("/api/state", byGained);
        run({"/usr/sbin/ip", "addr", "del", gained + "/32", "dev", "lo"});
        ASSERT_TRUE(after);
        EXPECT_EQ(after->status, 200) << after->body;
    } else {
        std::cout << "[ SKIPPED  ] an address gained while running: adding one to lo needs root and ip\n";
    }
    server.signal(SIGTERM);
    server.wait(10s);
}

}  // namespace
}  // namespace vesparo::test
