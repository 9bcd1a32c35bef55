// Files copied into a mounted image, cross-checked with cc1541 and cbmconvert on the
// kinds they read (1541, 1581): cbmconvert extracts them byte for byte and cc1541 lists
// them as we do; what cc1541 writes reads back through the folder. Skipped where FUSE
// or the peers are not available.
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/text.hpp"
#include "tests/support/mounted_folder.hpp"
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

class MountPeers : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        if (const std::string missing = test::fuseMissing(); !missing.empty()) GTEST_SKIP() << missing;
        cc1541 = findProgram("cc1541");
        cbmconvert = findProgram("cbmconvert");
        if (cc1541.empty() || cbmconvert.empty())
            GTEST_SKIP() << "needs cc1541 and cbmconvert (Debian packages cc1541, cbmconvert)";
        image = dir.file(std::string("disk.") + GetParam());
    }
    std::string folder(const std::string& name) {
        const std::string path = dir.file(name);
        std::filesystem::create_directory(path);
        return path;
    }
    test::TempDir dir;
    std::string cc1541, cbmconvert, image;
};

TEST_P(MountPeers, WhatCpPutsInThePeersListAndExtract) {
    ASSERT_EQ(tool({"create", image}).exitCode, 0);
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files = {
        {"empty.prg", payload(0, 0)},     {"one.prg", payload(1, 1)},   {"block.seq", payload(254, 2)},
        {"spill.usr", payload(255, 3)}, {"ten.prg", payload(10000, 4)},
    };
    {
        test::MountedFolder mount(image, folder("mnt"));
        ASSERT_TRUE(mount.mounted()) << mount.result().err;
        const auto copyIn = [&](const std::string& name, const std::vector<std::uint8_t>& bytes) {
            writeBytes(dir.file(name), bytes);
            const ProcessResult cp = run({findProgram("cp"), dir.file(name), mount.file(name)});
            EXPECT_EQ(cp.exitCode, 0) << name << ": " << cp.err;
        };
        for (const auto& [name, bytes] : files) copyIn(name, bytes);
        struct statvfs fs {};
        ASSERT_EQ(::statvfs(dir.file("mnt").c_str(), &fs), 0);
        files.push_back({"fill.prg", payload(fs.f_bavail * fs.f_bsize, 5)});
        copyIn(files.back().first, files.back().second);
        ASSERT_EQ(mount.unmount().exitCode, 0);
    }

    const std::string out = folder("cbmconvert");
    const ProcessResult converted = run({cbmconvert, "-N", "-d", image}, out);
    ASSERT_EQ(converted.exitCode, 0) << converted.out << converted.err;
    for (const auto& [name, bytes] : files) EXPECT_EQ(readBytes(out + "/" + name), bytes) << name;

    const ProcessResult theirs = run({cc1541, "-U", "0", image});
    ASSERT_EQ(theirs.exitCode, 0) << theirs.err;
    const std::vector<std::string> ours = test::listingLines(tool({"dir", image}).out);
    EXPECT_EQ(test::listingLines(theirs.out), ours);
    EXPECT_EQ(ours.size(), files.size() + 1);
    EXPECT_EQ(ours.back(), "0 FREE");
}

TEST_P(MountPeers, WhatCc1541WritesReadsBackThroughTheFolder) {
    const std::vector<std::uint8_t> bytes = payload(5000, 7);
    writeBytes(dir.file("in"), bytes);
    const ProcessResult made =
        run({cc1541, "-q", "-n", "peer disk", "-f", "peer file", "-T", "SEQ", "-w", dir.file("in"), image});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    test::MountedFolder mount(image, folder("mnt"), {"--read-only"});
    ASSERT_TRUE(mount.mounted()) << mount.result().err;
    EXPECT_EQ(readBytes(mount.file("peer file.seq")), bytes);
}

INSTANTIATE_TEST_SUITE_P(PeerKinds, MountPeers, ::testing::Values("d64", "d81"));

}  // namespace
}  // namespace vesparo
