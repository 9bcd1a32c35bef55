#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <cstdlib>
#include <numeric>
#include <set>

#include "tests/e2e/server_session.hpp"

namespace vesparo::test {
namespace {

using namespace std::chrono_literals;

struct Entry {
    std::string name;
    int type;
    int blocks;
};

// A formatted-looking image of full size whose header carries `label`; only its
// header and first directory sector take room on the disk.
void makeImageAt(const std::string& path, const std::string& label) {
    std::vector<std::uint8_t> header(256, 0);
    header[0] = 18;
    header[1] = 1;
    header[2] = 'A';
    for (std::size_t i = 0; i < 27; ++i) header[144 + i] = 0xA0;
    std::copy(label.begin(), label.end(), header.begin() + 144);
    std::vector<std::uint8_t> directory(256, 0);
    directory[1] = 0xFF;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::ftruncate(fd, D64Image::imageSize), 0);
    ASSERT_EQ(::pwrite(fd, header.data(), 256, static_cast<off_t>(D64Image::offset(18, 0))), 256);
    ASSERT_EQ(::pwrite(fd, directory.data(), 256, static_cast<off_t>(D64Image::offset(18, 1))), 256);
    ::close(fd);
}

class Images : public ServerSession {
protected:
    // What a drive's directory listing reads: the header, then the chain from 18/1.
    std::vector<Entry> listDirectory(std::string* title = nullptr, int* sectorsRead = nullptr) {
        const auto header = read(18, 0);
        if (title) *title = std::string(header.begin() + 144, header.begin() + 160);
        std::vector<Entry> entries;
        int track = 18, sector = 1, count = 0;
        while (track != 0 && count < 40) {
            const auto block = read(track, sector);
            ++count;
            for (int slot = 0; slot < 8; ++slot) {
                const std::size_t at = static_cast<std::size_t>(slot) * 32 + 2;
                if (block[at] == 0) continue;
                std::string name;
                for (std::size_t i = at + 3; i < at + 19 && block[i] != 0xA0; ++i) name += static_cast<char>(block[i]);
                entries.push_back({name, block[at], block[at + 28] + 256 * block[at + 29]});
            }
            track = block[0];
            sector = block[1];
        }
        if (sectorsRead) *sectorsRead = count;
        return entries;
    }

    void makeImage(const std::string& name, const std::string& label) { makeImageAt(image(name), label); }

    std::vector<Entry> listing() {
        drive->requestJob(11);
        return listDirectory();
    }

    static std::vector<std::pair<std::string, int>> typed(const std::vector<Entry>& entries) {
        std::vector<std::pair<std::string, int>> result;
        for (const Entry& e : entries) result.emplace_back(e.name, e.type);
        return result;
    }

    static std::vector<std::string> names(const std::vector<Entry>& entries) {
        std::vector<std::string> result;
        for (const Entry& e : entries) result.push_back(e.name);
        return result;
    }

    std::string labelOfServedImage() {
        const auto header = read(18, 0);
        std::string label;
        for (std::size_t i = 144; i < 160 && header[i] != 0xA0; ++i) label += static_cast<char>(header[i]);
        return label;
    }
};

TEST_F(Images, MissingImageIsCreatedBlankBeforeTheDriveIsAwaited) {
    startServer();
    ASSERT_TRUE(server->waitForOutput("Waiting for connection....\n"));
    const auto bytes = readBytes(image());
    ASSERT_EQ(bytes.size(), 174848u);
    const std::size_t h = D64Image::offset(18, 0);
    EXPECT_EQ(bytes[h], 18);
    EXPECT_EQ(bytes[h + 1], 1);
    EXPECT_EQ(bytes[h + 2], 'A');
    EXPECT_EQ(std::string(bytes.begin() + static_cast<long>(h + 144), bytes.begin() + static_cast<long>(h + 151)),
              "VESPARO");
    for (std::size_t i = h + 151; i <= h + 161; ++i) EXPECT_EQ(bytes[i], 0xA0) << i - h;
    EXPECT_EQ(bytes[h + 162], 'Z');
    EXPECT_EQ(bytes[h + 163], 'K');
    EXPECT_EQ(bytes[h + 164], 0xA0);
    EXPECT_EQ(bytes[h + 165], '2');
    EXPECT_EQ(bytes[h + 166], 'A');
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + static_cast<long>(h + 72), bytes.begin() + static_cast<long>(h + 76)),
              (std::vector<std::uint8_t>{17, 0xFC, 0xFF, 0x07}))
        << "track 18: header and directory sector in use";
    int free = 0;
    for (int t = 1; t <= 35; ++t) free += bytes[h + 4 * static_cast<std::size_t>(t)];
    EXPECT_EQ(free, 681);
    EXPECT_EQ(bytes[D64Image::offset(18, 1) + 1], 0xFF);
}

TEST_F(Images, ExistingImageIsLeftUntouched) {
    std::vector<std::uint8_t> bytes(D64Image::imageSize, 0x5C);
    writeBytes(image(), bytes);
    startServer();
    ASSERT_TRUE(server->waitForOutput("Waiting for connection....\n"));
    EXPECT_EQ(readBytes(image()), bytes);
}

TEST_F(Images, ANameThatIsThereButCannotBeReadIsRefusedAndLeftAlone) {
    // A link that leads nowhere: a blank disk must not appear at its far end.
    std::filesystem::create_symlink(dir.file("elsewhere.d64"), image());
    startServer();
    const ProcessResult r = server->wait(10s);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find("TEST.D64: is a link that leads to no file"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Waiting for connection"), std::string::npos) << r.out;
    EXPECT_TRUE(std::filesystem::is_symlink(image()));
    EXPECT_FALSE(std::filesystem::exists(dir.file("elsewhere.d64")));
}

TEST_F(Images, InitializeSwitchesImagesAndTheSwitchOutlastsAReconnection) {
    makeImage("GAMES.D64", "GAMES DISK");
    connect();
    EXPECT_EQ(labelOfServedImage(), "VESPARO");
    EXPECT_EQ(initialize("I0:GAMES"), 0);
    EXPECT_EQ(labelOfServedImage(), "GAMES DISK");
    drive->connect();
    ASSERT_TRUE(server->waitForOutput("Connection with 1541 is OK!\n\n  1"));
    EXPECT_EQ(labelOfServedImage(), "GAMES DISK");
    EXPECT_TRUE(server->waitForOutput(" 10  Initialize 8  I0:GAMES\n")) << server->outputSoFar();
    EXPECT_EQ(quit().exitCode, 0);
}

TEST_F(Images, InitializeRepliesAndWhatItLeavesAlone) {
    makeImage("GAMES.D64", "GAMES DISK");
    std::filesystem::create_directory(image("SUB"));
    makeImage("SUB/INNER.D64", "INNER");
    connect();
    struct Case {
        std::string name;
        int reply;
    };
    const Case cases[] = {
        {"I0", 0},           {"I0:", 0},           {"", 0},        {"I0:NOSUCH", 1},
        {"I0:SUB/INNER", 1}, {"I0:../TEST", 1},    {"I0:..", 1},   {std::string("I0:GAMES\0/x", 11), 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(initialize(c.name), c.reply) << c.name;
        EXPECT_EQ(labelOfServedImage(), "VESPARO") << "after " << c.name;
    }
    // A 30-byte name: every byte is read (the link stays in step), 23 are used.
    const std::string longName = "I0:GAMES45678901234567890ABCDE";
    ASSERT_EQ(longName.size(), 30u);
    EXPECT_EQ(initialize(longName), 1);
    EXPECT_EQ(labelOfServedImage(), "VESPARO");
    EXPECT_TRUE(server->waitForOutput(" 10  Initialize 30  I0:GAMES456789012345678\n")) << server->outputSoFar();
    EXPECT_TRUE(server->waitForOutput(" 10  Initialize 0  \n")) << server->outputSoFar();
    EXPECT_EQ(quit().exitCode, 0);
}

TEST_F(Images, DirectoryOfImagesListsEveryImageAsAClosedPrgOfNoBlocks) {
    makeImage("A.D64", "DISK A");
    makeImage("b.d64", "DISK B");
    writeText(image("notes.txt"), "not an image");
    connect();
    drive->requestJob(11);
    std::string title;
    const std::vector<Entry> entries = listDirectory(&title);
    EXPECT_EQ(title, std::string("VESPARO") + std::string(9, '\xA0')) << "the served disk's own header";
    std::vector<std::string> names;
    for (const Entry& e : entries) {
        names.push_back(e.name);
        EXPECT_EQ(e.type, 0x82) << e.name;
        EXPECT_EQ(e.blocks, 0) << e.name;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"A.D64", "B.D64", "TEST.D64"})) << "the listing's own file is never listed";
    // The chain has ended: the mode is off and the user's image answers again.
    EXPECT_EQ(labelOfServedImage(), "VESPARO");
    EXPECT_TRUE(server->waitForOutput(" 11  Directory of available images...\n"));
    EXPECT_EQ(initialize("I0:B"), 0) << "a listed image is selected (its file name in lower case)";
    EXPECT_EQ(labelOfServedImage(), "DISK B");
    EXPECT_EQ(quit().exitCode, 0);
}

TEST_F(Images, DirectoryImageModeTransitions) {
    makeImage("A.D64", "DISK A");
    connect();
    const auto userDir = [&] {
        drive->requestJob(11);
        return 0;
    };
    // A read off the directory track ends the mode; that read comes from the user's image.
    userDir();
    setTrack(1, 0);
    readSector();
    EXPECT_EQ(labelOfServedImage(), "VESPARO");

    // A second read of sector 0 ends the mode: sector 1 then comes from the user's image.
    userDir();
    EXPECT_EQ(labelOfServedImage(), "VESPARO");
    EXPECT_EQ(labelOfServedImage(), "VESPARO");
    EXPECT_EQ(read(18, 1)[2], 0) << "the user's empty directory";

    // Two reads of sector 1 in a row: the second comes from the user's image.
    userDir();
    const auto listing = read(18, 1);
    EXPECT_EQ(listing[2], 0x82) << "the directory image's first entry";
    const auto user = read(18, 1);
    EXPECT_EQ(user[2], 0) << "the user's empty directory";
    EXPECT_EQ(labelOfServedImage(), "VESPARO");

    // A new connection ends the mode.
    userDir();
    drive->connect();
    EXPECT_EQ(read(18, 1)[2], 0);
    EXPECT_EQ(quit().exitCode, 0);
}

TEST_F(Images, MoreThanEightImagesGrowTheDirectoryChain) {
    for (int i = 0; i < 9; ++i) makeImage("IMG" + std::to_string(i) + ".D64", "X");
    connect();
    drive->requestJob(11);
    int sectors = 0;
    const std::vector<Entry> entries = listDirectory(nullptr, &sectors);
    EXPECT_EQ(entries.size(), 10u);  // nine and TEST.D64
    EXPECT_EQ(sectors, 2);
    EXPECT_EQ(labelOfServedImage(), "VESPARO");
    EXPECT_EQ(quit().exitCode, 0);
}

TEST_F(Images, LongAndLowerCaseHostNamesAreListedAndSelectable) {
    makeImage("my_long_game_name.d64", "LONG ONE");
    makeImage("my_long_game_name_two.d64", "LONG TWO");
    makeImage("short.D64", "SHORT");
    connect();
    drive->requestJob(11);
    std::vector<std::string> names;
    for (const Entry& e : listDirectory()) names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"MY_LONG_GAME_NAM", "MY_LONG_GAME_N~1", "SHORT.D64",
                                               "TEST.D64"}))
        << "the second long name lists like the first and is renamed";
    EXPECT_EQ(initialize("I0:MY_LONG_GAME_NAM"), 0);
    EXPECT_EQ(labelOfServedImage(), "LONG ONE");
    EXPECT_EQ(initialize("I0:MY_LONG_GAME_N~1"), 0);
    EXPECT_EQ(labelOfServedImage(), "LONG TWO");
    EXPECT_EQ(initialize("I0:short"), 0);
    EXPECT_EQ(labelOfServedImage(), "SHORT");
    EXPECT_EQ(initialize("I0:SHORT.D64"), 0) << "the name as listed";
    EXPECT_EQ(labelOfServedImage(), "SHORT");
    EXPECT_EQ(quit().exitCode, 0);
}

using Typed = std::vector<std::pair<std::string, int>>;
constexpr int del = 0x80, prg = 0x82, usr = 0x83;

TEST_F(Images, FoldersAreListedEnteredAndLeftButNothingOutsideTheRootIsReached) {
    namespace fs = std::filesystem;
    const std::string root = dir.file("root"), outside = dir.file("outside");
    fs::create_directories(root + "/GAMES/DEEP");
    fs::create_directory(outside);
    makeImageAt(root + "/A.D64", "DISK A");
    makeImageAt(root + "/GAMES/X.D64", "DISK X");
    makeImageAt(root + "/GAMES/DEEP/Y.D64", "DISK Y");
    makeImageAt(outside + "/Z.D64", "DISK Z");
    fs::create_directory_symlink(outside, root + "/OUT");
    fs::create_symlink(outside + "/Z.D64", root + "/LINK.D64");
    fs::create_symlink("A.D64", root + "/ALIAS.D64");  // a link that stays inside
    connect({"/P1", "/D1541", "/FTEST.D64", "--root", root});
    EXPECT_TRUE(fs::exists(root + "/TEST.D64")) << "/F is found under the root";

    EXPECT_EQ(typed(listing()),
              (Typed{{"GAMES/", usr}, {"A.D64", prg}, {"ALIAS.D64", prg}, {"TEST.D64", prg}}));
    for (const char* name : {"I0:OUT", "I0:OUT/", "I0:LINK", "I0:LINK.D64", "I0:..", "I0:GAMES/X", "I0:../root/A"})
        EXPECT_EQ(initialize(name), 1) << name;
    EXPECT_EQ(labelOfServedImage(), "VESPARO");

    EXPECT_EQ(initialize("I0:GAMES"), 0);
    EXPECT_EQ(labelOfServedImage(), "VESPARO") << "entering a folder keeps the served image";
    EXPECT_EQ(typed(listing()), (Typed{{"..", usr}, {"DEEP/", usr}, {"X.D64", prg}}));
    EXPECT_EQ(initialize("I0:NOSUCH"), 1);
    EXPECT_FALSE(fs::exists(root + "/GAMES/NOSUCH.D64"));
    EXPECT_FALSE(fs::exists(root + "/NOSUCH.D64"));
    EXPECT_EQ(initialize("I0:X"), 0);
    EXPECT_EQ(labelOfServedImage(), "DISK X");

    EXPECT_EQ(initialize("I0:DEEP/"), 0);
    EXPECT_EQ(typed(listing()), (Typed{{"..", usr}, {"Y.D64", prg}}));
    EXPECT_EQ(initialize("I0:Y.D64"), 0);
    EXPECT_EQ(labelOfServedImage(), "DISK Y");

    EXPECT_EQ(initialize("I0:.."), 0);
    EXPECT_EQ(names(listing()).front(), "..");
    EXPECT_EQ(initialize("I0:.."), 0);
    EXPECT_EQ(names(listing()).front(), "GAMES/");
    EXPECT_EQ(initialize("I0:.."), 1) << "nothing above the root";
    EXPECT_EQ(initialize("I0:ALIAS"), 0);
    EXPECT_EQ(labelOfServedImage(), "DISK A");

    // A file that is no image hides no folder of its name, and is not counted as a page's entry.
    writeBytes(root + "/GAMES.D64", std::vector<std::uint8_t>(1000, 0));
    EXPECT_EQ(names(listing()), (std::vector<std::string>{"GAMES/", "A.D64", "ALIAS.D64", "TEST.D64"}));
    EXPECT_EQ(initialize("I0:GAMES"), 0);
    EXPECT_EQ(names(listing()).front(), "..");
    EXPECT_EQ(labelOfServedImage(), "DISK A");
    EXPECT_EQ(quit().exitCode, 0);
}

TEST_F(Images, AFolderOfThreeHundredImagesIsShownInPagesThatWrap) {
    std::vector<std::string> expected;
    for (int i = 0; i < 300; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "G%03d", i);
        makeImage(std::string(name) + ".D64", name);
        expected.push_back(std::string(name) + ".D64");
    }
    connect();
    std::vector<std::vector<Entry>> pages;
    std::vector<std::string> seen;
    for (int p = 0; p < 3; ++p) {
        pages.push_back(listing());
        const std::vector<Entry>& page = pages.back();
        ASSERT_FALSE(page.empty());
        EXPECT_EQ(page.back().name, "NEXT PAGE");
        EXPECT_EQ(page.back().type, del);
        for (const Entry& e : page) {
            if (e.name.front() != 'G') continue;
            seen.push_back(e.name);
            ASSERT_EQ(initialize("I0:" + e.name), 0) << e.name;
            ASSERT_EQ(labelOfServedImage() + ".D64", e.name);
        }
        EXPECT_EQ(names(listing()), names(page)) << "choosing an image keeps the page";
        EXPECT_EQ(initialize("I0:NEXT PAGE"), 0);
    }
    EXPECT_EQ(pages[0].size(), 144u);
    EXPECT_EQ(pages[1].size(), 144u);
    EXPECT_EQ(pages[2].size(), 16u) << "300 images and TEST.D64 in pages of 143, then NEXT PAGE";
    EXPECT_EQ(seen, expected) << "every image once, in order";
    EXPECT_EQ(names(listing()), names(pages[0])) << "after the last page, the first";
    EXPECT_EQ(quit().exitCode, 0);
}

TEST_F(Images, NamesWithPatternCharactersOrListedAlikeAreAllListedAndSelectable) {
    makeImage("A?.D64", "QUESTION");
    makeImage("A*.D64", "STAR");
    makeImage("B.D64", "UPPER B");
    makeImage("b.d64", "LOWER B");
    makeImage("SAME_FIRST_16_CHARS_1.D64", "SAME ONE");
    makeImage("SAME_FIRST_16_CHARS_2.D64", "SAME TWO");
    connect();
    EXPECT_EQ(names(listing()), (std::vector<std::string>{"A*.D64", "A?.D64", "B.D64", "B.D64~1",
                                                          "SAME_FIRST_16_CH", "SAME_FIRST_16_~1", "TEST.D64"}));
    const std::pair<const char*, const char*> choices[] = {
        {"I0:A*.D64", "STAR"},         {"I0:A?.D64", "QUESTION"},         {"I0:A?", "QUESTION"},
        {"I0:A*", "STAR"},             {"I0:B.D64", "UPPER B"},           {"I0:B.D64~1", "LOWER B"},
        {"I0:SAME_FIRST_16_CH", "SAME ONE"}, {"I0:SAME_FIRST_16_~1", "SAME TWO"},
    };
    for (const auto& [name, label] : choices) {
        EXPECT_EQ(initialize(name), 0) << name;
        EXPECT_EQ(labelOfServedImage(), label) << name;
    }
    EXPECT_EQ(initialize("I0:A"), 1) << "a name is no pattern";
    EXPECT_EQ(quit().exitCode, 0);
}

TEST_F(Images, InTheModeTheHeaderSectorIsTheServedImagesOwn) {
    D64Image("MY DISK", "MD").save(image());
    connect();
    drive->requestJob(11);
    const auto header = read(18, 0);
    const auto bytes = readBytes(image());
    const auto at = static_cast<long>(D64Image::offset(18, 0));
    EXPECT_EQ(header, std::vector<std::uint8_t>(bytes.begin() + at, bytes.begin() + at + 256));
    EXPECT_EQ(read(18, 1)[5], 'T') << "the directory sectors still come from the listing (TEST.D64 its first entry)";
    EXPECT_EQ(quit().exitCode, 0);
}

// Where DIRIMAGE.D64 cannot be written in the root, the listing is kept in a folder of
// the server's own, and nothing is written through a link.
struct Occupant {
    const char* what;
    void (*place)(const std::string& root, const std::string& outside);
    const char* cause;
    const char* listedAs;  // how the occupant itself is listed; null: not at all
};

class DirectoryImagePlace : public Images, public ::testing::WithParamInterface<Occupant> {};

TEST_P(DirectoryImagePlace, TheListingIsRightAndTheConsoleSaysWhy) {
    namespace fs = std::filesystem;
    const std::string root = dir.file("root"), outside = dir.file("outside");
    fs::create_directory(root);
    fs::create_directory(outside);
    makeImageAt(root + "/A.D64", "DISK A");
    makeImageAt(outside + "/Z.D64", "DISK Z");
    const auto outsideBefore = readBytes(outside + "/Z.D64");
    GetParam().place(root, outside);
    connect({"/P1", "/D1541", "/FTEST.D64", "--root", root});

    const std::vector<std::string> listed = names(listing());
    std::vector<std::string> expected = {"A.D64", "TEST.D64"};
    if (GetParam().listedAs) expected.push_back(GetParam().listedAs);
    std::sort(expected.begin(), expected.end(), [](const std::string& a, const std::string& b) {
        return (a.back() == '/') != (b.back() == '/') ? a.back() == '/' : a < b;  // folders first
    });
    EXPECT_EQ(listed, expected) << "the images of the root, never a stale listing";
    const std::string trace = traceUntil("): it is kept in ");
    EXPECT_NE(trace.find(std::string("DIRIMAGE.D64 cannot be written here (") + GetParam().cause), std::string::npos)
        << trace;
    const std::size_t at = trace.find("it is kept in ") + 14;
    const std::string privateFolder = trace.substr(at, trace.find('\n', at) - at);
    EXPECT_TRUE(fs::exists(privateFolder + "/DIRIMAGE.D64"));
    EXPECT_FALSE(privateFolder.rfind(root, 0) == 0);

    EXPECT_EQ(readBytes(outside + "/Z.D64"), outsideBefore) << "never written through a link";
    EXPECT_FALSE(fs::exists(outside + "/NEW.D64")) << "never created through a link";
    EXPECT_EQ(quit().exitCode, 0);
    EXPECT_FALSE(fs::exists(privateFolder)) << "removed at exit";
}

INSTANTIATE_TEST_SUITE_P(
    Occupants, DirectoryImagePlace,
    ::testing::Values(
        Occupant{"folder", [](const std::string& root, const std::string&) { std::filesystem::create_directory(root + "/DIRIMAGE.D64"); },
                 "Is a directory", "DIRIMAGE.D64/"},
        Occupant{"readOnlyStaleListing",
                 [](const std::string& root, const std::string&) {
                     makeImageAt(root + "/DIRIMAGE.D64", "STALE");
                     ::chmod((root + "/DIRIMAGE.D64").c_str(), 0444);
                 },
                 "Permission denied", nullptr},
        Occupant{"linkOut",
                 [](const std::string& root, const std::string& outside) {
                     std::filesystem::create_symlink(outside + "/Z.D64", root + "/DIRIMAGE.D64");
                 },
                 "It is a symbolic link", nullptr},
        Occupant{"danglingLinkOut",
                 [](const std::string& root, const std::string& outside) {
                     std::filesystem::create_symlink(outside + "/NEW.D64", root + "/DIRIMAGE.D64");
                 },
                 "It is a symbolic link", nullptr}),
    [](const auto& place) { return std::string(place.param.what); });

TEST_F(Images, WithNoPlaceForTheDirectoryImageTheModeStaysOffAndTheConsoleSaysWhy) {
    makeImage("A.D64", "DISK A");
    std::filesystem::create_directory(image("DIRIMAGE.D64"));
    ::setenv("TMPDIR", dir.file("no/such/folder").c_str(), 1);
    startServer();
    ::unsetenv("TMPDIR");
    const std::array<std::uint8_t, 256> pattern = drive->connect();
    ASSERT_EQ(pattern[255], 255);
    drive->requestJob(11);
    EXPECT_EQ(read(18, 1)[2], 0) << "the served disk's own empty directory";
    const std::string trace = traceUntil("Setting track and sector 18 1");
    EXPECT_NE(trace.find("No directory of images: DIRIMAGE.D64 cannot be written here (Is a directory) nor in a "
                         "folder of our own (No such file or directory)"),
              std::string::npos)
        << trace;
    EXPECT_EQ(quit().exitCode, 0);
}

TEST_F(Images, AReadOnlyRootHasItsListingKeptElsewhereAndNeverListed) {
    const std::string chattr = findProgram("chattr");
    if (chattr.empty()) GTEST_SKIP() << "chattr is not installed";
    const std::string root = dir.file("root");
    std::filesystem::create_directory(root);
    makeImageAt(root + "/A.D64", "DISK A");
    makeImageAt(root + "/TEST.D64", "VESPARO");
    // Read-only for everyone, root included; made writable again at the end.
    if (run({chattr, "+i", root}).exitCode != 0) GTEST_SKIP() << "the folder cannot be made immutable here";
    struct Writable {
        std::string chattr, root;
        ~Writable() { run({chattr, "-i", root}); }
    } writableAgain{chattr, root};

    connect({"/P1", "/D1541", "/FTEST.D64", "--root", root});
    EXPECT_EQ(names(listing()), (std::vector<std::string>{"A.D64", "TEST.D64"}));
    const std::string trace = traceUntil("): it is kept in ");
    EXPECT_NE(trace.find("DIRIMAGE.D64 cannot be written here (Operation not permitted)"), std::string::npos) << trace;
    EXPECT_EQ(initialize("I0:A"), 0);
    EXPECT_EQ(labelOfServedImage(), "DISK A");
    EXPECT_EQ(quit().exitCode, 0);
}

TEST_F(Images, ARootThatCannotBeEnteredEndsTheStart) {
    startServer({"/P1", "/D1541", "/FTEST.D64", "--root", dir.file("nowhere")});
    const ProcessResult r = server->wait(std::chrono::seconds(10));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find("The root folder " + dir.file("nowhere") + " cannot be entered: No such file or directory"),
              std::string::npos)
        << r.out;
    EXPECT_FALSE(std::filesystem::exists(image())) << "nothing created outside the root";
}

}  // namespace
}  // namespace vesparo::test
