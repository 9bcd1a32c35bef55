// vesparo-image write, extract, rename, label and validate as a user runs them: files
// come back byte for byte on every kind, names follow the PETSCII rules, a change that
// fails or is killed leaves the image as it was, and the listing and the sector dump
// are the virtual drive's.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/d64_image.hpp"
#include "tests/support/process.hpp"
#include "tests/support/temp_dir.hpp"

namespace vesparo::test {
namespace {

using namespace std::chrono_literals;

ProcessResult tool(const std::vector<std::string>& args, const std::string& cwd = {}) {
    std::vector<std::string> argv{binary("vesparo-image")};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, {}, cwd, std::chrono::seconds(60));
}

bool contains(const std::string& text, const std::string& needle) { return text.find(needle) != std::string::npos; }

std::vector<std::uint8_t> payload(std::size_t size, unsigned seed) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>((i * 131 + seed * 7 + i / 254) ^ seed);
    return bytes;
}

// The count in "..., N blocks free" of a command's last line.
int blocksFreeIn(const std::string& out) {
    static const std::regex count(R"((\d+) blocks free)");
    std::smatch m;
    std::string last;
    for (auto it = std::sregex_iterator(out.begin(), out.end(), count); it != std::sregex_iterator(); ++it)
        last = (*it)[1];
    return last.empty() ? -1 : std::stoi(last);
}

// Files left in the folder besides the ones named: a working copy left behind.
std::vector<std::string> strayFiles(const TempDir& dir, const std::vector<std::string>& known) {
    std::vector<std::string> stray;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        const std::string name = entry.path().filename().string();
        if (std::find(known.begin(), known.end(), name) == known.end()) stray.push_back(name);
    }
    return stray;
}

// An image file's extension, and the kind where the extension does not tell it.
struct KindCase {
    const char* extension;
    const char* kind;
    std::size_t grownTo = 0;  // a variant: the new image grown to this size with bytes 01
};

void PrintTo(const KindCase& c, std::ostream* os) {
    *os << c.extension << " " << c.kind;
    if (c.grownTo != 0) *os << " " << c.grownTo;
}

class RoundTrip : public ::testing::TestWithParam<KindCase> {
protected:
    // The command for this case's image, with --kind where it is needed.
    ProcessResult on(std::vector<std::string> args, const std::string& cwd = {}) {
        if (*GetParam().kind != 0) args.insert(args.end(), {"--kind", GetParam().kind});
        return tool(args, cwd);
    }
};

TEST_P(RoundTrip, FilesComeBackByteForByteAndTheDiskStaysValid) {
    TempDir dir;
    const std::string image = dir.file(std::string("disk.") + GetParam().extension);
    ASSERT_EQ(on({"create", image}).exitCode, 0);
    // Tracks 36 to 40 and error bytes ("no error") past the end of a new image.
    std::vector<std::uint8_t> tail;
    if (GetParam().grownTo != 0) {
        std::vector<std::uint8_t> bytes = readBytes(image);
        tail.assign(GetParam().grownTo - bytes.size(), 0x01);
        bytes.insert(bytes.end(), tail.begin(), tail.end());
        writeBytes(image, bytes);
    }
    const auto validates = [&](const std::string& after) {
        const ProcessResult v = on({"validate", image});
        EXPECT_EQ(v.exitCode, 0) << after << ":\n" << v.out << v.err;
    };
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files;
    int free = -1;
    unsigned seed = 1;
    for (const std::size_t size : {0u, 1u, 253u, 254u, 255u, 508u, 509u, 10240u}) {
        const std::string name = "f" + std::to_string(size) + ".prg";
        files.emplace_back(name, payload(size, seed++));
        writeBytes(dir.file(name), files.back().second);
        const ProcessResult w = on({"write", image, dir.file(name)});
        ASSERT_EQ(w.exitCode, 0) << w.err;
        free = blocksFreeIn(w.out);
        validates("write " + name);
    }
    // The blocks listed free hold exactly one more file.
    files.emplace_back("fill.seq", payload(static_cast<std::size_t>(free) * 254, seed++));
    writeBytes(dir.file("fill.seq"), files.back().second);
    ProcessResult w = on({"write", image, dir.file("fill.seq")});
    ASSERT_EQ(w.exitCode, 0) << w.err;
    EXPECT_EQ(blocksFreeIn(w.out), 0) << w.out;
    validates("filling the disk");

    const std::string out = dir.file("out");
    std::filesystem::create_directory(out);
    const ProcessResult x = on({"extract", image, "*"}, out);
    ASSERT_EQ(x.exitCode, 0) << x.err;
    for (const auto& [name, bytes] : files) EXPECT_EQ(readBytes(out + "/" + name), bytes) << name;

    ASSERT_EQ(on({"rename", image, "F509", "renamed"}).exitCode, 0);
    validates("rename");
    ASSERT_EQ(on({"extract", image, "RENAMED", "--out", dir.file("back.prg")}).exitCode, 0);
    EXPECT_EQ(readBytes(dir.file("back.prg")), files[6].second);
    ASSERT_EQ(on({"scratch", image, "FILL"}).exitCode, 0);
    validates("scratch");
    if (GetParam().grownTo != 0) {
        const std::vector<std::uint8_t> after = readBytes(image);
        ASSERT_EQ(after.size(), GetParam().grownTo);
        EXPECT_TRUE(std::equal(tail.begin(), tail.end(), after.end() - static_cast<std::ptrdiff_t>(tail.size())))
            << "tracks 36 to 40 and the error bytes are as they were";
    }
}

INSTANTIATE_TEST_SUITE_P(EveryKind, RoundTrip,
                         ::testing::Values(KindCase{"d64", ""}, KindCase{"d64", "", 175531},
                                           KindCase{"d64", "", 196608}, KindCase{"d64", "", 197376},
                                           KindCase{"d64", "4040"}, KindCase{"d71", ""}, KindCase{"d71", "", 351062},
                                           KindCase{"d81", ""}, KindCase{"d81", "", 822400}, KindCase{"d80", ""},
                                           KindCase{"d82", ""}, KindCase{"d30", ""}, KindCase{"d16", ""}));

class Transfer : public ::testing::Test {
protected:
    void SetUp() override {
        image = dir.file("disk.d64");
        ASSERT_EQ(tool({"create", image}).exitCode, 0);
    }
    TempDir dir;
    std::string image;
};

TEST_F(Transfer, NamesAreTypedInAsciiAndStoredInPetscii) {
    writeBytes(dir.file("data.bin"), payload(300, 3));
    // Letters of either case are the capitals $41-$5A; {$xx} is any byte.
    ASSERT_EQ(tool({"write", image, dir.file("data.bin"), "--name", "Hello{$01}/1"}).exitCode, 0);
    const D64Image disk = D64Image::load(image);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(disk.slot(18, 1, 0) + 3), 10), "HELLO\x01/1\xA0\xA0");
    const ProcessResult listing = tool({"dir", image});
    EXPECT_TRUE(contains(listing.out, "\"HELLO{$01}/1\"")) << listing.out;
    EXPECT_EQ(tool({"find", image, "hello*"}).exitCode, 0) << "a pattern is typed the same way";
    // The default PC name is the listed one in lower case; a "/" stays in the name.
    const ProcessResult x = tool({"extract", image, "HELLO*"}, dir.path());
    ASSERT_EQ(x.exitCode, 0) << x.err;
    EXPECT_EQ(readBytes(dir.file("hello{$01}{$2f}1.prg")), payload(300, 3));

    for (const std::string bad : {"SEVENTEEN LETTERS", "A*", "A?", "A\"B", "A,B", "A:B", "A=B", "{$A0}A", "{x}", "\xC3\xA9", ""}) {
        if (!bad.empty()) {  // an empty --name gives the default name
            EXPECT_EQ(tool({"write", image, dir.file("data.bin"), "--name", bad}).exitCode, 2) << bad;
        }
        EXPECT_EQ(tool({"add", image, bad}).exitCode, 2) << bad;
        EXPECT_EQ(tool({"rename", image, "HELLO*", bad}).exitCode, 2) << bad;
    }
    EXPECT_EQ(tool({"write", image, dir.file("data.bin"), "--type", "REL"}).exitCode, 2);
}

TEST_F(Transfer, NameAndTypeComeFromThePcFile) {
    writeBytes(dir.file("notes.SEQ"), payload(10, 1));
    writeBytes(dir.file("tool.usr"), payload(10, 2));
    writeBytes(dir.file("plain.txt"), payload(10, 3));
    for (const char* file : {"notes.SEQ", "tool.usr", "plain.txt"}) ASSERT_EQ(tool({"write", image, dir.file(file)}).exitCode, 0);
    const ProcessResult listing = tool({"dir", image});
    EXPECT_TRUE(contains(listing.out, "1    \"NOTES\"            SEQ\n")) << listing.out;
    EXPECT_TRUE(contains(listing.out, "1    \"TOOL\"             USR\n")) << listing.out;
    EXPECT_TRUE(contains(listing.out, "1    \"PLAIN.TXT\"        PRG\n")) << listing.out;

    // An existing name: refused, unless replaced by a file of the same type.
    writeBytes(dir.file("notes.seq"), payload(600, 4));
    EXPECT_EQ(tool({"write", image, dir.file("notes.seq")}).exitCode, 1);
    ASSERT_EQ(tool({"write", image, dir.file("notes.seq"), "--replace"}).exitCode, 0);
    ASSERT_EQ(tool({"extract", image, "NOTES", "--out", dir.file("back")}).exitCode, 0);
    EXPECT_EQ(readBytes(dir.file("back")), payload(600, 4));
    EXPECT_EQ(tool({"extract", image, "NOTES", "--out", dir.file("back")}).exitCode, 1) << "the PC file exists";
    EXPECT_EQ(tool({"extract", image, "NOTES", "--out", dir.file("back"), "--force"}).exitCode, 0);
    EXPECT_EQ(tool({"extract", image, "*", "--out", dir.file("one")}).exitCode, 2) << "three files, one PC file";
    ASSERT_EQ(tool({"extract", image, "*", "--out", dir.file("one"), "--first"}).exitCode, 0);
    EXPECT_EQ(readBytes(dir.file("one")), payload(600, 4)) << "the new NOTES took the first free slot, its old one";
}

TEST_F(Transfer, AFullDiskRefusesTheFileAndLeavesTheImageAsItWas) {
    writeBytes(dir.file("fill.prg"), payload(664 * 254, 5));
    ASSERT_EQ(tool({"write", image, dir.file("fill.prg")}).exitCode, 0);
    writeBytes(dir.file("more.prg"), payload(1, 6));
    ::chmod(image.c_str(), 0640);
    const std::vector<std::uint8_t> before = readBytes(image);
    const ProcessResult r = tool({"write", image, dir.file("more.prg")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(contains(r.err, "72, DISK FULL")) << r.err;
    EXPECT_EQ(readBytes(image), before);
    EXPECT_EQ(strayFiles(dir, {"disk.d64", "fill.prg", "more.prg"}), std::vector<std::string>{});
    EXPECT_EQ(tool({"write", image, dir.path(), "--name", "FOLDER"}).exitCode, 1) << "a folder is no file to write";
    EXPECT_EQ(readBytes(image), before);
    // A write the image refuses (read-only) changes nothing either.
    ::chmod(image.c_str(), 0440);
    ASSERT_EQ(tool({"scratch", image, "FILL"}).exitCode, 1);
    EXPECT_EQ(readBytes(image), before);
    ::chmod(image.c_str(), 0640);

    // A change that completes keeps the image's permissions, and a link stays a link.
    const std::string link = dir.file("link.d64");
    ASSERT_EQ(::symlink(image.c_str(), link.c_str()), 0);
    ASSERT_EQ(tool({"scratch", link, "FILL"}).exitCode, 0);
    struct stat info {};
    ASSERT_EQ(::lstat(link.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    ASSERT_EQ(::stat(image.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(blocksFreeIn(tool({"validate", image}).out), 664);
}

TEST_F(Transfer, AFullDirectoryRefusesTheFileAndLeavesTheImageAsItWas) {
    for (int i = 0; i < 144; ++i) ASSERT_EQ(tool({"add", image, "F" + std::to_string(i)}).exitCode, 0) << i;
    writeBytes(dir.file("more.prg"), payload(10, 8));
    const std::vector<std::uint8_t> before = readBytes(image);
    const ProcessResult r = tool({"write", image, dir.file("more.prg")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(contains(r.err, "72, DISK FULL")) << r.err;
    EXPECT_EQ(readBytes(image), before);
}

TEST_F(Transfer, AWriteKilledMidwayLeavesTheImageAsItWas) {
    const std::string big = dir.file("disk.d16");
    ASSERT_EQ(tool({"create", big}).exitCode, 0);
    writeBytes(dir.file("huge.prg"), payload(60000 * 254, 7));
    const std::vector<std::uint8_t> before = readBytes(big);
    Child writer({binary("vesparo-image"), "write", big, dir.file("huge.prg")}, dir.path(), false);
    // The working copy appears beside the image; once it is whole, the writer fills it
    // block by block: kill it then.
    bool copied = false;
    for (const auto until = std::chrono::steady_clock::now() + 30s; !copied && std::chrono::steady_clock::now() < until;) {
        const std::vector<std::string> copy = strayFiles(dir, {"disk.d64", "disk.d16", "huge.prg"});
        std::error_code ignored;
        copied = copy.size() == 1 && std::filesystem::file_size(dir.file(copy.front()), ignored) == before.size();
        if (!copied) std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(copied);
    std::this_thread::sleep_for(300ms);
    writer.signal(SIGKILL);
    const ProcessResult end = writer.wait(10s);
    ASSERT_EQ(end.exitCode, 128 + SIGKILL) << "the write ended before it was killed";
    EXPECT_EQ(readBytes(big), before);
    EXPECT_EQ(tool({"validate", big}).exitCode, 0);
}

// Working copies a killed command left behind go with the next change of that image;
// one that a live process holds, and another image's, stay.
TEST_F(Transfer, AChangeRemovesTheStaleWorkingCopiesOfItsImage) {
    for (const char* name : {".disk.d64.vesparo-AbC123", ".disk.d64.vesparo-held00", ".other.d64.vesparo-AbC123"})
        writeText(dir.file(name), "left behind");
    const int held = ::open(dir.file(".disk.d64.vesparo-held00").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    const ProcessResult r = tool({"add", image, "NEW"});
    ::close(held);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> left = strayFiles(dir, {"disk.d64"});
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{".disk.d64.vesparo-held00", ".other.d64.vesparo-AbC123"}));
}

// A file-size limit below the image's size: the command says so, and leaves neither
// a changed image nor its working copy.
TEST_F(Transfer, AFileSizeLimitIsReportedAndItsWorkingCopyRemoved) {
    writeBytes(dir.file("data.prg"), payload(3000, 5));
    const std::vector<std::uint8_t> before = readBytes(image);
    const ProcessResult r = run({"/bin/sh", "-c", "ulimit -f 100 && exec \"$0\" \"$@\"", binary("vesparo-image"),
                                 "write", image, dir.file("data.prg")},
                                {}, dir.path(), std::chrono::seconds(30));
    EXPECT_EQ(r.exitCode, 1) << "reported, not killed by SIGXFSZ: " << r.err;
    EXPECT_TRUE(contains(r.err, "file-size limit")) << r.err;
    EXPECT_EQ(readBytes(image), before);
    EXPECT_EQ(strayFiles(dir, {"disk.d64", "data.prg"}), std::vector<std::string>{});
}

// A new name replaces the whole name field; a name another file has is refused; a
// name may have all 16 characters, not 17.
TEST_F(Transfer, RenameTakesShorterAndFullLengthNamesAndRefusesATakenOne) {
    ASSERT_EQ(tool({"add", image, "A LONGER NAME"}).exitCode, 0);
    ASSERT_EQ(tool({"add", image, "OTHER"}).exitCode, 0);
    ProcessResult r = tool({"rename", image, "A LONGER NAME", "AB"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const auto nameField = [&] {
        const std::vector<std::uint8_t> bytes = readBytes(image);
        const std::size_t at = D64Image::offset(18, 1) + 5;
        return std::string(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                           bytes.begin() + static_cast<std::ptrdiff_t>(at + 16));
    };
    EXPECT_EQ(nameField(), "AB" + std::string(14, '\xA0')) << "nothing of the old name is left";

    const std::vector<std::uint8_t> before = readBytes(image);
    r = tool({"rename", image, "AB", "OTHER"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(contains(r.err, "63, FILE EXISTS")) << r.err;
    EXPECT_EQ(readBytes(image), before);

    r = tool({"rename", image, "AB", "SIXTEEN CHARS..!"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(nameField(), "SIXTEEN CHARS..!");
    r = tool({"rename", image, "SIXTEEN CHARS..!", "SEVENTEEN CHARS.."});
    EXPECT_EQ(r.exitCode, 2);
    writeText(dir.file("data.prg"), "DATA");
    r = tool({"write", image, dir.file("data.prg"), "--name", "FULL LENGTH NAME"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(contains(tool({"dir", image}).out, "\"FULL LENGTH NAME\"")) << tool({"dir", image}).out;
}

// A directory sector that cannot be read stops the write before anything is written:
// a new D16 has no track 255 yet, and its directory runs there.
TEST_F(Transfer, ADirectoryThatCannotBeReadStopsTheWrite) {
    const std::string d16 = dir.file("disk.d16");
    ASSERT_EQ(tool({"create", d16}).exitCode, 0);
    std::vector<std::uint8_t> bytes = readBytes(d16);
    const std::size_t first = (17 * 256 + 1) * 256;  // 18/1
    bytes[first] = 255;
    bytes[first + 1] = 0;
    writeBytes(d16, bytes);
    writeText(dir.file("data.prg"), "DATA");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"write", d16, dir.file("data.prg")}, std::vector<std::string>{"add", d16, "NEW"}}) {
        const ProcessResult r = tool(args);
        EXPECT_EQ(r.exitCode, 1) << args[0];
        EXPECT_TRUE(contains(r.err, "directory sector 255/0 cannot be read")) << r.err;
        EXPECT_TRUE(contains(r.err, "20, READ ERROR, 255, 0")) << r.err;
        EXPECT_EQ(readBytes(d16), bytes) << args[0];
    }
}

TEST_F(Transfer, ExtractToStandardOutputWritesTheBytesAlone) {
    const std::vector<std::uint8_t> bytes = payload(600, 9);
    writeBytes(dir.file("data.prg"), bytes);
    ASSERT_EQ(tool({"write", image, dir.file("data.prg")}).exitCode, 0);
    const ProcessResult r = tool({"extract", image, "DATA", "--out", "-"}, dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, std::string(bytes.begin(), bytes.end()));
    EXPECT_TRUE(contains(r.err, "Extracted \"DATA\" PRG, 3 blocks (600 bytes) to standard output")) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("-")));
}

TEST_F(Transfer, ExtractReportsADamagedChainAndGivesWhatWasRead) {
    D64Image disk;
    disk.chain({{17, 0}, {17, 1}, {17, 2}});
    for (int s = 0; s < 3; ++s)
        for (int i = 2; i < 256; ++i) disk.sector(17, s)[i] = static_cast<std::uint8_t>(s + 1);
    disk.link(17, 2, 17, 0);  // back to the first block
    disk.entry(18, 1, 0, {0x82, "LOOP", 17, 0, 3});
    disk.chain({{19, 0}});
    disk.link(19, 0, 0, 4);
    disk.entry(18, 1, 1, {0x81, "COUNT", 19, 0, 5});
    disk.save(image);
    ProcessResult r = tool({"extract", image, "LOOP", "--out", dir.file("loop")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(contains(r.err, "loops back to block 17/0")) << r.err;
    EXPECT_EQ(readBytes(dir.file("loop")).size(), 3u * 254);
    r = tool({"extract", image, "COUNT", "--out", dir.file("count")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(contains(r.err, "lists 5 blocks but its chain holds 1 block")) << r.err;
    EXPECT_EQ(readBytes(dir.file("count")), std::vector<std::uint8_t>(3, 0));
}

// Two entries of one name: the second file is named as the listing names a twin,
// and no file written by the command is written over.
TEST_F(Transfer, ExtractNamesTwinsApartAndNeverOverwritesItsOwnFiles) {
    D64Image disk;
    const std::pair<int, int> blocks[] = {{17, 0}, {17, 1}, {17, 2}, {17, 3}};
    for (int i = 0; i < 4; ++i) {
        disk.chain({blocks[i]});
        disk.sector(17, i)[1] = 2;
        disk.sector(17, i)[2] = static_cast<std::uint8_t>('A' + i);
    }
    disk.entry(18, 1, 0, {0x82, "TWIN", 17, 0, 1});
    disk.entry(18, 1, 1, {0x82, "TWIN", 17, 1, 1});
    disk.entry(18, 1, 2, {0x82, "TWIN~1", 17, 2, 1});  // the name the rule would take first
    disk.entry(18, 1, 3, {0x81, "TWIN", 17, 3, 1});    // another type: another extension
    disk.save(image);
    writeText(dir.file("twin.prg"), "old");
    const ProcessResult r = tool({"extract", image, "*", "--force"}, dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(readText(dir.file("twin.prg")), "A") << "an old file is replaced (--force)";
    EXPECT_EQ(readText(dir.file("twin~2.prg")), "B");
    EXPECT_EQ(readText(dir.file("twin~1.prg")), "C");
    EXPECT_EQ(readText(dir.file("twin.seq")), "D");
    EXPECT_TRUE(contains(r.out, "Extracted \"TWIN\" PRG, 1 block (1 byte) to twin~2.prg\n")) << r.out;
}

TEST_F(Transfer, ValidateNamesEachProblemAndTheFixRebuildsTheMap) {
    D64Image disk;
    disk.chain({{17, 0}, {17, 1}});
    disk.entry(18, 1, 0, {0x82, "FIRST", 17, 0, 2});
    disk.chain({{17, 5}});
    disk.link(17, 5, 17, 1);  // into FIRST's last block
    disk.entry(18, 1, 1, {0x82, "SECOND", 17, 5, 2});
    disk.link(19, 0, 0, 10);  // a block of THIRD that the map marks free
    disk.entry(18, 1, 2, {0x81, "THIRD", 19, 0, 3});
    disk.allocate(20, 3);  // held by no file
    disk.sector(18, 0)[4 * 21] = 7;  // track 21 counts wrong
    disk.save(image);
    ProcessResult r = tool({"validate", image});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out,
              "block 17/1 of \"SECOND\" is also in \"FIRST\"\n"
              "\"THIRD\" lists 3 blocks, its chain holds 1\n"
              "block 19/0 of \"THIRD\" is marked free\n"
              "block 20/3 is marked in use, but no file holds it\n"
              "track 21 counts 7 free, its bitmap 19\n"
              "5 problems.\n");
    EXPECT_EQ(D64Image::load(image).bytes, disk.bytes) << "validating changes nothing";

    r = tool({"validate", image, "--fix"});
    EXPECT_EQ(r.exitCode, 1) << "the cross-link stays: mending it would change a file";
    EXPECT_TRUE(contains(r.out, "Left for the user (the fix changes no file's data):\n"
                                "block 17/1 of \"SECOND\" is also in \"FIRST\"\n"))
        << r.out;
    const D64Image fixed = D64Image::load(image);
    EXPECT_FALSE(fixed.isFree(19, 0));
    EXPECT_TRUE(fixed.isFree(20, 3));
    EXPECT_EQ(fixed.freeCount(21), 19);
    EXPECT_EQ(fixed.blocksFree(), 664 - 4);
    EXPECT_EQ(fixed.slot(18, 1, 2)[28], 1) << "THIRD's block count follows its chain";
    for (int t = 1; t <= 35; ++t) {
        if (t == 18) continue;
        for (int s = 0; s < D64Image::sectorsOf(t); ++s)
            EXPECT_EQ(0, std::memcmp(fixed.sector(t, s), disk.sector(t, s), 256)) << t << "/" << s;
    }
}

TEST_F(Transfer, ValidateReportsADirectorySectorMarkedFreeAndTheFixTakesItBack) {
    D64Image disk;
    disk.sector(18, 0)[4 * 18 + 1] |= 0x02;  // 18/1, the directory's first sector
    ++disk.sector(18, 0)[4 * 18];
    disk.save(image);
    ProcessResult r = tool({"validate", image});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "block 18/1 of the header, map or directory is marked free\n1 problem.\n");
    r = tool({"validate", image, "--fix"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_FALSE(D64Image::load(image).isFree(18, 1));
}

// A directory that breaks off hides the entries beyond the break: a map rebuilt from
// the rest would free their blocks.
TEST_F(Transfer, TheFixIsRefusedWhenTheDirectoryChainIsBroken) {
    D64Image disk;
    disk.chain({{17, 0}});
    disk.entry(18, 1, 0, {0x82, "SEEN", 17, 0, 1});
    disk.link(18, 1, 36, 0);
    disk.allocate(20, 3);  // a block of a file beyond the break
    disk.save(image);
    const ProcessResult r = tool({"validate", image, "--fix"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(contains(r.out, "the directory is broken: its link in 18/1 points to 36/0, which the disk lacks\n"))
        << r.out;
    EXPECT_TRUE(contains(r.err, "the map is not rebuilt")) << r.err;
    EXPECT_EQ(D64Image::load(image).bytes, disk.bytes);
    EXPECT_EQ(strayFiles(dir, {"disk.d64"}), std::vector<std::string>{});
}

// A sound GEOS disk is no damaged one: its VLIR file's info block, index and records
// stay in use, its block count as it was.
TEST_F(Transfer, ValidateAndTheFixLeaveASoundGeosDiskAsItIs) {
    D64Image disk;
    const std::string signature = "GEOS format V1.0";
    std::copy(signature.begin(), signature.end(), disk.sector(18, 0) + 0xAD);
    disk.sector(18, 0)[0xAB] = 19;  // the border block
    disk.sector(18, 0)[0xAC] = 5;
    disk.chain({{19, 5}});
    disk.chain({{19, 0}});  // the info block
    disk.chain({{19, 1}});  // the record index
    disk.chain({{20, 0}, {20, 1}, {20, 2}});
    disk.chain({{21, 0}});
    const std::uint8_t records[] = {20, 0, 21, 0, 0, 0};
    std::copy(std::begin(records), std::end(records), disk.sector(19, 1) + 2);
    disk.entry(18, 1, 0, {0x83, "DESKTOP", 19, 1, 6, 19, 0, 1});
    disk.slot(18, 1, 0)[22] = 6;
    disk.save(image);
    ProcessResult r = tool({"validate", image});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_TRUE(contains(r.out, "No problems")) << r.out;
    r = tool({"validate", image, "--fix"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(readBytes(image), disk.bytes);
}

TEST_F(Transfer, LabelAndIdGoWhereTheKindKeepsThem) {
    for (const char* kind : {"d64", "d71", "d81", "d80", "d82", "d16"}) {
        const std::string disk = dir.file(std::string("label.") + kind);
        ASSERT_EQ(tool({"create", disk, "--force"}).exitCode, 0);
        ASSERT_EQ(tool({"label", disk, "new name", "--id", "x9"}).exitCode, 0) << kind;
        const ProcessResult info = tool({"info", disk});
        EXPECT_TRUE(contains(info.out, "Label:        \"NEW NAME\"\nDisk ID:      X9\n")) << kind << info.out;
        EXPECT_EQ(tool({"validate", disk}).exitCode, 0) << kind;
    }
    // A 1581 keeps the disk ID in its two map sectors as well, as a new disk has it.
    const std::string fresh = dir.file("fresh.d81");
    ASSERT_EQ(tool({"create", fresh, "--id", "q7"}).exitCode, 0);
    constexpr std::size_t track40 = 399360;
    for (const std::string& disk : {fresh, dir.file("label.d81")}) {
        const std::vector<std::uint8_t> bytes = readBytes(disk);
        for (const std::size_t map : {track40 + 256, track40 + 512}) {
            EXPECT_EQ(bytes[map + 4], bytes[track40 + 22]) << disk << " map " << map;
            EXPECT_EQ(bytes[map + 5], bytes[track40 + 23]) << disk << " map " << map;
        }
    }
    EXPECT_EQ(readBytes(fresh)[track40 + 22], 'Q');
    EXPECT_EQ(readBytes(dir.file("label.d81"))[track40 + 23], '9');
    const std::string d30 = dir.file("label.d30");
    ASSERT_EQ(tool({"create", d30}).exitCode, 0);
    EXPECT_EQ(tool({"label", d30, "OLD DISK", "--id", "AB"}).exitCode, 2) << "a 3040 header has no disk ID";
    ASSERT_EQ(tool({"label", d30, "OLD DISK"}).exitCode, 0);
    EXPECT_TRUE(contains(tool({"info", d30}).out, "\"OLD DISK\"")) << tool({"info", d30}).out;
}

// The virtual drive reads the disk through the server; both tools list it alike.
class DriveAndImageTool : public ::testing::Test {
protected:
    ProcessResult driveScript(const std::string& script) {
        const std::string cable = dir.file("test.cable");
        writeText(dir.file("script"), script);
        Child drive({binary("vesparo-drive"), "--cable=" + cable, "--timeout", "10", dir.file("script")}, dir.path(),
                    false);
        for (int i = 0; i < 500 && !std::filesystem::exists(cable); ++i) std::this_thread::sleep_for(10ms);
        Child server({binary("vesparo"), "--cable=" + cable, "/P1", "/D1541", "/FDISK.D64"}, dir.path());
        const ProcessResult end = drive.wait(30s);
        server.wait(5s);
        std::filesystem::remove(cable);
        return end;
    }
    TempDir dir;
};

TEST_F(DriveAndImageTool, ListTheSameDiskAlike) {
    D64Image disk("ODD {$}\x01", "\x7B\xC1");
    disk.chain({{17, 0}});
    disk.entry(18, 1, 0, {0x82, "HELLO", 17, 0, 1});
    disk.entry(18, 1, 1, {0xC1, "LOCKED", 0, 0, 12345});
    disk.entry(18, 1, 2, {0x02, "SIXTEEN CHARS..!", 0, 0, 300});
    disk.entry(18, 1, 3, {0x83, std::string("lower\x01\xFF") + "~", 0, 0, 0});
    disk.entry(18, 1, 4, {0x07, "STRANGE", 0, 0, 2});
    disk.entry(18, 1, 5, {0x82, "SHIFT\xA0,8,1", 0, 0, 1});
    disk.entry(18, 1, 6, {0x82, "\xA0" "ALL OUTSIDE", 0, 0, 1});
    disk.save(dir.file("DISK.D64"));
    const ProcessResult listed = tool({"dir", dir.file("DISK.D64")});
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    const ProcessResult drive = driveScript("connect\ndir\nquit\n");
    ASSERT_EQ(drive.exitCode, 0) << drive.err;
    EXPECT_EQ(drive.out, "connected\n" + listed.out);
    EXPECT_TRUE(contains(listed.out, "\"{$6C}{$6F}{$77}{$65}{$72}{$01}{$FF}~\"")) << listed.out;
    EXPECT_TRUE(contains(listed.out, "0 \"ODD {$7B}$}{$01}        \" {$7B}{$C1} 2A\n")) << listed.out;
    EXPECT_TRUE(contains(listed.out, "\n1    \"SHIFT\",8,1        PRG\n")) << "all 16 bytes, as a drive prints them:\n"
                                                                       << listed.out;
    EXPECT_TRUE(contains(listed.out, "\n1    \"\"ALL OUTSIDE      PRG\n")) << listed.out;
}

TEST_F(DriveAndImageTool, TheDriveWritesASectorDumpedByTheImageTool) {
    D64Image source;
    for (int i = 0; i < 256; ++i) source.sector(3, 5)[i] = static_cast<std::uint8_t>(255 - i);
    source.save(dir.file("source.d64"));
    const ProcessResult dump = tool({"read", dir.file("source.d64"), "3", "5"});
    ASSERT_EQ(dump.exitCode, 0) << dump.err;
    writeText(dir.file("sector.txt"), dump.out);
    D64Image().save(dir.file("DISK.D64"));
    const ProcessResult drive = driveScript("connect\ntrack 1 2\nwrite " + dir.file("sector.txt") + "\nquit\n");
    ASSERT_EQ(drive.exitCode, 0) << drive.err;
    const D64Image written = D64Image::load(dir.file("DISK.D64"));
    EXPECT_EQ(0, std::memcmp(written.sector(1, 2), source.sector(3, 5), 256));
}

}  // namespace
}  // namespace vesparo::test
