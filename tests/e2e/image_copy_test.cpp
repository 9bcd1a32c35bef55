// vesparo-image copy and the several-files write: files between images of two kinds
// come across with their names, types and bytes, the destination stays valid (for
// cc1541 too, where it reads the kind), and a copy or write that cannot be completed
// leaves the destination byte for byte as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/process.hpp"
#include "tests/support/temp_dir.hpp"

namespace vesparo::test {
namespace {

ProcessResult tool(const std::vector<std::string>& args, const std::string& cwd = {}) {
    std::vector<std::string> argv{binary("vesparo-image")};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, {}, cwd, std::chrono::seconds(60));
}

bool contains(const std::string& text, const std::string& needle) { return text.find(needle) != std::string::npos; }

std::vector<std::uint8_t> payload(std::size_t size, unsigned seed) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>((i * 37 + seed * 13 + i / 254) ^ seed);
    return bytes;
}

// The entry lines of a listing (blocks, name, type), in capitals: ours and cc1541's
// (which shows the PETSCII capitals in lower case) then compare as they are.
std::vector<std::string> entriesOf(const std::string& listing) {
    static const std::regex entry(R"re(^(\d+)\s+"([^"]*)"\s+(\S+)\s*$)re");
    std::vector<std::string> lines;
    std::istringstream in(listing);
    for (std::string text; std::getline(in, text);) {
        std::smatch m;
        if (!std::regex_match(text, m, entry)) continue;
        std::string line = m[1].str() + " " + m[2].str() + " " + m[3].str();
        for (char& c : line) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        lines.push_back(line);
    }
    return lines;
}

ino_t inodeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

struct SourceFile {
    const char* pcName;  // as written and as extract names it
    std::size_t size;
};

const SourceFile sourceFiles[] = {
    {"empty.prg", 0}, {"one.prg", 1}, {"block.seq", 254}, {"spill.usr", 255}, {"long.prg", 10000},
};

struct KindPair {
    const char* from;
    const char* to;
};

void PrintTo(const KindPair& c, std::ostream* os) { *os << c.from << " to " << c.to; }

class CopyBetweenKinds : public ::testing::TestWithParam<KindPair> {
protected:
    TempDir dir;
};

TEST_P(CopyBetweenKinds, EveryFileComesAcrossByteForByte) {
    const std::string source = dir.file(std::string("source.") + GetParam().from);
    const std::string destination = dir.file(std::string("destination.") + GetParam().to);
    ASSERT_EQ(tool({"create", source}).exitCode, 0);
    ASSERT_EQ(tool({"create", destination}).exitCode, 0);
    std::vector<std::string> written;
    for (unsigned i = 0; i < std::size(sourceFiles); ++i) {
        written.push_back(dir.file(sourceFiles[i].pcName));
        writeBytes(written.back(), payload(sourceFiles[i].size, i));
    }
    std::vector<std::string> args{"write", source};
    args.insert(args.end(), written.begin(), written.end());
    ProcessResult r = tool(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_EQ(tool({"add", source, "LOCKED", "--type", "PRG<"}).exitCode, 0);
    ASSERT_EQ(tool({"add", source, "GONE", "--type", "DEL"}).exitCode, 0);

    r = tool({"copy", source, "*", destination});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "7 files copied")) << r.out;
    const std::vector<std::string> listed = entriesOf(tool({"dir", source}).out);
    EXPECT_EQ(entriesOf(tool({"dir", destination}).out), listed) << "names, types and blocks as the source's";
    ASSERT_EQ(listed.size(), std::size(sourceFiles) + 2);

    const std::string out = dir.file("out");
    std::filesystem::create_directory(out);
    r = tool({"extract", destination, "*"}, out);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (unsigned i = 0; i < std::size(sourceFiles); ++i)
        EXPECT_EQ(readBytes(out + "/" + sourceFiles[i].pcName), payload(sourceFiles[i].size, i)) << sourceFiles[i].pcName;
    r = tool({"validate", destination});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;

    const std::string cc1541 = findProgram("cc1541");
    const std::string kind = GetParam().to;
    if (kind != "d64" && kind != "d71" && kind != "d81") return;
    if (cc1541.empty()) GTEST_SKIP() << "the listing through cc1541 needs cc1541 (Debian package cc1541)";
    const ProcessResult theirs = run({cc1541, "-U", "0", destination});
    ASSERT_EQ(theirs.exitCode, 0) << theirs.err;
    EXPECT_EQ(entriesOf(theirs.out), listed) << theirs.out;
}

// Each kind as a source and as a destination.
INSTANTIATE_TEST_SUITE_P(Kinds, CopyBetweenKinds,
                         ::testing::Values(KindPair{"d64", "d81"}, KindPair{"d81", "d82"}, KindPair{"d82", "d16"},
                                           KindPair{"d16", "d71"}, KindPair{"d71", "d64"}));

class Copy : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(tool({"create", source}).exitCode, 0);
        ASSERT_EQ(tool({"create", destination}).exitCode, 0);
        writeBytes(dir.file("game.prg"), payload(600, 1));
        writeBytes(dir.file("notes.seq"), payload(100, 2));
        ASSERT_EQ(tool({"write", source, dir.file("game.prg"), dir.file("notes.seq")}).exitCode, 0);
    }
    // Runs the copy that must be refused, and checks the destination is as it was.
    ProcessResult refused(const std::vector<std::string>& args) {
        const std::vector<std::uint8_t> before = readBytes(destination);
        const ino_t inode = inodeOf(destination);
        ProcessResult r = tool(args);
        EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
        EXPECT_EQ(readBytes(destination), before) << "the destination is byte for byte as it was";
        EXPECT_EQ(inodeOf(destination), inode) << "and not replaced";
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            EXPECT_NE(entry.path().filename().string().front(), '.') << "a working copy left: " << entry.path();
        return r;
    }

    TempDir dir;
    const std::string source = dir.file("source.d81");
    const std::string destination = dir.file("destination.d64");
};

TEST_F(Copy, AFullDestinationChangesNothing) {
    const int free = 664;
    writeBytes(dir.file("filler.prg"), payload(static_cast<std::size_t>(free - 3) * 254, 3));
    ASSERT_EQ(tool({"write", destination, dir.file("filler.prg")}).exitCode, 0);
    // GAME (3 blocks) would fit on its own; with NOTES the disk is one block short.
    const ProcessResult r = refused({"copy", source, "*", destination});
    EXPECT_TRUE(contains(r.err, "vesparo-image: " + destination + ": 72, DISK FULL, 0, 0")) << r.err;
}

TEST_F(Copy, ANameOnTheDestinationChangesNothingUnlessReplaced) {
    writeBytes(dir.file("notes.seq"), payload(3000, 4));
    ASSERT_EQ(tool({"write", destination, dir.file("notes.seq")}).exitCode, 0);
    ProcessResult r = refused({"copy", source, "GAME", "NOTES", destination});
    EXPECT_TRUE(contains(r.err, destination + ": 63, FILE EXISTS, 0, 0")) << r.err;
    EXPECT_TRUE(contains(r.err, "--replace")) << r.err;

    r = tool({"copy", source, "GAME", "NOTES", destination, "--replace"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(entriesOf(tool({"dir", destination}).out), (std::vector<std::string>{"1 NOTES SEQ", "3 GAME PRG"}));
    const std::string out = dir.file("out");
    std::filesystem::create_directory(out);
    ASSERT_EQ(tool({"extract", destination, "NOTES"}, out).exitCode, 0);
    EXPECT_EQ(readBytes(out + "/notes.seq"), payload(100, 2));
}

TEST_F(Copy, APatternThatMatchesNothingCopiesNothing) {
    const ProcessResult r = refused({"copy", source, "GAME", "MISSING*", destination});
    EXPECT_TRUE(contains(r.err, "vesparo-image: " + source + ": no file matches \"MISSING*\"; nothing was copied"))
        << r.err;
    EXPECT_EQ(tool({"copy", source, destination}).exitCode, 2) << "a pattern is needed";
}

TEST_F(Copy, AnEntryThatNeedsSideSectorsCopiesNothing) {
    ASSERT_EQ(tool({"add", source, "RECORDS", "--type", "REL"}).exitCode, 0);
    const ProcessResult r = refused({"copy", source, "*", destination});
    EXPECT_TRUE(contains(r.err, source + ": \"RECORDS\" REL cannot be copied")) << r.err;
}

// A drive lists all 16 bytes of a name, what follows its first shifted space outside the
// quotes (`"SHIFT",8,1  PRG`): the copy keeps the whole field.
TEST(CopyNames, TheWholeNameFieldComesAcross) {
    TempDir dir;
    const std::string source = dir.file("source.d64");
    const std::string destination = dir.file("destination.d81");
    ASSERT_EQ(tool({"create", source}).exitCode, 0);
    ASSERT_EQ(tool({"create", destination}).exitCode, 0);
    writeBytes(dir.file("shift.prg"), payload(300, 5));
    ASSERT_EQ(tool({"write", source, dir.file("shift.prg")}).exitCode, 0);
    std::vector<std::uint8_t> bytes = readBytes(source);
    const std::size_t nameField = (17 * 21 + 1) * 256 + 5;  // 18/1, the first entry's name
    const std::string field = std::string("SHIFT\xA0,8,1") + std::string(6, '\xA0');
    std::copy(field.begin(), field.end(), bytes.begin() + static_cast<std::ptrdiff_t>(nameField));
    writeBytes(source, bytes);

    const ProcessResult r = tool({"copy", source, "SHIFT", destination});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string listed = tool({"dir", destination}).out;
    EXPECT_TRUE(contains(listed, "\n2    \"SHIFT\",8,1        PRG\n")) << listed;
    EXPECT_EQ(tool({"validate", destination}).exitCode, 0);
}

TEST(WriteSeveral, EveryFileOrNone) {
    TempDir dir;
    const std::string image = dir.file("disk.d64");
    ASSERT_EQ(tool({"create", image}).exitCode, 0);
    const std::vector<std::string> files = {dir.file("a.prg"), dir.file("b.seq"), dir.file("c.usr")};
    for (unsigned i = 0; i < files.size(); ++i) writeBytes(files[i], payload(300 * i + 1, i));
    ProcessResult r = tool({"write", image, files[0], files[1], files[2]});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3) << r.out;
    EXPECT_TRUE(contains(r.out, "Wrote \"A\" PRG, 1 block (1 byte), 663 blocks free\n")) << r.out;
    EXPECT_EQ(entriesOf(tool({"dir", image}).out), (std::vector<std::string>{"1 A PRG", "2 B SEQ", "3 C USR"}));

    const std::vector<std::uint8_t> before = readBytes(image);
    writeBytes(dir.file("d.prg"), payload(10, 9));
    r = tool({"write", image, dir.file("d.prg"), files[1]});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(contains(r.err, "63, FILE EXISTS")) << r.err;
    EXPECT_EQ(r.out, "") << "nothing is reported written";
    EXPECT_EQ(readBytes(image), before) << "D is not written either";

    r = tool({"write", image, files[0], files[1], "--name", "X"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(contains(r.err, "--name names one file")) << r.err;
}

}  // namespace
}  // namespace vesparo::test
