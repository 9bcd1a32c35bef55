#include <sys/stat.h>

#include <filesystem>
#include <numeric>

#include "tests/e2e/server_session.hpp"

namespace vesparo::test {
namespace {

using namespace std::chrono_literals;

struct Entry {
    std::string name;
    int type;
    int blocks;
};

class Images : public ServerSession {
protected:
    int initialize(const std::string& name) {
        drive->requestJob(10);
        drive->sendByte(static_cast<std::uint8_t>(name.size()));
        for (char c : name) drive->sendByte(static_cast<std::uint8_t>(c));
        return drive->receiveByte();
    }

    std::vector<std::uint8_t> read(int track, int sector) {
        setTrack(track, sector);
        return readSector();
    }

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

    void makeImage(const std::string& name, const std::string& label) {
        std::vector<std::uint8_t> bytes(D64Image::imageSize, 0);
        const std::size_t header = D64Image::offset(18, 0);
        bytes[header] = 18;
        bytes[header + 1] = 1;
        bytes[header + 2] = 'A';
        for (std::size_t i = 0; i < 27; ++i) bytes[header + 144 + i] = 0xA0;
        std::copy(label.begin(), label.end(), bytes.begin() + static_cast<long>(header + 144));
        bytes[D64Image::offset(18, 1) + 1] = 0xFF;
        writeBytes(image(name), bytes);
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

TEST_F(Images, ANameThatIsThereButCannotBeReadIsLeftAlone) {
    // A link that leads nowhere: a blank disk must not appear at its far end.
    std::filesystem::create_symlink(dir.file("elsewhere.d64"), image());
    startServer();
    ASSERT_TRUE(server->waitForOutput("Waiting for connection....\n"));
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
    EXPECT_EQ(title, std::string("D64 IMAGE") + std::string(7, '\xA0'));
    std::vector<std::string> names;
    for (const Entry& e : entries) {
        names.push_back(e.name);
        EXPECT_EQ(e.type, 0x82) << e.name;
        EXPECT_EQ(e.blocks, 0) << e.name;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"A.D64", "B.D64", "DIRIMAGE.D64", "TEST.D64"}));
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

    // A second read of sector 0 ends the mode.
    userDir();
    EXPECT_EQ(labelOfServedImage(), "D64 IMAGE");
    EXPECT_EQ(labelOfServedImage(), "VESPARO");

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
    EXPECT_EQ(entries.size(), 11u);  // nine, the directory image and TEST.D64
    EXPECT_EQ(sectors, 2);
    EXPECT_EQ(labelOfServedImage(), "VESPARO");
    EXPECT_EQ(quit().exitCode, 0);
}

TEST_F(Images, MoreImagesThanTheDirectoryTrackHoldsEndTheListingCleanly) {
    for (int i = 0; i < 150; ++i) writeText(image("F" + std::to_string(1000 + i) + ".D64"), "");
    connect();
    drive->requestJob(11);
    int sectors = 0;
    const std::vector<Entry> entries = listDirectory(nullptr, &sectors);
    EXPECT_EQ(entries.size(), 144u) << "18 directory sectors of 8 entries";
    EXPECT_EQ(sectors, 18);
    EXPECT_EQ(entries.front().name, "DIRIMAGE.D64");
    EXPECT_TRUE(server->waitForOutput("8 images left out")) << server->outputSoFar();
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
    EXPECT_EQ(names, (std::vector<std::string>{"DIRIMAGE.D64", "MY_LONG_GAME_NAM", "SHORT.D64", "TEST.D64"}))
        << "the second long name lists like the first and gives way to it";
    EXPECT_EQ(initialize("I0:MY_LONG_GAME_NAM"), 0);
    EXPECT_EQ(labelOfServedImage(), "LONG ONE");
    EXPECT_EQ(initialize("I0:short"), 0);
    EXPECT_EQ(labelOfServedImage(), "SHORT");
    EXPECT_EQ(initialize("I0:SHORT.D64"), 0) << "the name as listed";
    EXPECT_EQ(labelOfServedImage(), "SHORT");
    EXPECT_EQ(quit().exitCode, 0);
}

}  // namespace
}  // namespace vesparo::test
