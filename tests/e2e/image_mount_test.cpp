// vesparo-image mount as a user meets it: files copied in with cp come back byte for
// byte through the folder, after a remount and through extract; rm, mv and writing
// over a file change the image as the tool's commands would; a full disk or directory
// and a killed mount leave a whole image; the mount and a server keep each other off
// the image. Skipped where FUSE is not available.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/server_session.hpp"
#include "tests/support/d64_image.hpp"
#include "tests/support/mounted_folder.hpp"
#include "tests/support/process.hpp"
#include "tests/support/temp_dir.hpp"

namespace vesparo::test {
namespace {

using namespace std::chrono_literals;

ProcessResult tool(const std::vector<std::string>& args, const std::string& cwd = {}) {
    std::vector<std::string> argv{binary("vesparo-image")};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, {}, cwd, 120s);
}

ProcessResult shell(const std::vector<std::string>& argv) {
    std::vector<std::string> command = argv;
    command[0] = findProgram(argv[0]);
    return run(command, {}, {}, 120s);
}

bool contains(const std::string& text, const std::string& needle) { return text.find(needle) != std::string::npos; }

std::vector<std::uint8_t> payload(std::size_t size, unsigned seed) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>((i * 131 + seed * 7 + i / 254) ^ seed);
    return bytes;
}

std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// The listing's line of the entry, its blocks and type with single blanks: "4 \"NAME\" PRG".
std::string entryLine(const std::string& listing, const std::string& name) {
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        if (!contains(line, "\"" + name + "\"")) continue;
        std::istringstream words(line);
        std::string text;
        for (std::string word; words >> word;) text += (text.empty() ? "" : " ") + word;
        return text;
    }
    return {};
}

void addEntry(D64Image& disk, int slot, const std::string& name, std::uint8_t type, int track, int sector,
              std::uint16_t blocks) {
    disk.entry(18, 1, slot,
               {type, name, static_cast<std::uint8_t>(track), static_cast<std::uint8_t>(sector), blocks, 0, 0, 0});
}

struct statvfs fileSystemOf(const std::string& folder) {
    struct statvfs info {};
    EXPECT_EQ(::statvfs(folder.c_str(), &info), 0);
    return info;
}

class Mount : public ::testing::Test {
protected:
    void SetUp() override {
        if (const std::string missing = fuseMissing(); !missing.empty()) GTEST_SKIP() << missing;
    }
    std::string folder() const { return dir.file("folder"); }
    TempDir dir;
};

// ---- files in and out, on three kinds ---------------------------------------

class MountKinds : public Mount, public ::testing::WithParamInterface<const char*> {};

TEST_P(MountKinds, FilesCopiedInComeBackThroughTheFolderARemountAndExtract) {
    const std::string image = dir.file(std::string("disk.") + GetParam());
    ASSERT_EQ(tool({"create", image}).exitCode, 0);
    const std::vector<std::size_t> sizes = {0, 1, 254, 255, 10000};
    std::vector<std::string> names;
    {
        MountedFolder mount(image, folder());
        ASSERT_TRUE(mount.mounted()) << mount.result().err;
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            names.push_back("file" + std::to_string(sizes[i]) + ".prg");
            writeBytes(dir.file(names[i]), payload(sizes[i], static_cast<unsigned>(i)));
            const ProcessResult cp = shell({"cp", dir.file(names[i]), mount.file(names[i])});
            ASSERT_EQ(cp.exitCode, 0) << cp.err;
        }
        // The last one takes every block left: df says how many bytes that is.
        const struct statvfs before = fileSystemOf(folder());
        EXPECT_EQ(before.f_bsize, 254u);
        const std::size_t left = before.f_bavail * before.f_bsize;
        ASSERT_GT(left, 0u);
        names.push_back("fill.seq");
        writeBytes(dir.file("fill.seq"), payload(left, 99));
        const ProcessResult cp = shell({"cp", dir.file("fill.seq"), mount.file("fill.seq")});
        ASSERT_EQ(cp.exitCode, 0) << cp.err;
        EXPECT_EQ(fileSystemOf(folder()).f_bavail, 0u) << "the disk is full";

        std::vector<std::string> sorted = names;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(namesIn(folder()), sorted);
        for (const std::string& name : names) {
            EXPECT_EQ(shell({"cmp", dir.file(name), mount.file(name)}).exitCode, 0) << name;
            struct stat info {};
            ASSERT_EQ(::stat(mount.file(name).c_str(), &info), 0);
            EXPECT_EQ(static_cast<std::size_t>(info.st_size), readBytes(dir.file(name)).size()) << name;
        }
        ASSERT_EQ(mount.unmount().exitCode, 0);
    }
    const ProcessResult valid = tool({"validate", image});
    EXPECT_EQ(valid.exitCode, 0) << valid.out << valid.err;
    EXPECT_TRUE(contains(valid.out, "No problems, 0 blocks free")) << valid.out;

    {
        MountedFolder again(image, folder(), {"--read-only"});
        ASSERT_TRUE(again.mounted()) << again.result().err;
        for (const std::string& name : names)
            EXPECT_EQ(shell({"cmp", dir.file(name), again.file(name)}).exitCode, 0) << "after a remount: " << name;
    }
    const std::string out = dir.file("extracted");
    std::filesystem::create_directory(out);
    ASSERT_EQ(tool({"extract", image, "*"}, out).exitCode, 0);
    for (const std::string& name : names)
        EXPECT_EQ(shell({"cmp", dir.file(name), out + "/" + name}).exitCode, 0) << "extracted: " << name;
    // Only the image and the files of the test: no working copy left behind.
    for (const std::string& name : namesIn(dir.path())) EXPECT_FALSE(name.starts_with(".")) << name;
}

INSTANTIATE_TEST_SUITE_P(Kinds, MountKinds, ::testing::Values("d64", "d81", "d16"));

// ---- names ---------------------------------------------------------------

TEST_F(Mount, NamesAreTheListingsInLowerCaseAndFollowTheRulesOfWrite) {
    const std::string image = dir.file("disk.d64");
    D64Image disk;
    disk.chain({{1, 0}});
    addEntry(disk, 0, "A/B", 0x82, 1, 0, 1);
    disk.chain({{1, 1}});
    addEntry(disk, 1, "DUP", 0x81, 1, 1, 1);
    disk.chain({{1, 2}});
    addEntry(disk, 2, "DUP", 0x81, 1, 2, 1);
    disk.chain({{1, 3}});
    addEntry(disk, 3, "DUP~1", 0x81, 1, 3, 1);
    disk.chain({{1, 4}});
    addEntry(disk, 4, "\x61\xC1", 0x83, 1, 4, 1);
    disk.chain({{1, 5}});
    addEntry(disk, 5, "SIXTEEN LETTERS!", 0x82, 1, 5, 1);
    disk.chain({{1, 6}});
    addEntry(disk, 6, "SIXTEEN LETTERS!", 0x82, 1, 6, 1);
    disk.save(image);
    MountedFolder mount(image, folder());
    ASSERT_TRUE(mount.mounted()) << mount.result().err;
    EXPECT_EQ(namesIn(folder()),
              (std::vector<std::string>{"a{$2f}b.prg", "dup.seq", "dup~1.seq", "dup~2.seq", "sixteen letters!.prg",
                                        "sixteen letter~1.prg", "{$61}{$c1}.usr"}))
        << "a slash and bytes without a plain look as {$xx}; names listed alike told apart";
    // As extract names them.
    const std::string out = dir.file("extracted");
    std::filesystem::create_directory(out);
    EXPECT_EQ(tool({"extract", image, "*"}, out).exitCode, 0);
    EXPECT_EQ(namesIn(out), namesIn(folder()));

    writeBytes(dir.file("in"), payload(300, 1));
    // Typed as for write: letters in either case, the type from the ending, else PRG.
    for (const char* typed : {"Mixed.PRG", "plain", "text.Seq", "{$c1}x.usr"})
        EXPECT_EQ(shell({"cp", dir.file("in"), mount.file(typed)}).exitCode, 0) << typed;
    EXPECT_EQ(shell({"cmp", dir.file("in"), mount.file("mixed.prg")}).exitCode, 0);
    EXPECT_EQ(shell({"cmp", dir.file("in"), mount.file("PLAIN")}).exitCode, 0) << "found as typed";
    const ProcessResult listing = tool({"dir", image});
    EXPECT_EQ(entryLine(listing.out, "MIXED"), "2 \"MIXED\" PRG") << listing.out;
    EXPECT_EQ(entryLine(listing.out, "PLAIN"), "2 \"PLAIN\" PRG") << listing.out;
    EXPECT_EQ(entryLine(listing.out, "TEXT"), "2 \"TEXT\" SEQ") << listing.out;
    EXPECT_EQ(entryLine(listing.out, "{$C1}X"), "2 \"{$C1}X\" USR") << listing.out;

    for (const char* unusable : {"a*b.prg", "seventeen_letters.prg", "q?.seq", "rec.rel", "gone.del", "a,b"}) {
        const int fd = ::open(mount.file(unusable).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        EXPECT_EQ(fd, -1) << unusable;
        EXPECT_EQ(errno, EINVAL) << unusable;
        if (fd >= 0) ::close(fd);
    }
    ASSERT_EQ(mount.unmount().exitCode, 0);
    EXPECT_EQ(tool({"validate", image}).exitCode, 0);
}

// ---- changes ---------------------------------------------------------------

TEST_F(Mount, RmScratchesMvRenamesAndWritingOverAFileReplacesIt) {
    const std::string image = dir.file("disk.d64");
    ASSERT_EQ(tool({"create", image}).exitCode, 0);
    for (int i = 0; i < 3; ++i) writeBytes(dir.file("in" + std::to_string(i)), payload(600 + 300 * i, i));
    MountedFolder mount(image, folder());
    ASSERT_TRUE(mount.mounted()) << mount.result().err;
    for (const char* name : {"one.prg", "two.prg", "three.seq"})
        ASSERT_EQ(shell({"cp", dir.file("in0"), mount.file(name)}).exitCode, 0);
    const auto freeBlocks = [&] { return fileSystemOf(folder()).f_bavail; };
    const auto before = freeBlocks();

    EXPECT_EQ(shell({"rm", mount.file("one.prg")}).exitCode, 0);
    EXPECT_EQ(freeBlocks(), before + 3) << "its blocks are free again";
    EXPECT_EQ(shell({"mv", mount.file("two.prg"), mount.file("renamed.prg")}).exitCode, 0);
    EXPECT_EQ(shell({"cp", dir.file("in2"), mount.file("renamed.prg")}).exitCode, 0) << "written over";
    EXPECT_EQ(shell({"cmp", dir.file("in2"), mount.file("renamed.prg")}).exitCode, 0);
    EXPECT_EQ(freeBlocks(), before + 3 - 2) << "5 blocks in the place of 3";
    // mv onto an existing file replaces it; onto another type the bytes become a file of that type.
    EXPECT_EQ(shell({"cp", dir.file("in1"), mount.file("other.prg")}).exitCode, 0);
    EXPECT_EQ(shell({"mv", mount.file("other.prg"), mount.file("renamed.prg")}).exitCode, 0);
    EXPECT_EQ(shell({"cmp", dir.file("in1"), mount.file("renamed.prg")}).exitCode, 0);
    EXPECT_EQ(shell({"mv", mount.file("three.seq"), mount.file("three.usr")}).exitCode, 0);
    EXPECT_EQ(namesIn(folder()), (std::vector<std::string>{"renamed.prg", "three.usr"}));
    EXPECT_EQ(::rename(mount.file("three.usr").c_str(), mount.file("x*y.usr").c_str()), -1);
    EXPECT_EQ(errno, EINVAL);

    // fsync puts what was written so far into the image, the file still open.
    const int fd = ::open(mount.file("synced.seq").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "ABC", 3), 3);
    EXPECT_EQ(::fsync(fd), 0);
    EXPECT_EQ(entryLine(tool({"dir", image}).out, "SYNCED"), "1 \"SYNCED\" SEQ");
    EXPECT_EQ(::close(fd), 0);
    EXPECT_EQ(shell({"rm", mount.file("synced.seq")}).exitCode, 0);

    // An open file follows its file: renamed, it is written under the new name; removed,
    // what is written goes nowhere.
    const int moving = ::open(mount.file("moving.prg").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(moving, 0);
    ASSERT_EQ(::write(moving, "AB", 2), 2);
    EXPECT_EQ(::rename(mount.file("moving.prg").c_str(), mount.file("moved.prg").c_str()), 0);
    ASSERT_EQ(::write(moving, "CD", 2), 2);
    EXPECT_EQ(::close(moving), 0);
    EXPECT_EQ(readBytes(mount.file("moved.prg")), (std::vector<std::uint8_t>{'A', 'B', 'C', 'D'}));
    const int gone = ::open(mount.file("gone.prg").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(gone, 0);
    ASSERT_EQ(::write(gone, "AB", 2), 2);
    EXPECT_EQ(::fsync(gone), 0);
    EXPECT_EQ(::unlink(mount.file("gone.prg").c_str()), 0);
    ASSERT_EQ(::write(gone, "CD", 2), 2);
    EXPECT_EQ(::close(gone), 0);
    EXPECT_EQ(namesIn(folder()), (std::vector<std::string>{"moved.prg", "renamed.prg", "three.usr"}));

    ASSERT_EQ(mount.unmount().exitCode, 0);
    const ProcessResult listing = tool({"dir", image});
    EXPECT_EQ(entryLine(listing.out, "RENAMED"), "4 \"RENAMED\" PRG") << listing.out;
    EXPECT_EQ(entryLine(listing.out, "THREE"), "3 \"THREE\" USR") << listing.out;
    EXPECT_EQ(entryLine(listing.out, "ONE"), "") << listing.out;
    EXPECT_EQ(entryLine(listing.out, "OTHER"), "") << listing.out;
    EXPECT_EQ(entryLine(listing.out, "MOVED"), "1 \"MOVED\" PRG") << listing.out;
    EXPECT_EQ(entryLine(listing.out, "GONE"), "") << listing.out;
    EXPECT_EQ(tool({"validate", image}).exitCode, 0);
}

TEST_F(Mount, AFullDiskOrAFullDirectoryIsEnospcAndTheImageStaysAsItWas) {
    const std::string image = dir.file("disk.d64");
    ASSERT_EQ(tool({"create", image}).exitCode, 0);
    writeBytes(dir.file("big"), payload(665 * 254, 3));
    writeBytes(dir.file("small"), payload(10, 4));
    MountedFolder mount(image, folder());
    ASSERT_TRUE(mount.mounted()) << mount.result().err;
    const std::vector<std::uint8_t> empty = readBytes(image);
    const ProcessResult cp = shell({"cp", dir.file("big"), mount.file("big.prg")});
    EXPECT_NE(cp.exitCode, 0);
    EXPECT_TRUE(contains(cp.err, "No space left on device")) << cp.err;
    EXPECT_EQ(readBytes(image), empty);
    EXPECT_EQ(namesIn(folder()), std::vector<std::string>{});

    // A 1541's directory holds 144 entries.
    for (int i = 0; i < 144; ++i)
        ASSERT_EQ(shell({"cp", dir.file("small"), mount.file("f" + std::to_string(i) + ".seq")}).exitCode, 0) << i;
    const std::vector<std::uint8_t> full = readBytes(image);
    const ProcessResult more = shell({"cp", dir.file("small"), mount.file("more.seq")});
    EXPECT_NE(more.exitCode, 0);
    EXPECT_TRUE(contains(more.err, "No space left on device")) << more.err;
    EXPECT_EQ(readBytes(image), full);
    EXPECT_EQ(namesIn(folder()).size(), 144u);
    // A refused change leaves nothing behind in the changes after it.
    ASSERT_EQ(mount.unmount().exitCode, 0);
    const ProcessResult valid = tool({"validate", image});
    EXPECT_EQ(valid.exitCode, 0) << valid.out << valid.err;
    EXPECT_TRUE(contains(valid.out, "No problems, 520 blocks free")) << valid.out;
}

TEST_F(Mount, LockedAndRelFilesAreReadOnlyAndADamagedChainReadsUpToTheDamage) {
    const std::string image = dir.file("disk.d64");
    D64Image disk;
    disk.chain({{1, 0}});
    disk.sector(1, 0)[1] = 11;  // 10 bytes
    addEntry(disk, 0, "LOCKED", 0xC2, 1, 0, 1);
    disk.chain({{2, 0}, {2, 1}});
    disk.link(2, 1, 50, 0);  // the second block links off the disk
    for (int i = 2; i < 256; ++i) disk.sector(2, 0)[i] = disk.sector(2, 1)[i] = static_cast<std::uint8_t>(i);
    addEntry(disk, 1, "BROKEN", 0x81, 2, 0, 3);
    disk.chain({{3, 0}});
    disk.chain({{3, 1}});
    disk.entry(18, 1, 2, {0x84, "RECORDS", 3, 0, 2, 3, 1, 10});
    disk.save(image);
    MountedFolder mount(image, folder());
    ASSERT_TRUE(mount.mounted()) << mount.result().err;

    struct stat info {};
    ASSERT_EQ(::stat(mount.file("locked.prg").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0444u);
    EXPECT_EQ(info.st_size, 10);
    struct stat imageInfo {};
    ASSERT_EQ(::stat(image.c_str(), &imageInfo), 0);
    EXPECT_EQ(info.st_mtim.tv_sec, imageInfo.st_mtim.tv_sec) << "the image's time";
    EXPECT_EQ(info.st_mtim.tv_nsec, imageInfo.st_mtim.tv_nsec);
    EXPECT_EQ(::open(mount.file("locked.prg").c_str(), O_WRONLY), -1);
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(::unlink(mount.file("locked.prg").c_str()), -1);
    EXPECT_EQ(errno, EPERM);

    // A write could not make a REL file's records again.
    ASSERT_EQ(::stat(mount.file("records.rel").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0444u);
    EXPECT_EQ(::open(mount.file("records.rel").c_str(), O_WRONLY), -1);
    EXPECT_EQ(errno, EACCES);

    ASSERT_EQ(::stat(mount.file("broken.seq").c_str(), &info), 0);
    EXPECT_EQ(info.st_size, 2 * 254) << "the blocks read before the damage";
    const int fd = ::open(mount.file("broken.seq").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    std::vector<std::uint8_t> bytes(4096);
    EXPECT_EQ(::read(fd, bytes.data(), bytes.size()), 2 * 254);
    EXPECT_EQ(bytes[0], 2);
    EXPECT_EQ(bytes[254 + 253], 255);
    EXPECT_EQ(::read(fd, bytes.data(), bytes.size()), -1);
    EXPECT_EQ(errno, EIO);
    ::close(fd);
    EXPECT_NE(shell({"cat", mount.file("broken.seq")}).exitCode, 0);
}

// ---- a killed mount ------------------------------------------------------------

TEST_F(Mount, AMountKilledDuringALargeCopyLeavesTheOldOrTheNewImage) {
    const std::string image = dir.file("disk.d81");
    ASSERT_EQ(tool({"create", image}).exitCode, 0);
    writeBytes(dir.file("old"), payload(20000, 1));
    ASSERT_EQ(tool({"write", image, dir.file("old"), "--name", "OLD"}).exitCode, 0);
    const std::vector<std::uint8_t> large = payload(600000, 2);
    writeBytes(dir.file("large"), large);
    const std::string fusermount = findProgram("fusermount3");
    bool sawOld = false, sawNew = false;
    for (const auto delay : {0ms, 5ms, 20ms, 50ms, 100ms, 200ms, 400ms, 3000ms}) {
        const std::vector<std::uint8_t> before = readBytes(image);
        std::filesystem::create_directories(folder());
        Child mount({binary("vesparo-image"), "mount", image, folder(), "--foreground"});
        for (int i = 0; i < 200 && std::filesystem::exists(folder() + "/old.prg") == false; ++i)
            std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(std::filesystem::exists(folder() + "/old.prg"));
        Child copy({findProgram("cp"), dir.file("large"), folder() + "/large.prg"});
        std::this_thread::sleep_for(delay);
        mount.signal(SIGKILL);
        EXPECT_EQ(mount.wait(10s).exitCode, 128 + SIGKILL);
        copy.wait(30s);
        run({fusermount, "-u", "-z", folder()});

        const ProcessResult valid = tool({"validate", image});
        EXPECT_EQ(valid.exitCode, 0) << delay.count() << " ms: " << valid.out << valid.err;
        const std::string out = dir.file("out" + std::to_string(delay.count()));
        std::filesystem::create_directory(out);
        const bool written = tool({"extract", image, "LARGE"}, out).exitCode == 0;
        if (written) {
            EXPECT_EQ(readBytes(out + "/large.prg"), large) << delay.count() << " ms";
            ASSERT_EQ(tool({"scratch", image, "LARGE"}).exitCode, 0);
        } else {
            EXPECT_EQ(readBytes(image), before) << delay.count() << " ms";
        }
        (written ? sawNew : sawOld) = true;
        for (const std::string& name : namesIn(dir.path()))
            if (name.starts_with(".")) std::filesystem::remove(dir.file(name));  // a working copy cut short
    }
    EXPECT_TRUE(sawOld) << "a kill at once keeps the old image";
    EXPECT_TRUE(sawNew) << "a kill after the copy keeps the new one";
}

TEST_F(Mount, AForegroundMountEndsWithSigtermUnmountedAndItsChangesKept) {
    const std::string image = dir.file("my disk, 2.d64");  // a blank and a comma in the name
    ASSERT_EQ(tool({"create", image}).exitCode, 0);
    writeBytes(dir.file("in"), payload(1000, 9));
    std::filesystem::create_directories(folder());
    Child mount({binary("vesparo-image"), "mount", image, folder(), "--foreground"});
    const auto mounted = [&] { return fileSystemOf(folder()).f_bsize == 254; };
    for (int i = 0; i < 200 && !mounted(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(mounted());
    EXPECT_EQ(shell({"cp", dir.file("in"), folder() + "/kept.seq"}).exitCode, 0);
    mount.signal(SIGTERM);
    EXPECT_EQ(mount.wait(10s).exitCode, 0);
    EXPECT_FALSE(mounted());
    EXPECT_EQ(entryLine(tool({"dir", image}).out, "KEPT"), "4 \"KEPT\" SEQ");
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"folder", "in", "my disk, 2.d64"})) << "no copy left";
}

// ---- readers ---------------------------------------------------------------

TEST_F(Mount, TwoReadersAtOnceEachReadTheWholeFile) {
    const std::string image = dir.file("disk.d81");
    ASSERT_EQ(tool({"create", image}).exitCode, 0);
    const std::vector<std::uint8_t> bytes = payload(300000, 5);
    writeBytes(dir.file("in"), bytes);
    ASSERT_EQ(tool({"write", image, dir.file("in"), "--name", "DATA"}).exitCode, 0);
    MountedFolder mount(image, folder(), {"--read-only"});
    ASSERT_TRUE(mount.mounted()) << mount.result().err;

    const int first = ::open(mount.file("data.prg").c_str(), O_RDONLY);
    const int second = ::open(mount.file("data.prg").c_str(), O_RDONLY);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    std::vector<std::uint8_t> a(bytes.size()), b(bytes.size());
    for (std::size_t at = 0; at < bytes.size(); at += 4096) {
        const std::size_t n = std::min<std::size_t>(4096, bytes.size() - at);
        ASSERT_EQ(::pread(first, a.data() + at, n, static_cast<off_t>(at)), static_cast<ssize_t>(n));
        ASSERT_EQ(::pread(second, b.data() + (bytes.size() - at - n), n, static_cast<off_t>(bytes.size() - at - n)),
                  static_cast<ssize_t>(n));
    }
    ::close(first);
    ::close(second);
    EXPECT_EQ(a, bytes);
    EXPECT_EQ(b, bytes);

    Child one({findProgram("cmp"), dir.file("in"), mount.file("data.prg")});
    Child two({findProgram("cmp"), dir.file("in"), mount.file("DATA.PRG")});
    EXPECT_EQ(one.wait().exitCode, 0);
    EXPECT_EQ(two.wait().exitCode, 0);
}

TEST_F(Mount, ARefusedMountOrUnmountSaysWhy) {
    const std::string image = dir.file("disk.d64");
    ASSERT_EQ(tool({"create", image}).exitCode, 0);
    const ProcessResult noFolder = tool({"mount", image, dir.file("missing")});
    EXPECT_EQ(noFolder.exitCode, 1);
    EXPECT_TRUE(contains(noFolder.err, "vesparo-image: " + dir.file("missing") + ": ")) << noFolder.err;
    writeBytes(dir.file("short.d64"), payload(1000, 1));
    const ProcessResult noImage = tool({"mount", dir.file("short.d64"), dir.path()});
    EXPECT_EQ(noImage.exitCode, 1);
    EXPECT_TRUE(contains(noImage.err, "short.d64")) << noImage.err;
    D64Image looping;
    looping.link(18, 1, 18, 1);  // the directory chain leads back to itself
    looping.save(dir.file("looping.d64"));
    const ProcessResult broken = tool({"mount", dir.file("looping.d64"), dir.path()});
    EXPECT_EQ(broken.exitCode, 1);
    EXPECT_TRUE(contains(broken.err, "the directory is broken: its link in 18/1 points back to 18/1")) << broken.err;
    {
        MountedFolder shown(dir.file("looping.d64"), dir.file("shown"), {"--read-only"});
        EXPECT_TRUE(shown.mounted()) << "read only, it shows what the chain reaches: " << shown.result().err;
    }
    // A read-only image would fail every change: it mounts read only, or not at all.
    ASSERT_EQ(tool({"create", dir.file("fixed.d64")}).exitCode, 0);
    ASSERT_EQ(::chmod(dir.file("fixed.d64").c_str(), 0444), 0);
    const ProcessResult readOnly = tool({"mount", dir.file("fixed.d64"), dir.file("shown")});
    EXPECT_EQ(readOnly.exitCode, 1);
    EXPECT_TRUE(contains(readOnly.err, "is read-only; --read-only mounts it for reading")) << readOnly.err;
    {
        MountedFolder shown(dir.file("fixed.d64"), dir.file("shown"), {"--read-only"});
        EXPECT_TRUE(shown.mounted()) << shown.result().err;
    }
    const ProcessResult notMounted = tool({"unmount", dir.path()});
    EXPECT_EQ(notMounted.exitCode, 1);
    EXPECT_TRUE(contains(notMounted.err, "no image is mounted there")) << notMounted.err;

    MountedFolder mount(image, folder());
    ASSERT_TRUE(mount.mounted()) << mount.result().err;
    const ProcessResult twice = tool({"mount", image, dir.file("second")});
    EXPECT_EQ(twice.exitCode, 1) << "a writable mount holds the image alone";
    EXPECT_TRUE(contains(twice.err, "in use")) << twice.err;
    EXPECT_EQ(tool({"write", image, dir.file("short.d64"), "--name", "X"}).exitCode, 1) << "so does a change";
}

// ---- the mount and the server ------------------------------------------------

class MountAndServer : public ServerSession {
protected:
    void SetUp() override {
        if (const std::string missing = fuseMissing(); !missing.empty()) GTEST_SKIP() << missing;
        disk.save(image());
    }
    std::vector<std::uint8_t> diskSector(int track, int sector) const {
        const std::uint8_t* at = disk.sector(track, sector);
        return {at, at + 256};
    }
    D64Image disk{"TEST DISK", "ID"};
};

TEST_F(MountAndServer, AServedImageMountsOnlyReadOnlyAndAMountedOneIsNotServed) {
    connect();
    const ProcessResult refused = tool({"mount", image(), dir.file("folder")});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(contains(refused.err, "in use by another program (vesparo, process " + std::to_string(server->pid())))
        << refused.err;
    {
        MountedFolder beside(image(), dir.file("folder"), {"--read-only"});
        ASSERT_TRUE(beside.mounted()) << beside.result().err;
        setTrack(18, 0);
        EXPECT_EQ(readSector(), diskSector(18, 0)) << "the server serves on";
        const ProcessResult cp = shell({"cp", "/dev/null", beside.file("new.prg")});
        EXPECT_NE(cp.exitCode, 0);
        EXPECT_TRUE(contains(cp.err, "Read-only file system")) << cp.err;
        // What the drive writes through the server shows in the folder.
        D64Image written = disk;
        written.chain({{1, 0}});
        written.sector(1, 0)[1] = 4;  // 3 bytes
        std::copy_n("ABC", 3, written.sector(1, 0) + 2);
        addEntry(written, 0, "FROM DRIVE", 0x82, 1, 0, 1);
        for (const auto& [track, sector] : {std::pair{1, 0}, std::pair{18, 0}, std::pair{18, 1}}) {
            setTrack(track, sector);
            const std::uint8_t* at = written.sector(track, sector);
            writeSector({at, at + 256});
        }
        setTrack(18, 1);
        EXPECT_EQ(readSector(), (std::vector<std::uint8_t>{written.sector(18, 1), written.sector(18, 1) + 256}));
        EXPECT_EQ(readBytes(beside.file("from drive.prg")), (std::vector<std::uint8_t>{'A', 'B', 'C'}));
        ASSERT_EQ(beside.unmount().exitCode, 0);
    }
    EXPECT_EQ(quit().exitCode, 0);

    const std::vector<std::uint8_t> served = readBytes(image());
    MountedFolder mount(image(), dir.file("folder"));
    ASSERT_TRUE(mount.mounted()) << mount.result().err;
    const ProcessResult second =
        run({binary("vesparo"), "--cable=" + dir.file("other.cable"), "/P1", "/D1541", "/F" + image()}, {}, dir.path(),
            10s);
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_TRUE(contains(second.out, "is in use by another program")) << second.out;
    ASSERT_EQ(mount.unmount().exitCode, 0);
    EXPECT_EQ(readBytes(image()), served);
}

}  // namespace
}  // namespace vesparo::test
