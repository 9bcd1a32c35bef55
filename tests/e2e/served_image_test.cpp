// The image the server serves: chosen and opened beneath the root, held by its
// descriptor and its lock for as long as it is served, never reached through a link
// put in its place; the listing a file of the server's own that is never served.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "tests/e2e/server_session.hpp"

namespace vesparo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ServedImage : public ServerSession {
protected:
    // The label of the header the server sends now (a read error is allowed).
    std::string servedLabel() {
        setTrack(18, 0);
        drive->requestJob(3);
        std::string label;
        for (int i = 0; i < 256; ++i) {
            const std::uint8_t b = drive->receiveByte();
            if (i >= 144 && i < 160 && b != 0xA0 && b != 0) label += static_cast<char>(b);
        }
        drive->receiveByte();
        return label;
    }
    std::string sendId() {
        drive->requestJob(8);
        std::string id(1, static_cast<char>(drive->receiveByte()));
        return id + static_cast<char>(drive->receiveByte());
    }
    // The names of the listing's entries in the sector the drive reads at 18/S.
    std::vector<std::string> entriesAt(int sector, int* next = nullptr) {
        const auto block = read(18, sector);
        if (next) *next = block[0] == 18 ? block[1] : -1;
        std::vector<std::string> names;
        for (std::size_t at = 2; at < 256; at += 32) {
            if (block[at] == 0) continue;
            std::string name;
            for (std::size_t i = at + 3; i < at + 19 && block[i] != 0xA0; ++i) name += static_cast<char>(block[i]);
            names.push_back(name);
        }
        return names;
    }
    static bool heldByAnother(const std::string& path) {
        const int fd = ::open(path.c_str(), O_RDONLY);
        if (fd < 0) return false;
        const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        ::close(fd);
        return held;
    }
    // A first directory entry of that name (a closed PRG of no blocks).
    static void nameEntry(D64Image& disk, const std::string& name) {
        std::uint8_t* entry = disk.sector(18, 1) + 2;
        entry[0] = 0x82;
        std::fill_n(entry + 3, 16, 0xA0);
        std::copy(name.begin(), name.end(), entry + 3);
    }
    static D64Image marked(const std::string& label, std::uint8_t mark) {
        D64Image disk(label, "MK");
        disk.sector(1, 0)[0] = mark;
        return disk;
    }
};

// The served image, or a folder on its path, replaced by a link to an image outside
// the root between two jobs: the next write reaches no file outside.
TEST_F(ServedImage, ALinkPutInPlaceOfTheServedImageOrItsFolderIsNeverFollowed) {
    struct Case {
        const char* what;
        std::vector<std::string> choices;
        std::string replaced;  // under the root; a link to the outside takes its place
    };
    const Case cases[] = {
        {"the chosen image", {"I0:GAMES", "I0:X"}, "GAMES/X.D64"},
        {"the chosen image's folder", {"I0:GAMES", "I0:X"}, "GAMES"},
        {"the image of the command line", {}, "TEST.D64"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string root = dir.file("root" + std::to_string(n));
        const std::string outside = dir.file("outside" + std::to_string(n++));
        fs::create_directories(root + "/GAMES");
        fs::create_directories(outside + "/GAMES");
        D64Image("TEST", "TT").save(root + "/TEST.D64");
        marked("INSIDE", 0x11).save(root + "/GAMES/X.D64");
        const D64Image outsideDisk = marked("OUTSIDE", 0x22);
        outsideDisk.save(outside + "/GAMES/X.D64");
        outsideDisk.save(outside + "/TEST.D64");
        connect({"/P1", "/D1541", "/FTEST.D64", "--root", root});
        for (const std::string& name : c.choices) ASSERT_EQ(initialize(name), 0) << name;
        const std::string inside = root + "/" + c.replaced;
        fs::rename(inside, inside + ".old");
        fs::create_symlink(outside + "/" + c.replaced, inside);

        setTrack(1, 0);
        writeSector(std::vector<std::uint8_t>(256, 0x5A));
        EXPECT_NE(servedLabel(), "OUTSIDE");
        EXPECT_TRUE(server->waitForOutput("a link stands in its place now")) << server->outputSoFar();
        EXPECT_EQ(quit().exitCode, 0);
        EXPECT_EQ(readBytes(outside + "/GAMES/X.D64"), outsideDisk.bytes) << "nothing written outside";
        EXPECT_EQ(readBytes(outside + "/TEST.D64"), outsideDisk.bytes) << "nothing written outside";
    }
}

// A folder swapped for a link to the outside in a tight loop while images in it are
// chosen, written and read: the server never holds the outside image.
TEST_F(ServedImage, AFolderSwappedForALinkDuringChoicesNeverLeadsOutOfTheRoot) {
    const std::string root = dir.file("root"), outside = dir.file("outside");
    fs::create_directories(outside + "/GAMES");
    fs::create_directories(root + "/GAMES");
    D64Image("TEST", "TT").save(root + "/TEST.D64");
    marked("INSIDE", 0x11).save(root + "/GAMES/X.D64");
    const D64Image outsideDisk = marked("OUTSIDE", 0x22);
    outsideDisk.save(outside + "/GAMES/X.D64");
    fs::create_symlink(outside + "/GAMES", root + "/SPARE");
    connect({"/P1", "/D1541", "/FTEST.D64", "--root", root});
    ASSERT_EQ(initialize("I0:GAMES"), 0);

    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        const std::string a = root + "/GAMES", b = root + "/SPARE";
        while (!stop) ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
    });
    // On a busy machine the swapper can win most races: tried until enough choices
    // got through, so that the count of those served from outside means something.
    // A choice that finds the folder outside the root takes browsing back to the root:
    // each try enters the folder again. On a busy machine the swapper wins most races,
    // so tries go on until enough choices got through to mean something.
    int chosen = 0, outsideServed = 0;
    for (int i = 0; i < 3000 && chosen < 100; ++i) {
        server->outputSoFar();  // the trace of thousands of jobs would fill its pipe
        initialize("I0:GAMES");
        if (initialize("I0:X") != 0) continue;
        ++chosen;
        setTrack(1, 0);
        writeSector(std::vector<std::uint8_t>(256, 0x5A));
        if (servedLabel() == "OUTSIDE") ++outsideServed;
    }
    stop = true;
    swapper.join();
    EXPECT_GT(chosen, 0);
    EXPECT_EQ(outsideServed, 0);
    EXPECT_EQ(quit().exitCode, 0);
    EXPECT_EQ(readBytes(outside + "/GAMES/X.D64"), outsideDisk.bytes) << "nothing written outside";
}

// The listing's file is no disk: never listed, never chosen; and the drive reads the
// listing the server wrote, whatever is put at its name afterwards.
TEST_F(ServedImage, TheListingIsNeverServedAndIsReadFromTheFileTheServerWrote) {
    D64Image().save(image());
    D64Image("A", "AA").save(image("A.D64"));
    connect();
    drive->requestJob(11);
    EXPECT_EQ(entriesAt(1), (std::vector<std::string>{"A.D64", "TEST.D64"}));
    for (const char* name : {"I0:DIRIMAGE", "I0:DIRIMAGE.D64", "I0:dirimage"}) {
        EXPECT_EQ(initialize(name), 1) << name;
        EXPECT_EQ(servedLabel(), "TEST DISK") << name;
    }
    EXPECT_TRUE(server->waitForOutput("DIRIMAGE.D64: is the directory of images, not a disk")) << server->outputSoFar();

    // Another file put at the listing's name after job 11.
    drive->requestJob(11);
    D64Image planted("PLANTED", "PL");
    nameEntry(planted, "PLANTED.D64");
    planted.save(image("planted.tmp"));
    fs::rename(image("planted.tmp"), image("DIRIMAGE.D64"));
    EXPECT_EQ(entriesAt(1), (std::vector<std::string>{"A.D64", "TEST.D64"})) << "the listing the server wrote";
    EXPECT_EQ(quit().exitCode, 0);
}

// Two servers on one root: each drive reads its own server's listing.
TEST_F(ServedImage, TwoServersOnOneRootEachListWhatTheirOwnDriveBrowses) {
    fs::create_directory(image("SUB"));
    D64Image("A", "AA").save(image("A.D64"));
    D64Image("INNER", "IN").save(image("SUB/INNER.D64"));
    D64Image("B", "BB").save(image("B.D64"));
    connect();
    std::unique_ptr<CableDrive> firstDrive = std::move(drive);
    std::unique_ptr<Child> firstServer = std::move(server);

    PortError error;
    drive = CableDrive::open(dir.file("second.cable"), error);
    ASSERT_TRUE(drive) << error.message;
    drive->setTimeout(10s);
    server = std::make_unique<Child>(
        std::vector<std::string>{binary("vesparo"), "--cable=" + dir.file("second.cable"), "/P1", "/D1541", "/FB.D64"},
        dir.path());
    drive->connect();
    ASSERT_TRUE(server->waitForOutput("Connection with 1541 is OK!\n")) << server->outputSoFar();
    ASSERT_EQ(initialize("I0:SUB"), 0);

    std::swap(drive, firstDrive);
    std::swap(server, firstServer);
    const std::vector<std::string> root = {"SUB/", "A.D64", "B.D64", "TEST.D64"};
    drive->requestJob(11);  // the first server lists the root
    EXPECT_EQ(entriesAt(1), root);
    std::swap(drive, firstDrive);
    std::swap(server, firstServer);
    drive->requestJob(11);  // the second lists SUB
    EXPECT_EQ(entriesAt(1), (std::vector<std::string>{"..", "INNER.D64"}));
    EXPECT_TRUE(server->waitForOutput("DIRIMAGE.D64 cannot be written here (another server lists there)"))
        << server->outputSoFar();
    std::swap(drive, firstDrive);
    std::swap(server, firstServer);
    drive->requestJob(11);
    EXPECT_EQ(entriesAt(1), root) << "the first server's listing, after the second's";
    EXPECT_EQ(quit().exitCode, 0);
    std::swap(drive, firstDrive);
    std::swap(server, firstServer);
    EXPECT_EQ(quit().exitCode, 0);
}

// Cut short by another program while served: a write is refused and the file keeps
// the size it has.
TEST_F(ServedImage, AWriteToAServedImageWhoseSizeChangedIsRefused) {
    D64Image("TEST", "TT").save(image());
    connect();
    ASSERT_EQ(::truncate(image().c_str(), 100000), 0);
    setTrack(20, 0);  // lies past the cut (track 19 begins before it)
    writeSector(std::vector<std::uint8_t>(256, 0x5A));
    setTrack(1, 0);  // lies before it
    writeSector(std::vector<std::uint8_t>(256, 0x5B));
    EXPECT_TRUE(server->waitForOutput("*WS 1 0 0: its size is no longer the size it was mounted with"))
        << server->outputSoFar();
    EXPECT_EQ(quit().exitCode, 0);
    const auto bytes = readBytes(image());
    EXPECT_EQ(bytes.size(), 100000u);
    EXPECT_EQ(bytes[0], 0) << "nothing written into the cut file";
}

// The lock stays while the image is served, also after a write that failed.
TEST_F(ServedImage, TheLockIsHeldAfterAFailedWrite) {
    D64Image("TEST", "TT").save(image());
    openDrive();
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit limited = old;
    limited.rlim_cur = D64Image::offset(19, 0);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    startServer();  // the server inherits the limit
    ::setrlimit(RLIMIT_FSIZE, &old);
    drive->connect();
    ASSERT_TRUE(server->waitForOutput("Connection with 1541 is OK!\n")) << server->outputSoFar();
    EXPECT_TRUE(heldByAnother(image()));
    setTrack(19, 0);
    writeSector(std::vector<std::uint8_t>(256, 0x44));  // a full disk
    EXPECT_TRUE(server->waitForOutput("*WS 19 0 ")) << server->outputSoFar();
    // Before any other job: no later transfer has taken the lock again.
    EXPECT_TRUE(heldByAnother(image())) << "still served, still held";
    const ProcessResult tool = run({binary("vesparo-image"), "relabel", image(), "OTHER"});
    EXPECT_NE(tool.exitCode, 0) << tool.out << tool.err;
    EXPECT_EQ(servedLabel(), "TEST");
    EXPECT_EQ(quit().exitCode, 0);
}

// A read or a sync of the served image that fails leaves it open and held: the image
// tool is refused while it is served, and the drive's next jobs are served from that
// same file. The disk's failures are made by a shim preloaded into the server.
TEST_F(ServedImage, TheLockIsHeldAfterAFailedReadAndAFailedSync) {
    struct Case {
        const char* what;
        std::vector<std::string> faults;
        std::function<void()> provoke;
        const char* says;
    };
    const Case cases[] = {
        {"a failed read",
         {"VESPARO_TEST_EIO_READ_AT=" + std::to_string(D64Image::offset(17, 0)), "VESPARO_TEST_EIO_READS=1"},
         [&] {
             setTrack(17, 0);
             readSector(3, true);
         },
         "*RS 17 0 "},
        {"a failed sync",
         {"VESPARO_TEST_EIO_SYNCS=1"},
         [&] {
             setTrack(1, 0);
             writeSector(std::vector<std::uint8_t>(256, 0x44));
         },
         "*WS sync: "},
    };
    writeBytes(dir.file("NEW.PRG"), {0x01, 0x08, 0x60});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        D64Image disk("TEST", "TT");
        disk.sector(17, 0)[0] = 0x77;
        disk.save(image());
        preloadFileFaults(image(), c.faults);
        connect();
        c.provoke();
        ASSERT_TRUE(server->waitForOutput(c.says)) << server->outputSoFar();

        EXPECT_TRUE(heldByAnother(image())) << "still served, still held";
        const std::vector<std::uint8_t> before = readBytes(image());
        const ProcessResult tool = run({binary("vesparo-image"), "write", image(), dir.file("NEW.PRG")});
        EXPECT_EQ(tool.exitCode, 1) << tool.out << tool.err;
        EXPECT_NE(tool.err.find("in use by another program"), std::string::npos) << tool.err;
        EXPECT_EQ(readBytes(image()), before) << "the tool changed nothing";

        EXPECT_EQ(read(17, 0)[0], 0x77) << "the next read from the file served";
        setTrack(2, 0);
        writeSector(std::vector<std::uint8_t>(256, 0x5B));
        EXPECT_EQ(servedLabel(), "TEST");
        EXPECT_EQ(quit().exitCode, 0);
        EXPECT_EQ(readBytes(image())[D64Image::offset(2, 0)], 0x5B) << "the next write into the file served";
    }
}

// Start-up with an image that exists and one Initialize to another, traced by strace
// with vesparo-drive as the drive: each image file is opened once for its mount, and
// its name stat-ed at most twice.
TEST_F(ServedImage, EachMountOpensItsImageOnceAndStatsItsNameAtMostTwice) {
    const std::string strace = findProgram("strace");
    if (strace.empty()) GTEST_SKIP() << "strace is not installed";
    const ProcessResult probe = run({strace, "-o", "/dev/null", "/bin/true"});
    if (probe.exitCode != 0) GTEST_SKIP() << "strace cannot trace here (ptrace refused?): " << probe.err;

    D64Image("TEST", "TT").save(image());
    D64Image("OTHER", "OT").save(image("OTHER.D64"));
    writeText(dir.file("session.txt"), "connect\ninit I0:OTHER\nquit\n");
    Child driveProgram({binary("vesparo-drive"), "--cable=" + cableFile(), "--timeout", "10", dir.file("session.txt")},
                       dir.path(), false);
    for (int i = 0; i < 100 && !fs::exists(cableFile()); ++i) std::this_thread::sleep_for(10ms);
    const char* asan = std::getenv("ASAN_OPTIONS");
    const ProcessResult traced = run(
        {"/usr/bin/env",
         // The leak check stops the threads by ptrace, which a traced process cannot.
         std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") + "detect_leaks=0", strace, "-f",
         "-s", "4096", "-o", dir.file("trace.txt"), "-e", "trace=?open,openat,?openat2,?stat,?lstat,?newfstatat,?statx",
         binary("vesparo"), "--cable=" + cableFile(), "/P1", "/D1541", "/FTEST.D64"},
        {}, dir.path());
    const ProcessResult driven = driveProgram.wait(30s);
    ASSERT_EQ(traced.exitCode, 0) << traced.out << traced.err;
    ASSERT_EQ(driven.exitCode, 0) << driven.out << driven.err;
    ASSERT_EQ(driven.out, "connected\ninit reply 0\n");

    // The calls whose path names a file of that name, in any folder.
    std::map<std::string, int> opens, stats;
    const std::regex call(R"re(^(?:\d+ +)?(\w+)\((?:[^",]*, )?"([^"]*)")re");
    std::istringstream trace(readText(dir.file("trace.txt")));
    for (std::string line; std::getline(trace, line);) {
        std::smatch m;
        if (!std::regex_search(line, m, call)) continue;
        const std::string path = m[2], name = path.substr(path.rfind('/') + 1);
        (m[1].str().starts_with("open") ? opens : stats)[name]++;
    }
    for (const char* name : {"TEST.D64", "OTHER.D64"}) {
        EXPECT_EQ(opens[name], 1) << name << "\n" << readText(dir.file("trace.txt"));
        EXPECT_LE(stats[name], 2) << name << "\n" << readText(dir.file("trace.txt"));
    }
}

// The image of the command line not there as written is the file of its name in
// another case: that file is served and written, no blank image made beside it.
TEST_F(ServedImage, TheCommandLinesImageIsFoundIgnoringCase) {
    D64Image("LOWER", "LW").save(image("lower.d64"));
    connect({"/P1", "/D1541", "/FLOWER.D64"});
    EXPECT_EQ(servedLabel(), "LOWER");
    setTrack(1, 0);
    writeSector(std::vector<std::uint8_t>(256, 0x5A));
    EXPECT_EQ(quit().exitCode, 0);
    EXPECT_EQ(readBytes(image("lower.d64"))[0], 0x5A);
    EXPECT_FALSE(fs::exists(image("LOWER.D64")));
}

// Every listed image can be chosen, however long its path below the root.
TEST_F(ServedImage, ImagesWithLongPathsAreChosenAndWritten) {
    const std::string folder = "C64 Games (TOSEC)";
    const std::string name = "Boulder Dash Construction Kit (1986)(Epyx)(US)(Side A)[cr Triad].d64";
    std::string deep;
    for (int i = 0; i < 30; ++i) deep += (i ? "/" : "") + std::string("D") + std::to_string(i % 10);
    fs::create_directories(image(folder));
    fs::create_directories(image(deep));
    D64Image("BOULDER", "BD").save(image(folder + "/" + name));
    D64Image("DEEP", "DP").save(image(deep + "/" + std::string(200, 'n') + ".d64"));
    connect();

    ASSERT_EQ(initialize("I0:C64 GAMES (TOSE/"), 0);
    drive->requestJob(11);
    EXPECT_EQ(entriesAt(1), (std::vector<std::string>{"..", "BOULDER DASH CON"}));
    EXPECT_EQ(initialize("I0:BOULDER DASH CON"), 0);
    EXPECT_EQ(servedLabel(), "BOULDER");
    setTrack(1, 0);
    writeSector(std::vector<std::uint8_t>(256, 0x5A));
    EXPECT_EQ(readBytes(image(folder + "/" + name))[0], 0x5A) << "written into that file";

    ASSERT_EQ(initialize("I0:.."), 0);
    for (int i = 0; i < 30; ++i) ASSERT_EQ(initialize("I0:D" + std::to_string(i % 10)), 0) << i;
    EXPECT_EQ(initialize("I0:NNNNNNNNNNNNNNNN"), 0);
    EXPECT_EQ(servedLabel(), "DEEP");
    EXPECT_EQ(quit().exitCode, 0);
}

// A listed name selects the image it lists, also beside a file of its name in
// capitals that is no image.
TEST_F(ServedImage, AListedNameSelectsItsImageBesideANonImageOfItsNameInCapitals) {
    D64Image("TWIN", "TW").save(image("twin.d64"));
    writeBytes(image("TWIN.D64"), std::vector<std::uint8_t>(1000, 0x3C));
    connect();
    drive->requestJob(11);
    EXPECT_EQ(entriesAt(1), (std::vector<std::string>{"TEST.D64", "TWIN.D64"}));
    for (const char* name : {"I0:TWIN.D64", "I0:twin", "I0:TWIN"}) {
        EXPECT_EQ(initialize("I0:TEST"), 0);
        EXPECT_EQ(initialize(name), 0) << name;
        EXPECT_EQ(servedLabel(), "TWIN") << name;
    }
    EXPECT_EQ(quit().exitCode, 0);
}

// Every refused Initialize says why on the console, whatever the case of the name.
TEST_F(ServedImage, EveryRefusedInitializeSaysWhy) {
    const std::string root = dir.file("root");
    fs::create_directory(root);
    writeBytes(root + "/broken.d64", std::vector<std::uint8_t>(1000, 0x3C));
    writeBytes(root + "/BIG.D64", std::vector<std::uint8_t>(1000, 0x3C));
    ASSERT_EQ(::mkfifo((root + "/pipe.d64").c_str(), 0644), 0);
    fs::create_directory(root + "/locked");
    ::chmod((root + "/locked").c_str(), 0);
    D64Image("OUT", "OU").save(dir.file("out.d64"));
    fs::create_symlink(dir.file("out.d64"), root + "/away.d64");
    fs::create_symlink(root + "/gone.d64", root + "/dangling.d64");
    connect({"/P1", "/D1541", "/FTEST.D64", "--root", root});
    const std::pair<const char*, const char*> cases[] = {
        {"I0:broken", "\nbroken.d64: is 1,000 bytes, not the size of a 1541 image"},
        {"I0:BROKEN.D64", "BROKEN.D64\nbroken.d64: is 1,000 bytes, not the size of a 1541 image"},
        {"I0:big", "\nBIG.D64: is 1,000 bytes, not the size of a 1541 image"},
        {"I0:PIPE", "PIPE\npipe.d64: is a device or special file, not an image file"},
        {"I0:away", "\naway.d64: leads out of the root folder"},
        {"I0:dangling", "\ndangling.d64: is a link that leads to no file"},
        {"I0:LOCKED", "LOCKED\nlocked: the folder cannot be read (Permission denied)"},
        {"I0:nosuch", "\nnosuch: no image, swap list or folder of that name here"},
        {"I0:A/B", "A/B\nA/B: a name with / or \\ in it is no name of this folder"},
        {"I0:..", "..\n..: nothing lies above the root folder"},
    };
    for (const auto& [name, says] : cases) {
        EXPECT_EQ(initialize(name), 1) << name;
        EXPECT_EQ(servedLabel(), "VESPARO") << name;
        EXPECT_TRUE(server->waitForOutput(says)) << server->outputSoFar();
    }
    ::chmod((root + "/locked").c_str(), 0755);
    EXPECT_EQ(quit().exitCode, 0);
}

// Directory-image mode, with a served image whose directory and sectors differ from
// the listing's everywhere the drive reads.
class DirectoryImageMode : public ServedImage {
protected:
    void SetUp() override {
        D64Image served("SERVED", "SV");
        nameEntry(served, "OWN FILE");
        served.sector(17, 0)[0] = 0x77;
        served.save(image());
        for (int i = 0; i < 12; ++i) D64Image("X", "XX").save(image("IMG" + std::to_string(10 + i) + ".D64"));
    }
};

TEST_F(DirectoryImageMode, TheModeEndsAtTheListingsLastSector) {
    connect();
    drive->requestJob(11);
    int next = 0;
    std::vector<std::string> listed = entriesAt(1, &next);
    ASSERT_EQ(listed.size(), 8u);
    ASSERT_GT(next, 1) << "the listing takes two sectors";
    int last = 0;
    const std::vector<std::string> second = entriesAt(next, &last);
    EXPECT_EQ(last, -1) << "its last sector";
    EXPECT_EQ(second.size(), 5u) << "the rest of twelve images and TEST.D64 from the listing";
    EXPECT_EQ(entriesAt(1), (std::vector<std::string>{"OWN FILE"})) << "the mode has ended: the served directory";
    EXPECT_EQ(quit().exitCode, 0);
}

TEST_F(DirectoryImageMode, OtherTracksAndASecondReadOfSectorOneComeFromTheServedImage) {
    connect();
    drive->requestJob(11);
    EXPECT_EQ(read(17, 0)[0], 0x77) << "another track: the served image";
    EXPECT_EQ(entriesAt(1), (std::vector<std::string>{"OWN FILE"})) << "the read off the track ended the mode";

    drive->requestJob(11);
    EXPECT_EQ(entriesAt(1).front(), "IMG10.D64");
    EXPECT_EQ(entriesAt(1), (std::vector<std::string>{"OWN FILE"})) << "18/1 twice in a row ends the mode";
    EXPECT_EQ(quit().exitCode, 0);
}

TEST_F(DirectoryImageMode, InitializeMountsTheChosenImageWithItsIdAndTracks) {
    D64Image forty("FORTY", "FT");
    forty.bytes.resize(196608, 0);
    forty.bytes[196608 - 256] = 0x40;  // 40/16, the last sector
    forty.bytes[D64Image::imageSize] = 0x36;  // 36/0
    forty.save(image("FORTY.D64"));
    connect();
    EXPECT_EQ(initialize("I0:IMG11"), 0);
    EXPECT_EQ(sendId(), "XX");
    EXPECT_EQ(initialize("I0:FORTY"), 0);
    EXPECT_EQ(sendId(), "FT");
    EXPECT_EQ(read(36, 0)[0], 0x36);
    EXPECT_EQ(read(40, 16)[0], 0x40);
    EXPECT_EQ(quit().exitCode, 0);
}

}  // namespace
}  // namespace vesparo::test
