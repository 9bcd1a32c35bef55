// Files moved in and out by vesparo-image cross-checked with two independent
// Commodore tools on the kinds they know (1541, 1571, 1581): cbmconvert extracts what
// we wrote byte for byte and cc1541 lists it as we do; what cc1541 writes we extract
// byte for byte; a map rebuilt by validate --fix is one cc1541 accepts.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/text.hpp"
#include "tests/support/d64_image.hpp"
#include "tests/support/listing.hpp"
#include "tests/support/process.hpp"
#include "tests/support/temp_dir.hpp"

namespace vesparo {
namespace {

using test::binary;
using test::findProgram;
using test::ProcessResult;
using test::readBytes;
using test::writeBytes;

ProcessResult run(const std::vector<std::string>& argv, const std::string& cwd = {}) {
    return test::run(argv, {}, cwd, std::chrono::seconds(60));
}

ProcessResult tool(const std::vector<std::string>& args, const std::string& cwd = {}) {
    std::vector<std::string> argv{binary("vesparo-image")};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, cwd);
}

std::vector<std::uint8_t> payload(std::size_t size, unsigned seed) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 29 + seed * 11 + i / 254);
    return bytes;
}

struct PeerFile {
    std::string pcName;   // as cbmconvert and our extract name it
    std::string name;     // as typed
    std::string type;
    std::size_t size;
};

const std::vector<PeerFile> peerFiles = {
    {"hello.prg", "hello", "PRG", 600},       {"one.prg", "One", "PRG", 1},
    {"full block.prg", "full block", "PRG", 254}, {"spill.seq", "spill", "SEQ", 255},
    {"notes.seq", "notes", "SEQ", 509},       {"tool.usr", "tool", "USR", 10240},
};

class TransferPeers : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        cc1541 = findProgram("cc1541");
        cbmconvert = findProgram("cbmconvert");
        if (cc1541.empty() || cbmconvert.empty())
            GTEST_SKIP() << "needs cc1541 and cbmconvert (Debian packages cc1541, cbmconvert)";
        image = dir.file(std::string("disk.") + GetParam());
        for (std::size_t i = 0; i < peerFiles.size(); ++i)
            writeBytes(dir.file("in" + std::to_string(i)), payload(peerFiles[i].size, static_cast<unsigned>(i)));
    }
    std::string folder(const std::string& name) {
        const std::string path = dir.file(name);
        std::filesystem::create_directory(path);
        return path;
    }
    test::TempDir dir;
    std::string cc1541, cbmconvert, image;
};

TEST_P(TransferPeers, WhatWeWriteThePeersReadAndList) {
    ASSERT_EQ(tool({"create", image}).exitCode, 0);
    for (std::size_t i = 0; i < peerFiles.size(); ++i) {
        const PeerFile& f = peerFiles[i];
        const ProcessResult w =
            tool({"write", image, dir.file("in" + std::to_string(i)), "--name", f.name, "--type", f.type});
        ASSERT_EQ(w.exitCode, 0) << w.err;
    }
    const std::string out = folder("cbmconvert");
    const ProcessResult converted = run({cbmconvert, "-N", "-d", image}, out);
    ASSERT_EQ(converted.exitCode, 0) << converted.out << converted.err;
    for (std::size_t i = 0; i < peerFiles.size(); ++i)
        EXPECT_EQ(readBytes(out + "/" + peerFiles[i].pcName), payload(peerFiles[i].size, static_cast<unsigned>(i)))
            << peerFiles[i].pcName;

    const ProcessResult theirs = run({cc1541, "-U", "0", image});
    ASSERT_EQ(theirs.exitCode, 0) << theirs.err;
    const std::vector<std::string> ours = test::listingLines(tool({"dir", image}).out);
    EXPECT_EQ(test::listingLines(theirs.out), ours);
    EXPECT_EQ(ours.size(), peerFiles.size() + 1);
}

TEST_P(TransferPeers, WhatThePeerWritesWeExtract) {
    // cc1541 takes lower-case letters for the capitals $41-$5A (and capitals for $C1-$DA).
    std::vector<std::string> argv = {cc1541, "-q", "-n", "peer disk", "-i", "pd 2a"};
    for (std::size_t i = 0; i < peerFiles.size(); ++i) {
        const PeerFile& f = peerFiles[i];
        std::string name = f.name;
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        argv.insert(argv.end(), {"-f", name, "-T", f.type, "-w", dir.file("in" + std::to_string(i))});
    }
    argv.push_back(image);
    const ProcessResult made = run(argv);
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const std::string out = folder("ours");
    const ProcessResult x = tool({"extract", image, "*"}, out);
    ASSERT_EQ(x.exitCode, 0) << x.out << x.err;
    for (std::size_t i = 0; i < peerFiles.size(); ++i)
        EXPECT_EQ(readBytes(out + "/" + peerFiles[i].pcName), payload(peerFiles[i].size, static_cast<unsigned>(i)))
            << peerFiles[i].pcName;
    std::vector<std::string> ours = test::listingLines(tool({"dir", image}).out);
    std::vector<std::string> theirs = test::listingLines(run({cc1541, "-U", "0", image}).out);
    if (std::string(GetParam()) == "d71") {
        // A 1571 image cc1541 makes keeps 0 as the free count of every second-side
        // track while their bits are free: cc1541 counts the bits, we (as the drive
        // does) the counts, and validate reports the difference.
        EXPECT_EQ(ours.back(), "613 FREE");
        EXPECT_TRUE(tool({"validate", image}).out.find("track 36 counts 0 free, its bitmap 21") != std::string::npos);
        ours.pop_back();
        theirs.pop_back();
    }
    EXPECT_EQ(ours, theirs);
}

INSTANTIATE_TEST_SUITE_P(PeerKinds, TransferPeers, ::testing::Values("d64", "d71", "d81"));

// A disk whose map disagrees with its files: after --fix, cc1541 (which refuses to
// write into an image that is not valid DOS format with -V) writes into it, and every
// file still comes out.
TEST(FixedMapPeers, TheFixedImageIsOneThePeerAccepts) {
    const std::string cc1541 = findProgram("cc1541");
    if (cc1541.empty()) GTEST_SKIP() << "needs cc1541";
    test::TempDir dir;
    const std::string image = dir.file("fix.d64");
    test::D64Image disk;
    disk.chain({{17, 0}, {17, 1}});
    disk.entry(18, 1, 0, {0x82, "KEPT", 17, 0, 2});
    disk.link(19, 0, 0, 100);  // a file in blocks the map marks free
    disk.entry(18, 1, 1, {0x81, "UNMARKED", 19, 0, 4});
    disk.allocate(22, 5);  // a lost block
    disk.save(image);
    ASSERT_EQ(tool({"validate", image}).exitCode, 1);
    const ProcessResult fixed = tool({"validate", image, "--fix"});
    ASSERT_EQ(fixed.exitCode, 0) << fixed.out << fixed.err;
    ASSERT_EQ(tool({"validate", image}).exitCode, 0);

    writeBytes(dir.file("new.prg"), payload(2000, 9));
    const ProcessResult peer = run({cc1541, "-q", "-V", "-f", "new", "-w", dir.file("new.prg"), image});
    EXPECT_EQ(peer.exitCode, 0) << peer.out << peer.err;
    const std::string out = dir.file("out");
    std::filesystem::create_directory(out);
    const ProcessResult x = tool({"extract", image, "*"}, out);
    EXPECT_EQ(x.exitCode, 0) << x.out << x.err;
    EXPECT_EQ(readBytes(out + "/new.prg"), payload(2000, 9));
    EXPECT_EQ(readBytes(out + "/unmarked.seq").size(), 99u);
    EXPECT_EQ(tool({"validate", image}).exitCode, 0) << "the peer's write keeps it valid";
}

}  // namespace
}  // namespace vesparo
