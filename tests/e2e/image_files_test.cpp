// Image files as users bring them: every accepted size served with the tracks it
// holds, its error bytes never changed, and anything that is no image refused by the
// server at start-up, by Initialize, by the directory of images and by vesparo-image.
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <set>

#include "tests/e2e/server_session.hpp"

namespace vesparo::test {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t fortyTrackSize = 196608;
constexpr const char* sizes1541 = "a 1541 image is a file of 174,848 bytes (35 tracks), 175,531 bytes";

bool contains(const std::string& text, const std::string& needle) { return text.find(needle) != std::string::npos; }

// A formatted 1541 disk of 35 or 40 tracks; tracks 36 to 40 hold a pattern of their
// place, and the error bytes (one per sector) codes that are mostly 01.
std::vector<std::uint8_t> imageBytes(int tracks, bool errorBytes) {
    std::vector<std::uint8_t> bytes = D64Image("VARIANT", "VA").bytes;
    for (int t = 36; t <= tracks; ++t)
        for (int s = 0; s < 17; ++s)
            for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<std::uint8_t>(t * 7 + s * 3 + i));
    const std::size_t sectors = bytes.size() / 256;
    if (errorBytes)
        for (std::size_t i = 0; i < sectors; ++i) bytes.push_back(i % 50 == 7 ? 0x05 : 0x01);
    return bytes;
}

std::vector<std::uint8_t> tail(const std::vector<std::uint8_t>& bytes, std::size_t from) {
    return from <= bytes.size() ? std::vector<std::uint8_t>(bytes.begin() + static_cast<long>(from), bytes.end())
                                : std::vector<std::uint8_t>{};
}

// Files named like images that are none, each with what the check says of it.
struct NotAnImage {
    std::string name;
    std::string says;
};

std::vector<NotAnImage> makeNotImages(const TempDir& dir) {
    const std::vector<NotAnImage> cases = {
        {"BAD0.D64", "is 0 bytes, not the size of a 1541 image"},
        {"BAD1.D64", "is 1 byte, not the size of a 1541 image"},
        {"BAD2.D64", "is 1,000 bytes, not the size of a 1541 image"},
        {"BAD3.D64", "is 174,847 bytes, not the size of a 1541 image"},
        {"BAD4.D64", "is 174,849 bytes, not the size of a 1541 image"},
        {"BAD5.D64", "is a folder, not an image file"},
        {"BAD6.D64", "cannot be read (Permission denied)"},
    };
    const std::size_t sizes[] = {0, 1, 1000, 174847, 174849};
    for (std::size_t i = 0; i < 5; ++i) writeBytes(dir.file(cases[i].name), std::vector<std::uint8_t>(sizes[i], 0x3C));
    std::filesystem::create_directory(dir.file(cases[5].name));
    writeBytes(dir.file(cases[6].name), D64Image().bytes);
    ::chmod(dir.file(cases[6].name).c_str(), 0);
    return cases;
}

// Every entry of the folder with its bytes (a folder as "<folder>").
std::map<std::string, std::vector<std::uint8_t>> snapshot(const TempDir& dir) {
    std::map<std::string, std::vector<std::uint8_t>> entries;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        const std::string name = entry.path().filename().string();
        if (name == "test.cable") continue;
        entries[name] = entry.is_directory() ? std::vector<std::uint8_t>{'<', '>'} : readBytes(entry.path().string());
    }
    return entries;
}

ProcessResult tool(const std::vector<std::string>& args) {
    std::vector<std::string> argv{binary("vesparo-image")};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, {}, {}, 20s);
}

class ImageFiles : public ServerSession {
protected:
    void write(int track, int sector, const std::vector<std::uint8_t>& bytes) {
        setTrack(track, sector);
        writeSector(bytes);
    }
    // The next session starts on a fresh cable.
    void endSession() {
        drive.reset();
        server.reset();
        std::filesystem::remove(cableFile());
    }
    void format(int track) {
        drive->requestJob(6);
        for (std::uint8_t b : {static_cast<std::uint8_t>(track), std::uint8_t{'V'}, std::uint8_t{'A'}}) drive->sendByte(b);
    }
    std::string servedLabel() {
        const auto header = read(18, 0);
        std::string label;
        for (std::size_t i = 144; i < 160 && header[i] != 0xA0; ++i) label += static_cast<char>(header[i]);
        return label;
    }
    // The names the directory of images lists.
    std::vector<std::string> imagesListed() {
        drive->requestJob(11);
        std::vector<std::string> names;
        for (auto place = std::make_pair(18, 1); place.first != 0;) {
            const auto block = read(place.first, place.second);
            for (std::size_t at = 2; at < 256; at += 32) {
                if (block[at] == 0) continue;
                std::string name;
                for (std::size_t i = at + 3; i < at + 19 && block[i] != 0xA0; ++i) name += static_cast<char>(block[i]);
                names.push_back(name);
            }
            place = {block[0], block[1]};
        }
        return names;
    }
};

TEST_F(ImageFiles, TheServerRefusesAtStartUpWhatIsNoImageAndChangesNothing) {
    const std::vector<NotAnImage> cases = makeNotImages(dir);
    const auto before = snapshot(dir);
    openDrive();  // one drive end for every try: each server is refused before it takes its end
    for (const NotAnImage& c : cases) {
        const ProcessResult r = run({binary("vesparo"), "--cable=" + cableFile(), "/P1", "/D1541", "/F" + c.name}, {},
                                    dir.path(), 10s);
        EXPECT_EQ(r.exitCode, 1) << c.name << "\n" << r.out;
        EXPECT_TRUE(contains(r.out, c.name + ": " + c.says + "; " + sizes1541)) << r.out;
        EXPECT_FALSE(contains(r.out, "Waiting for connection")) << r.out;
    }
    EXPECT_EQ(snapshot(dir), before) << "nothing created, nothing changed";

    // A device (the name is read in capitals and found ignoring case).
    const ProcessResult device =
        run({binary("vesparo"), "--cable=" + cableFile(), "/P1", "/D1541", "/F/dev/null"}, {}, dir.path(), 10s);
    EXPECT_EQ(device.exitCode, 1) << device.out;
    EXPECT_TRUE(contains(device.out, "/dev/null: is a device or special file, not an image file; " +
                                         std::string(sizes1541)))
        << device.out;

    // A missing image is created blank; where that cannot be done the server says so.
    const ProcessResult r =
        run({binary("vesparo"), "--cable=" + cableFile(), "/P1", "/D1541", "/FNOFOLDER/NEW.D64"}, {}, dir.path(), 10s);
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_TRUE(contains(r.out, "NOFOLDER/NEW.D64: no such file, and no blank image can be created there")) << r.out;
}

TEST_F(ImageFiles, InitializeRefusesWhatIsNoImageAndKeepsTheServedOne) {
    const std::vector<NotAnImage> cases = makeNotImages(dir);
    connect();
    for (const NotAnImage& c : cases) {
        EXPECT_EQ(initialize("I0:" + c.name.substr(0, 4)), 1) << c.name;
        EXPECT_EQ(servedLabel(), "VESPARO") << "after " << c.name;
    }
    const std::string trace = traceUntil("Initialize 7  I0:BAD6\n");
    server->waitForOutput("BAD6.D64: ");
    // A folder is browsed, not served: named without its ending it is no image at all.
    for (const NotAnImage& c : cases)
        EXPECT_EQ(contains(server->outputSoFar(), c.name + ": " + c.says + "; " + sizes1541), c.name != "BAD5.D64")
            << trace;
    EXPECT_EQ(quit().exitCode, 0);
}

TEST_F(ImageFiles, TheDirectoryOfImagesListsImagesOnly) {
    makeNotImages(dir);
    writeBytes(image("FORTY.D64"), imageBytes(40, false));
    writeBytes(image("ERRORS.D64"), imageBytes(35, true));
    connect();
    const std::vector<std::string> names = imagesListed();
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
              (std::set<std::string>{"BAD5.D64/", "ERRORS.D64", "FORTY.D64", "TEST.D64"}));
    // The folder is listed as a folder; the six files are left out, the first three named,
    // the one this server may not read under its own reason.
    EXPECT_TRUE(server->waitForOutput("5 files left out (BAD0.D64, BAD1.D64, BAD2.D64 and 2 more): not 1541 images of "
                                      "174,848 bytes (35 tracks), 175,531 bytes"))
        << server->outputSoFar();
    EXPECT_TRUE(server->waitForOutput("1 file left out (BAD6.D64): this server may not read it\n"))
        << server->outputSoFar();
    EXPECT_EQ(quit().exitCode, 0);
}

TEST_F(ImageFiles, ALoneFileLeftOutOfTheDirectoryOfImagesIsNamed) {
    writeBytes(image("short.d64"), std::vector<std::uint8_t>(1000, 0));
    connect();
    imagesListed();
    EXPECT_TRUE(server->waitForOutput("1 file left out (short.d64): not a 1541 image of 174,848 bytes (35 tracks)"))
        << server->outputSoFar();
    EXPECT_EQ(quit().exitCode, 0);
}

TEST_F(ImageFiles, EveryVariantServesTheTracksItHolds) {
    for (const bool errorBytes : {false, true}) {
        const std::vector<std::uint8_t> bytes = imageBytes(40, errorBytes);
        writeBytes(image("FORTY.D64"), bytes);
        connect({"/P1", "/D1541", "/FFORTY.D64"});
        for (const auto& [t, s] : {std::pair{36, 0}, {38, 9}, {40, 16}}) {
            const std::size_t at = D64Image::offset(t, s);
            EXPECT_EQ(read(t, s), std::vector<std::uint8_t>(bytes.begin() + static_cast<long>(at),
                                                             bytes.begin() + static_cast<long>(at + 256)))
                << t << "/" << s;
        }
        EXPECT_EQ(read(41, 0), std::vector<std::uint8_t>(256, 0)) << "past track 40";
        write(40, 16, std::vector<std::uint8_t>(256, 0xE4));
        EXPECT_EQ(read(40, 16), std::vector<std::uint8_t>(256, 0xE4));
        format(37);
        EXPECT_EQ(quit().exitCode, 0);

        const std::vector<std::uint8_t> after = readBytes(image("FORTY.D64"));
        ASSERT_EQ(after.size(), bytes.size());
        EXPECT_EQ(after[D64Image::offset(40, 16)], 0xE4);
        for (int s = 0; s < 17; ++s) EXPECT_EQ(after[D64Image::offset(37, s) + 100], 1) << "formatted 37/" << s;
        EXPECT_EQ(tail(after, fortyTrackSize), tail(bytes, fortyTrackSize)) << "the error bytes";
        endSession();
    }

    // The same places on a 35-track image: zeros, and nothing written there.
    for (const bool errorBytes : {false, true}) {
        const std::vector<std::uint8_t> bytes = imageBytes(35, errorBytes);
        writeBytes(image("SHORT.D64"), bytes);
        connect({"/P1", "/D1541", "/FSHORT.D64"});
        EXPECT_EQ(read(36, 0), std::vector<std::uint8_t>(256, 0));
        EXPECT_EQ(read(40, 16), std::vector<std::uint8_t>(256, 0));
        write(36, 0, std::vector<std::uint8_t>(256, 0xE4));
        format(36);
        EXPECT_EQ(quit().exitCode, 0);
        EXPECT_EQ(readBytes(image("SHORT.D64")), bytes);
        endSession();
    }
}

TEST_F(ImageFiles, ErrorBytesStayAsTheyWereThroughJobsAndTheImageTool) {
    const std::vector<std::uint8_t> bytes = imageBytes(35, true);
    ASSERT_EQ(bytes.size(), 175531u);
    writeBytes(image("ERRORS.D64"), bytes);
    connect({"/P1", "/D1541", "/FERRORS.D64"});
    write(35, 16, std::vector<std::uint8_t>(256, 0x7E));  // the last sector before the error bytes
    write(1, 0, std::vector<std::uint8_t>(256, 0x7E));
    format(35);
    format(34);
    EXPECT_EQ(quit().exitCode, 0);
    std::vector<std::uint8_t> after = readBytes(image("ERRORS.D64"));
    ASSERT_EQ(after.size(), bytes.size());
    EXPECT_EQ(after[D64Image::offset(1, 0)], 0x7E);
    EXPECT_EQ(tail(after, D64Image::imageSize), tail(bytes, D64Image::imageSize));

    // A file of blocks written and scratched again, besides an entry of none.
    std::vector<std::uint8_t> program(10000);
    for (std::size_t i = 0; i < program.size(); ++i) program[i] = static_cast<std::uint8_t>(i * 7);
    writeBytes(dir.file("program.prg"), program);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"add", image("ERRORS.D64"), "NEW FILE"},
          {"write", image("ERRORS.D64"), dir.file("program.prg")},
          {"label", image("ERRORS.D64"), "RELABELLED"},
          {"scratch", image("ERRORS.D64"), "*"}}) {
        const ProcessResult r = tool(args);
        EXPECT_EQ(r.exitCode, 0) << args[0] << ": " << r.err;
    }
    after = readBytes(image("ERRORS.D64"));
    ASSERT_EQ(after.size(), bytes.size());
    EXPECT_EQ(tail(after, D64Image::imageSize), tail(bytes, D64Image::imageSize));
    const ProcessResult info = tool({"info", image("ERRORS.D64")});
    EXPECT_TRUE(contains(info.out, "Variant:      35 tracks with error bytes\n")) << info.out;
    EXPECT_TRUE(contains(info.out, "Error bytes:  14 sectors not 01: 1/7 05, 3/15 05, ")) << info.out;
}

TEST_F(ImageFiles, TheImageToolRefusesWhatIsNoImageInEveryCommand) {
    const std::vector<NotAnImage> cases = makeNotImages(dir);
    const std::vector<std::vector<std::string>> commands = {
        {"dir"},         {"info"},           {"bam"},         {"read", "18", "0"}, {"find", "X"},
        {"add", "X"},    {"scratch", "X"},   {"extract", "X"}, {"rename", "X", "Y"}, {"label", "X"},
        {"validate"},    {"write", dir.file("program.prg")}};
    writeBytes(dir.file("program.prg"), {0x01, 0x08, 0x60});
    const auto before = snapshot(dir);
    for (const NotAnImage& c : cases) {
        for (const std::vector<std::string>& command : commands) {
            std::vector<std::string> args{command.front(), dir.file(c.name)};
            args.insert(args.end(), command.begin() + 1, command.end());
            const ProcessResult r = tool(args);
            EXPECT_EQ(r.exitCode, 1) << command.front() << " " << c.name;
            EXPECT_TRUE(contains(r.err, dir.file(c.name) + ": " + c.says + "; " + sizes1541))
                << command.front() << ": " << r.err;
        }
    }
    EXPECT_EQ(snapshot(dir), before);

    // A kind that does not fit the size.
    writeBytes(dir.file("disk.d64"), D64Image().bytes);
    const ProcessResult r = tool({"dir", dir.file("disk.d64"), "--kind", "1581"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(contains(r.err, dir.file("disk.d64") + ": is 174,848 bytes, not the size of a 1581 image; a 1581 "
                                                       "image is a file of 819,200 bytes (80 tracks) or 822,400 bytes "
                                                       "(80 tracks with error bytes)\n"))
        << r.err;
}

TEST_F(ImageFiles, EveryAcceptedSizeOfEveryKindMountsInTheImageTool) {
    struct Case {
        std::string kind;
        std::string extension;
        std::size_t bytes;
        std::string variant;
    };
    const Case cases[] = {
        {"1541", "d64", 174848, "35 tracks"},          {"1541", "d64", 175531, "35 tracks with error bytes"},
        {"1541", "d64", 196608, "40 tracks"},          {"1541", "d64", 197376, "40 tracks with error bytes"},
        {"4040", "d64", 197376, "40 tracks with error bytes"},
        {"1571", "d71", 349696, "70 tracks"},          {"1571", "d71", 351062, "70 tracks with error bytes"},
        {"1581", "d81", 819200, "80 tracks"},          {"1581", "d81", 822400, "80 tracks with error bytes"},
        {"8050", "d80", 533248, "77 tracks"},          {"8250", "d82", 1066496, "154 tracks"},
        {"3040", "d30", 176640, "35 tracks"},          {"d16", "d16", 16646144, "254 tracks written, track 255 not yet"},
        {"d16", "d16", 16711680, "255 tracks"},
    };
    for (const Case& c : cases) {
        const std::string path = dir.file("disk." + c.extension);
        ASSERT_EQ(tool({"create", path, "--force", "--kind", c.kind}).exitCode, 0) << c.kind;
        std::vector<std::uint8_t> bytes = readBytes(path);
        bytes.resize(c.bytes, 0x01);  // error bytes 01, or the tracks a new image lacks
        writeBytes(path, bytes);
        const ProcessResult r = tool({"info", path, "--kind", c.kind});
        EXPECT_EQ(r.exitCode, 0) << c.kind << " " << c.bytes << ": " << r.err;
        EXPECT_TRUE(contains(r.out, "Variant:      " + c.variant + "\n")) << r.out;
        EXPECT_EQ(tool({"dir", path, "--kind", c.kind}).exitCode, 0) << c.kind << " " << c.bytes;
    }
}

}  // namespace
}  // namespace vesparo::test
