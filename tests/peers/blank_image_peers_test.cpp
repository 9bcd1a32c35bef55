// Blank images cross-checked with two independent Commodore tools: cc1541 writes a
// file into an image made by vesparo-image, cbmconvert reads it back, and the blocks
// free that vesparo-image reports fall by the file's size in blocks.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/process.hpp"
#include "tests/support/temp_dir.hpp"

namespace vesparo {
namespace {

using test::binary;
using test::findProgram;
using test::ProcessResult;
using test::readBytes;
using test::writeBytes;


// The number in front of `suffix` on the last line that has it; -1 when none does.
int numberBefore(const std::string& text, const std::string& suffix) {
    const std::regex pattern("(\\d+)\\s*" + suffix);
    int value = -1;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern); it != std::sregex_iterator(); ++it)
        value = std::stoi((*it)[1]);
    return value;
}

int blocksFree(const std::string& image) {
    const ProcessResult r = test::run({binary("vesparo-image"), "bam", image});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return numberBefore(r.out, "blocks free\\n");
}

class BlankImagePeers : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        cc1541 = findProgram("cc1541");
        cbmconvert = findProgram("cbmconvert");
        if (cc1541.empty() || cbmconvert.empty())
            GTEST_SKIP() << "needs cc1541 and cbmconvert (Debian packages cc1541, cbmconvert; scripts/setup.sh "
                            "installs them)";
        payload.resize(3000);
        for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
        writeBytes(dir.file("payload.prg"), payload);
    }

    // Whether cc1541's validation accepts an image cc1541 made itself: where it does
    // not, its verdict on ours tells nothing.
    bool peerValidates(const std::string& extension) {
        const std::string own = dir.file("own." + extension);
        if (test::run({cc1541, "-q", "-f", "FIRST", "-w", dir.file("payload.prg"), own}).exitCode != 0) return false;
        return test::run({cc1541, "-q", "-V", "-f", "SECOND", "-w", dir.file("payload.prg"), own}).exitCode == 0;
    }

    test::TempDir dir;
    std::string cc1541;
    std::string cbmconvert;
    std::vector<std::uint8_t> payload;
};

TEST_P(BlankImagePeers, PeerWritesAFileAndReadsItBack) {
    const std::string extension = GetParam();
    const std::string image = dir.file("blank." + extension);
    const ProcessResult created = test::run({binary("vesparo-image"), "create", image});
    ASSERT_EQ(created.exitCode, 0) << created.err;
    const int before = blocksFree(image);
    ASSERT_GT(before, 0);

    std::vector<std::string> write{cc1541};
    if (peerValidates(extension))
        write.push_back("-V");
    else {
        const std::string note = "cc1541 -V rejects cc1541's own ." + extension + " images, so it is not asked";
        RecordProperty("cc1541_validation", note);
        std::cout << "note: " << note << "\n";
    }
    write.insert(write.end(), {"-f", "TESTFILE", "-w", dir.file("payload.prg"), image});
    const ProcessResult written = test::run(write);
    ASSERT_EQ(written.exitCode, 0) << written.out << written.err;

    // cc1541 lists the directory afterwards: the file's blocks and the blocks free.
    const int fileBlocks = numberBefore(written.out, "\"TESTFILE\"");
    EXPECT_EQ(fileBlocks, 12) << "3000 bytes at 254 a block\n" << written.out;
    const int after = blocksFree(image);
    EXPECT_EQ(before - after, fileBlocks);
    EXPECT_EQ(after, numberBefore(written.out, "blocks free")) << written.out;

    const std::string out = dir.file("extracted");
    ASSERT_EQ(::mkdir(out.c_str(), 0755), 0);
    const ProcessResult read = test::run({cbmconvert, "-N", "-d", image}, {}, out);
    ASSERT_EQ(read.exitCode, 0) << read.out << read.err;
    EXPECT_EQ(readBytes(out + "/TESTFILE.prg"), payload) << read.out << read.err;
}

// A new 1571 image says it is double-sided, and a file spanning both sides, written
// by one peer, is read back by the other; an image with the old flag still mounts.
TEST(DoubleSidedPeers, ANew1571ImageIsDoubleSidedAndTheSecondSideIsRead) {
    const std::string cc1541 = findProgram("cc1541");
    const std::string cbmconvert = findProgram("cbmconvert");
    if (cc1541.empty() || cbmconvert.empty()) GTEST_SKIP() << "needs cc1541 and cbmconvert";
    test::TempDir dir;
    const std::string image = dir.file("new.d71");
    ASSERT_EQ(test::run({binary("vesparo-image"), "create", image}).exitCode, 0);
    constexpr std::size_t header = 91392;
    EXPECT_EQ(readBytes(image)[header + 3], 0x80);

    // 788 blocks: more than the 664 of the first side.
    std::vector<std::uint8_t> payload(200000);
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 5 + i / 253);
    writeBytes(dir.file("big.prg"), payload);
    const ProcessResult written = test::run({cc1541, "-f", "big", "-w", dir.file("big.prg"), image});
    ASSERT_EQ(written.exitCode, 0) << written.out << written.err;
    EXPECT_EQ(numberBefore(written.out, "\"big\""), 788) << written.out;
    // (cc1541 clears the second side's bits on track 53 but leaves its free counts in
    // the header as they were, so the blocks free of the two tools differ here.)

    const std::string out = dir.file("extracted");
    ASSERT_EQ(::mkdir(out.c_str(), 0755), 0);
    const ProcessResult read = test::run({cbmconvert, "-N", "-d", image}, {}, out);
    ASSERT_EQ(read.exitCode, 0) << read.out << read.err;
    EXPECT_EQ(readBytes(out + "/big.prg"), payload) << read.out << read.err;

    std::vector<std::uint8_t> old = readBytes(image);
    old[header + 3] = 0x01;
    writeBytes(image, old);
    const ProcessResult listing = test::run({binary("vesparo-image"), "dir", image});
    EXPECT_EQ(listing.exitCode, 0) << listing.err;
    EXPECT_NE(listing.out.find("788  \"BIG\"              PRG\n"), std::string::npos) << listing.out;
}

INSTANTIATE_TEST_SUITE_P(Kinds, BlankImagePeers, ::testing::Values("d64", "d71", "d81"),
                         [](const ::testing::TestParamInfo<const char*>& kind) { return std::string(kind.param); });

}  // namespace
}  // namespace vesparo
