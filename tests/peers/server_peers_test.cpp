// The whole road with a peer at each end: a disk formatted by the drive through the
// server is one cc1541 accepts, and a file cc1541 wrote comes back byte for byte when
// the drive loads it through the server.
#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "tests/support/listing.hpp"
#include "tests/support/process.hpp"
#include "tests/support/temp_dir.hpp"

namespace vesparo::test {
namespace {

using namespace std::chrono_literals;

// Runs a drive script against the server serving `image` in `dir`; both must end well.
void session(const TempDir& dir, const std::string& image, const std::string& script) {
    writeText(dir.file("script.txt"), script);
    Child drive({binary("vesparo-drive"), "--cable=" + dir.file("c.cable"), "--timeout", "10", dir.file("script.txt")},
                dir.path(), false);
    Child server({binary("vesparo"), "--cable=" + dir.file("c.cable"), "/P1", "/D1541", "/F" + image}, dir.path(),
                 false);
    const ProcessResult d = drive.wait(60s);
    const ProcessResult s = server.wait(10s);
    ASSERT_EQ(d.exitCode, 0) << d.err;
    ASSERT_EQ(s.exitCode, 0) << s.out;
}

class ServerPeers : public ::testing::Test {
protected:
    void SetUp() override {
        cc1541 = findProgram("cc1541");
        if (cc1541.empty()) GTEST_SKIP() << "cc1541 is not installed (scripts/setup.sh installs it)";
    }
    std::string cc1541;
    TempDir dir;
};

TEST_F(ServerPeers, ADiskFormattedThroughTheServerIsValidDosFormat) {
    session(dir, "WORK.D64", "connect\nnew WORK DISK,WD\nquit\n");
    writeText(dir.file("hello.prg"), std::string("\x01\x08hello", 7));
    // -V: cc1541 writes only into an image that is valid DOS format.
    const ProcessResult r = run({cc1541, "-V", "-f", "HELLO", "-w", dir.file("hello.prg"), dir.file("WORK.D64")});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    const ProcessResult listing = run({cc1541, dir.file("WORK.D64")});
    EXPECT_NE(listing.out.find("work disk"), std::string::npos) << listing.out;
    EXPECT_NE(listing.out.find("\"HELLO\""), std::string::npos) << listing.out;
}

TEST_F(ServerPeers, AFileWrittenByTheOtherToolLoadsThroughTheServer) {
    std::string program;
    for (int i = 0; i < 3000; ++i) program += static_cast<char>((i * 7 + 3) & 0xFF);
    writeText(dir.file("game.prg"), program);
    // The other tool stores a lower-case name as the capitals a Commodore shows.
    const ProcessResult made = run({cc1541, "-n", "games", "-f", "game", "-w", dir.file("game.prg"), dir.file("GAMES.D64")});
    ASSERT_EQ(made.exitCode, 0) << made.out << made.err;
    session(dir, "GAMES.D64", "connect\nload GAME " + dir.file("loaded.prg") + "\nquit\n");
    const std::string loaded = readText(dir.file("loaded.prg"));
    EXPECT_EQ(loaded.size(), program.size());
    EXPECT_TRUE(loaded == program) << "the loaded bytes differ from the file written";
}

TEST_F(ServerPeers, AFortyTrackImageOfThePeerIsListedAndLoadedThroughTheServer) {
    struct File {
        const char* name;
        std::size_t size;
        std::vector<std::string> options;  // before -w
    };
    const File files[] = {
        {"first", 700, {}},
        {"high", 10000, {"-r", "36"}},  // tracks 36 and up
        {"higher", 3000, {"-r", "39", "-T", "SEQ"}},
        {"low", 3000, {}},
    };
    std::vector<std::string> make{cc1541, "-q", "-4", "-n", "forty"};
    std::vector<std::string> payloads;
    for (const File& f : files) {
        std::string bytes;
        for (std::size_t i = 0; i < f.size; ++i) bytes += static_cast<char>((i * 11 + f.size) & 0xFF);
        writeText(dir.file(std::string(f.name) + ".bin"), bytes);
        payloads.push_back(bytes);
        make.insert(make.end(), {"-f", f.name});
        make.insert(make.end(), f.options.begin(), f.options.end());
        make.insert(make.end(), {"-w", dir.file(std::string(f.name) + ".bin")});
    }
    make.push_back(dir.file("FORTY.D64"));
    const ProcessResult made = run(make);
    ASSERT_EQ(made.exitCode, 0) << made.out << made.err;
    ASSERT_EQ(readBytes(dir.file("FORTY.D64")).size(), 196608u) << "a 40-track image";

    const ProcessResult ours = run({binary("vesparo-image"), "dir", dir.file("FORTY.D64")});
    const ProcessResult theirs = run({cc1541, "-U", "0", dir.file("FORTY.D64")});
    ASSERT_EQ(ours.exitCode, 0) << ours.err;
    const std::vector<Listed> listed = entriesOf(ours.out);
    EXPECT_EQ(listed, entriesOf(theirs.out)) << ours.out << theirs.out;
    EXPECT_EQ(listed.size(), 4u) << ours.out;
    EXPECT_EQ(blocksFreeOf(ours.out), blocksFreeOf(theirs.out)) << "both count tracks 1 to 35";
    for (const auto& [name, track] : {std::pair{"HIGH", "36/"}, {"HIGHER", "39/"}}) {
        const ProcessResult found = run({binary("vesparo-image"), "find", dir.file("FORTY.D64"), name});
        EXPECT_NE(found.out.find("first block " + std::string(track)), std::string::npos) << found.out;
    }

    // The image tool takes every file out byte for byte, tracks 36 to 40 included.
    const std::string out = dir.file("extracted");
    std::filesystem::create_directory(out);
    const ProcessResult extracted = run({binary("vesparo-image"), "extract", dir.file("FORTY.D64"), "*"}, {}, out);
    ASSERT_EQ(extracted.exitCode, 0) << extracted.out << extracted.err;
    for (std::size_t i = 0; i < std::size(files); ++i) {
        const bool seq = std::find(files[i].options.begin(), files[i].options.end(), "SEQ") != files[i].options.end();
        EXPECT_TRUE(readText(out + "/" + files[i].name + (seq ? ".seq" : ".prg")) == payloads[i]) << files[i].name;
    }

    std::string script = "connect\n";
    for (const File& f : files) script += "load " + upper(f.name) + " " + dir.file(std::string(f.name) + ".out") + "\n";
    session(dir, "FORTY.D64", script + "quit\n");
    for (std::size_t i = 0; i < std::size(files); ++i) {
        const std::string loaded = readText(dir.file(std::string(files[i].name) + ".out"));
        EXPECT_EQ(loaded.size(), payloads[i].size()) << files[i].name;
        EXPECT_TRUE(loaded == payloads[i]) << files[i].name << ": the loaded bytes differ from the file written";
    }
}

// Files the drive saved through the server, as a Commodore user saves them: both peers
// list them as ours does and take them out byte for byte.
TEST_F(ServerPeers, FilesTheDriveSavedThroughTheServerAreReadByThePeers) {
    const std::string cbmconvert = findProgram("cbmconvert");
    if (cbmconvert.empty()) GTEST_SKIP() << "cbmconvert is not installed (scripts/setup.sh installs it)";
    ASSERT_EQ(run({binary("vesparo-image"), "create", dir.file("WORK.D64"), "--label", "WORK"}).exitCode, 0);
    const std::vector<std::pair<std::string, std::size_t>> files = {{"game", 9000}, {"tool", 254}, {"notes", 255}};
    std::string script = "connect\n";
    for (const auto& [name, size] : files) {
        std::string bytes;
        for (std::size_t i = 0; i < size; ++i) bytes += static_cast<char>((i * 13 + size) & 0xFF);
        writeText(dir.file(name + ".prg"), bytes);
        script += "save " + dir.file(name + ".prg") + "\n";
    }
    session(dir, "WORK.D64", script + "quit\n");

    const ProcessResult ours = run({binary("vesparo-image"), "dir", dir.file("WORK.D64")});
    const ProcessResult theirs = run({cc1541, dir.file("WORK.D64")});
    EXPECT_EQ(entriesOf(ours.out), entriesOf(theirs.out)) << ours.out << theirs.out;
    EXPECT_EQ(entriesOf(ours.out).size(), files.size()) << ours.out;
    EXPECT_EQ(blocksFreeOf(ours.out), blocksFreeOf(theirs.out));

    const std::string out = dir.file("native");
    std::filesystem::create_directory(out);
    const ProcessResult extracted = run({cbmconvert, "-N", "-d", dir.file("WORK.D64")}, {}, out);
    ASSERT_EQ(extracted.exitCode, 0) << extracted.out << extracted.err;
    for (const auto& [name, size] : files)
        EXPECT_TRUE(readText(out + "/" + name + ".prg") == readText(dir.file(name + ".prg"))) << name;
}

}  // namespace
}  // namespace vesparo::test
