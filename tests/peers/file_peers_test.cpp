// The file commands of vesparo-image cross-checked with two independent Commodore
// tools: cc1541 writes files into an image and lists and validates it, cbmconvert
// reads its directory back.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/text.hpp"
#include "tests/support/listing.hpp"
#include "tests/support/process.hpp"
#include "tests/support/temp_dir.hpp"

namespace vesparo {
namespace {

using test::binary;
using test::findProgram;
using test::ProcessResult;
using test::writeBytes;


using test::blocksFreeOf;
using test::entriesOf;
using test::Listed;

class FilePeers : public ::testing::Test {
protected:
    void SetUp() override {
        cc1541 = findProgram("cc1541");
        cbmconvert = findProgram("cbmconvert");
        if (cc1541.empty() || cbmconvert.empty())
            GTEST_SKIP() << "needs cc1541 and cbmconvert (Debian packages cc1541, cbmconvert)";
        image = dir.file("peer.d64");
        payload("small.bin", 600);
        payload("text.bin", 300);
        payload("large.bin", 9000);  // 36 blocks: spans tracks
        // cc1541 turns lower-case names into the capitals a Commodore types.
        const ProcessResult made = run({cc1541, "-q", "-n", "peer disk", "-i", "pd 2a",          //
                                        "-f", "hello", "-w", dir.file("small.bin"),               //
                                        "-f", "notes", "-T", "SEQ", "-w", dir.file("text.bin"),   //
                                        "-f", "user", "-T", "USR", "-w", dir.file("text.bin"),    //
                                        "-f", "locked", "-P", "-w", dir.file("small.bin"),        //
                                        "-f", "large", "-w", dir.file("large.bin"),               //
                                        "-f", "records", "-T", "REL", "-w", dir.file("text.bin"),  //
                                        image});
        ASSERT_EQ(made.exitCode, 0) << made.err;
    }
    void payload(const std::string& name, std::size_t size) {
        std::vector<std::uint8_t> bytes(size);
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 13 + i / 254);
        writeBytes(dir.file(name), bytes);
    }
    static ProcessResult run(const std::vector<std::string>& argv, const std::string& cwd = {}) {
        return test::run(argv, {}, cwd, std::chrono::seconds(30));
    }
    ProcessResult tool(const std::vector<std::string>& args) {
        std::vector<std::string> argv{binary("vesparo-image")};
        argv.insert(argv.end(), args.begin(), args.end());
        return run(argv);
    }
    std::string ourListing() {
        const ProcessResult r = tool({"dir", image});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return r.out;
    }
    std::string peerListing() {
        const ProcessResult r = run({cc1541, "-U", "0", image});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return r.out;
    }
    // cc1541's validation, on a copy since it writes the image back.
    ProcessResult peerValidation() {
        const std::string copy = dir.file("check.d64");
        writeBytes(copy, test::readBytes(image));
        return run({cc1541, "-V", copy});
    }

    test::TempDir dir;
    std::string cc1541, cbmconvert, image;
};

TEST_F(FilePeers, DirListsWhatThePeerLists) {
    const std::vector<Listed> ours = entriesOf(ourListing());
    const std::vector<Listed> theirs = entriesOf(peerListing());
    ASSERT_EQ(ours.size(), 6u);
    EXPECT_EQ(ours, theirs);
    EXPECT_EQ(ours[3], (Listed{3, "LOCKED", "PRG<"}));
    EXPECT_EQ(ours[4], (Listed{36, "LARGE", "PRG"}));
    EXPECT_EQ(blocksFreeOf(ourListing()), blocksFreeOf(peerListing()));
    EXPECT_TRUE(ourListing().starts_with("0 \"PEER DISK       \" PD 2A\n")) << ourListing();
}

// A name's bytes after its first shifted space show outside the quotes, as a drive
// prints them; the peer's listing agrees line for line (it prints in small letters).
TEST_F(FilePeers, DirShowsTheNameBeyondAShiftedSpaceAsThePeerDoes) {
    std::vector<std::uint8_t> bytes = test::readBytes(image);
    const std::size_t directory = (17 * 21 + 1) * 256;
    const std::string tricks[] = {"HELLO\xA0,8,1", "\xA0" "NOTES", "USER\xA0\xA0X"};
    for (int slot = 0; slot < 3; ++slot) {
        std::uint8_t* name = bytes.data() + directory + 32 * slot + 5;
        std::fill_n(name, 16, 0xA0);
        std::copy(tricks[slot].begin(), tricks[slot].end(), name);
    }
    writeBytes(image, bytes);
    const auto entryLines = [](const std::string& listing) {
        std::vector<std::string> lines;
        std::istringstream in(listing);
        for (std::string line; std::getline(in, line);) {
            while (!line.empty() && line.back() == ' ') line.pop_back();
            if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0])) && blocksFreeOf(line) < 0)
                lines.push_back(upper(line));
        }
        return lines;
    };
    const std::vector<std::string> ours = entryLines(ourListing());
    ASSERT_EQ(ours.size(), 7u) << ourListing();  // the header line too
    EXPECT_EQ(ours[1], "3    \"HELLO\",8,1        PRG");
    EXPECT_EQ(ours[2], "2    \"\"NOTES            SEQ");
    EXPECT_EQ(ours[3], "2    \"USER\" X           USR");
    std::vector<std::string> theirs = entryLines(peerListing());
    ASSERT_EQ(theirs.size(), 7u) << peerListing();
    theirs[0] = ours[0];  // the peer marks the header line in reverse video
    EXPECT_EQ(ours, theirs);
}

TEST_F(FilePeers, ScratchLeavesAnImageThePeerAccepts) {
    ASSERT_EQ(peerValidation().exitCode, 0) << "the peer's own image";
    const int freeBefore = blocksFreeOf(ourListing());
    ProcessResult r = tool({"scratch", image, "LARGE"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(blocksFreeOf(ourListing()), freeBefore + 36);
    r = peerValidation();
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(blocksFreeOf(peerListing()), freeBefore + 36);
    std::vector<Listed> expected = entriesOf(peerListing());
    EXPECT_EQ(entriesOf(ourListing()), expected);
    EXPECT_EQ(expected.size(), 5u);

    r = tool({"scratch", image, "*", "--force"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(entriesOf(peerListing()).empty());
    EXPECT_EQ(peerValidation().exitCode, 0) << "the locked and the relative file went cleanly too";
    EXPECT_EQ(blocksFreeOf(ourListing()), 664);
}

TEST_F(FilePeers, EntriesAddedAreReadByThePeer) {
    // Six entries are there; seven more fill the first directory sector and open a second.
    const std::vector<std::string> added = {"NEW1", "NEW2", "NEW3", "NEW4", "NEW5", "NEW6", "NEW7"};
    for (const std::string& name : added) ASSERT_EQ(tool({"add", image, name, "--type", "usr"}).exitCode, 0) << name;
    ASSERT_EQ(tool({"scratch", image, "NOTES"}).exitCode, 0);
    ASSERT_EQ(tool({"add", image, "REUSED", "--type", "seq"}).exitCode, 0);

    const std::string out = dir.file("out");
    ASSERT_EQ(::mkdir(out.c_str(), 0755), 0);
    const ProcessResult r = run({cbmconvert, "-v2", "-d", image}, out);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string report = r.out + r.err;
    std::vector<std::string> order;
    static const std::regex fileLine(R"(`([^,']+),(\w+)')");
    for (auto it = std::sregex_iterator(report.begin(), report.end(), fileLine); it != std::sregex_iterator(); ++it)
        if ((*it)[2] != "d64") order.push_back(upper((*it)[1].str()) + "," + upper((*it)[2].str()));
    const std::vector<std::string> expected = {"HELLO,PRG", "REUSED,SEQ", "USER,USR", "LOCKED,PRG", "LARGE,PRG",
                                               "RECORDS,L00", "NEW1,USR", "NEW2,USR", "NEW3,USR", "NEW4,USR",
                                               "NEW5,USR", "NEW6,USR", "NEW7,USR"};
    EXPECT_EQ(order, expected) << report;
    const std::vector<Listed> ours = entriesOf(ourListing());
    ASSERT_EQ(ours.size(), expected.size());
    EXPECT_EQ(entriesOf(peerListing()), ours);
}

}  // namespace
}  // namespace vesparo
