#include "diskimage/disk.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "diskimage/direntry.hpp"
#include "diskimage/drive_file.hpp"
#include "diskimage/handles.hpp"
#include "diskimage/mount.hpp"
#include "diskimage/kinds.hpp"
#include "diskimage/patterns.hpp"
#include "host/files.hpp"
#include "tests/support/temp_dir.hpp"

namespace vesparo {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

std::vector<std::uint8_t> bytesOf(std::size_t n, unsigned seed) {
    std::vector<std::uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>((i * 31 + seed) ^ (i >> 8));
    return bytes;
}

class DiskTest : public ::testing::Test {
protected:
    void SetUp() override { resetLibrary(); }
    void TearDown() override { resetLibrary(); }

    Disk created(const std::string& name, TEmutype kind, std::string_view label = "TEST DISK") {
        Result<Disk> disk = Disk::create(dir.file(name), kindInfo(kind), label, std::string("ZK ") +
                                                                                   std::string(kindInfo(kind).dosType));
        EXPECT_TRUE(disk) << (disk ? "" : disk.error().text);
        return std::move(*disk);
    }

    test::TempDir dir;
};

// The file operations on each kind the tools copy between.
class DiskRoundTrip : public DiskTest, public ::testing::WithParamInterface<TEmutype> {};

TEST_P(DiskRoundTrip, WriteReadRenameRelabelScratch) {
    Disk disk = created("round" + std::string(kindInfo(GetParam()).extension), GetParam());
    const int freeBefore = *disk.blocksFree();
    const std::vector<std::uint8_t> data = bytesOf(254 * 3 + 1, 7);

    Result<WrittenFile> written = disk.writeFile("GAME", ftPRG, data, false);
    ASSERT_TRUE(written) << written.error().text;
    EXPECT_EQ(written->blocks, 4u);
    EXPECT_EQ(*disk.blocksFree(), freeBefore - 4);
    ASSERT_TRUE(disk.writeFile("NOTES", ftSEQ, bytesOf(0, 0), false));

    Result<std::vector<DiskEntry>> entries = disk.entries();
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 2u);
    EXPECT_EQ((*entries)[0].name, "GAME");
    EXPECT_EQ((*entries)[0].type, ftPRG);
    EXPECT_EQ((*entries)[0].blocks, 4);
    EXPECT_EQ((*entries)[1].name, "NOTES");
    EXPECT_EQ((*entries)[1].blocks, 1) << "an empty file takes one block";

    Result<FileContents> contents = disk.readFile((*entries)[0]);
    ASSERT_TRUE(contents);
    EXPECT_EQ(contents->data, data);
    EXPECT_EQ(contents->damage, ChainDamage::none);
    EXPECT_TRUE(disk.readFile((*entries)[1])->data.empty());

    ASSERT_TRUE(disk.rename((*entries)[0], "RENAMED"));
    Result<std::optional<DiskEntry>> renamed = disk.lookUp("REN*", ftAny);
    ASSERT_TRUE(renamed && *renamed);
    EXPECT_EQ((*renamed)->name, "RENAMED");
    EXPECT_EQ(disk.readFile(**renamed)->data, data);

    const bool keepsId = kindInfo(GetParam()).blank->idFieldSize == 5;
    ASSERT_TRUE(disk.relabel("NEW LABEL", keepsId ? std::optional<std::string_view>("AB") : std::nullopt));
    Result<DiskHeader> header = disk.header();
    ASSERT_TRUE(header);
    EXPECT_EQ(header->label, "NEW LABEL\xA0\xA0\xA0\xA0\xA0\xA0\xA0");
    if (keepsId) {
        EXPECT_EQ(header->id, "AB");
    }
    EXPECT_EQ(header->kind, &kindInfo(GetParam()));

    ASSERT_TRUE(disk.scratch(**renamed, false));
    EXPECT_EQ(disk.entries()->size(), 1u);
    EXPECT_EQ(*disk.blocksFree(), freeBefore - 1);
    Result<std::vector<Problem>> problems = disk.validate();
    ASSERT_TRUE(problems);
    EXPECT_TRUE(problems->empty());

    // What was written is in the file: opened again, the disk shows it.
    const std::string path = disk.path();
    disk = std::move(*Disk::open(path, kindInfo(GetParam()), Disk::Mode::read));
    EXPECT_EQ(disk.header()->label.substr(0, 9), "NEW LABEL");
    EXPECT_EQ(disk.entries()->front().name, "NOTES");
}

INSTANTIATE_TEST_SUITE_P(Kinds, DiskRoundTrip, ::testing::Values(Emu1541, Emu1571, Emu1581, Emu8250, EmuD16),
                         [](const auto& row) { return std::string(kindInfo(row.param).name); });

TEST_F(DiskTest, TwoDisksAtOnceEachOnItsOwnDevice) {
    Disk d64 = created("a.d64", Emu1541, "FIRST");
    Disk d81 = created("b.d81", Emu1581, "SECOND");
    const std::vector<std::uint8_t> one = bytesOf(1000, 1);
    const std::vector<std::uint8_t> two = bytesOf(3000, 2);
    ASSERT_TRUE(d64.writeFile("ONE", ftPRG, one, false));
    ASSERT_TRUE(d81.writeFile("TWO", ftUSR, two, false));

    // Each file from one disk onto the other, alternating between them.
    for (auto [from, to] : {std::pair{&d64, &d81}, std::pair{&d81, &d64}}) {
        const DiskEntry entry = from->entries()->front();
        Result<FileContents> contents = from->readFile(entry);
        ASSERT_TRUE(contents);
        ASSERT_TRUE(to->writeFile(entry.name, entry.type, contents->data, false));
    }
    EXPECT_EQ(d64.header()->label.substr(0, 5), "FIRST");
    EXPECT_EQ(d81.header()->label.substr(0, 6), "SECOND");
    for (Disk* disk : {&d64, &d81}) {
        Result<std::vector<DiskEntry>> entries = disk->entries();
        ASSERT_EQ(entries->size(), 2u);
        for (const DiskEntry& entry : *entries)
            EXPECT_EQ(disk->readFile(entry)->data, entry.name == "ONE" ? one : two) << entry.name;
        EXPECT_TRUE(disk->validate()->empty());
    }
}

// A disk's handle between operations clashes with no temporary handle of another's:
// the library names its temporary handles "xxx", and a name the disk added last must
// not look like a file open for writing there.
TEST_F(DiskTest, OneDisksLastAdditionLeavesTheOtherFree) {
    Disk first = created("first.d64", Emu1541);
    Disk second = created("second.d64", Emu1541);
    ASSERT_TRUE(first.addEntry("xxx", ftPRG, false));
    Result<std::optional<DiskEntry>> found = second.lookUp("X*", ftAny);
    ASSERT_TRUE(found) << found.error().text;
    EXPECT_FALSE(*found);
    Result<WrittenFile> written = second.writeFile("OTHER", ftPRG, bytesOf(10, 1), false);
    EXPECT_TRUE(written) << written.error().text;
}

// The file is opened once, when the disk is opened; every operation uses that file.
TEST_F(DiskTest, OpensItsFileOnce) {
    created("once.d81", Emu1581).writeFile("DATA", ftSEQ, bytesOf(5000, 2), false).value();
    const std::uint64_t opensBefore = host::openCount();
    Result<Disk> disk = Disk::open(dir.file("once.d81"), kindInfo(Emu1581), Disk::Mode::change);
    ASSERT_TRUE(disk);
    ASSERT_TRUE(disk->header());
    const DiskEntry entry = disk->entries()->front();
    EXPECT_EQ(disk->readFile(entry)->data, bytesOf(5000, 2));
    ASSERT_TRUE(disk->writeFile("MORE", ftPRG, bytesOf(300, 3), false));
    ASSERT_TRUE(disk->validate());
    EXPECT_EQ(host::openCount() - opensBefore, 1u);
}

TEST_F(DiskTest, ADiskMovedOrClosedGivesItsDeviceBack) {
    std::vector<Disk> disks;
    for (int i = 0; i < coMaxDevice; ++i) {
        Result<Disk> disk = Disk::create(dir.file("d" + std::to_string(i) + ".d64"), kindInfo(Emu1541), "X", "ZK 2A");
        ASSERT_TRUE(disk) << i << ": " << disk.error().text;
        disks.push_back(std::move(*disk));
    }
    Result<Disk> oneTooMany = Disk::open(dir.file("d0.d64"), kindInfo(Emu1541), Disk::Mode::read);
    ASSERT_FALSE(oneTooMany);
    EXPECT_THAT(oneTooMany.error().text, HasSubstr("no free device"));
    disks.erase(disks.begin());
    EXPECT_TRUE(Disk::open(dir.file("d0.d64"), kindInfo(Emu1541), Disk::Mode::read));
    EXPECT_EQ(disks.back().header()->label.substr(0, 1), "X");
}

TEST_F(DiskTest, OpenSaysWhatIsWrongWithTheFile) {
    test::writeBytes(dir.file("short.d64"), std::vector<std::uint8_t>(1000));
    struct Case {
        std::string path;
        std::string says;
    } cases[] = {
        {dir.file("missing.d64"), "no such file"},
        {dir.file("short.d64"), "is 1,000 bytes, not the size of a 1541 image"},
        {dir.path(), "is a folder"},
    };
    for (const Case& c : cases) {
        Result<Disk> disk = Disk::open(c.path, kindInfo(Emu1541), Disk::Mode::read);
        ASSERT_FALSE(disk) << c.path;
        EXPECT_EQ(disk.error().status, 0);
        EXPECT_THAT(disk.error().text, StartsWith(c.says)) << "the name is the caller's to give";
    }
}

TEST_F(DiskTest, AChangeHoldsTheImageAloneAndAReaderStillReadsIt) {
    Disk held = created("held.d64", Emu1541);
    ASSERT_TRUE(held.writeFile("HELD", ftPRG, bytesOf(10, 3), false));
    Result<Disk> second = Disk::open(held.path(), kindInfo(Emu1541), Disk::Mode::change);
    ASSERT_FALSE(second);
    EXPECT_THAT(second.error().text, HasSubstr("in use by another program"));
    Result<Disk> reader = Disk::open(held.path(), kindInfo(Emu1541), Disk::Mode::read);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->entries()->front().name, "HELD");
    Result<WrittenFile> written = reader->writeFile("NOT", ftPRG, bytesOf(10, 3), false);
    ASSERT_FALSE(written) << "a reader writes nothing";
    EXPECT_EQ(written.error().text, "opened for reading only");

    // A working copy its caller holds locked is changed without a lock of the disk's own.
    Result<Disk> copy = Disk::open(held.path(), kindInfo(Emu1541), Disk::Mode::changeCopy);
    ASSERT_TRUE(copy) << copy.error().text;
    EXPECT_TRUE(copy->writeFile("COPY", ftPRG, bytesOf(10, 4), false));
}

TEST_F(DiskTest, RefusalsComeBackAsDriveStatusAndChangeNothing) {
    Disk disk = created("full.d64", Emu1541);
    const int free = *disk.blocksFree();
    ASSERT_TRUE(disk.writeFile("BIG", ftPRG, bytesOf(static_cast<std::size_t>(free - 1) * 254, 4), false));
    ASSERT_TRUE(disk.writeFile("LOCKED", static_cast<std::uint8_t>(ftSEQ | ftLocked), bytesOf(1, 0), false));
    ASSERT_EQ(*disk.blocksFree(), 0);
    const std::vector<std::uint8_t> before = test::readBytes(disk.path());

    struct Case {
        const char* name;
        std::uint8_t type;
        std::size_t bytes;
        bool replace;
        std::uint16_t status;
        const char* text;
    } cases[] = {
        {"NEW", ftPRG, 1, false, 72, "72, DISK FULL, 0, 0"},
        {"BIG", ftPRG, 1, false, 63, "63, FILE EXISTS, 0, 0"},
        {"BIG", ftSEQ, 1, true, 63, "63, FILE EXISTS, 0, 0"},
        {"LOCKED", ftSEQ, 1, true, 80, "80, FILE IS LOCKED, 0, 0"},
        {"BIG", ftPRG, static_cast<std::size_t>(free) * 254, true, 72, "72, DISK FULL, 0, 0"},
        {"", ftPRG, 0, false, 33, "33, SYNTAX ERROR, 0, 0"},
        {"SEVENTEEN BYTES!!", ftPRG, 0, false, 33, "33, SYNTAX ERROR, 0, 0"},
        {"SHIFT\xA0", ftPRG, 0, false, 33, "33, SYNTAX ERROR, 0, 0"},
    };
    for (const Case& c : cases) {
        Result<WrittenFile> written = disk.writeFile(c.name, c.type, bytesOf(c.bytes, 5), c.replace);
        ASSERT_FALSE(written) << c.name;
        EXPECT_EQ(written.error().status, c.status) << c.name;
        EXPECT_EQ(written.error().text, c.text) << c.name;
        EXPECT_FALSE(written.error().partial) << c.name;
    }
    const DiskEntry locked = disk.lookUp("LOCKED", ftAny)->value();
    Outcome scratched = disk.scratch(locked, false);
    ASSERT_FALSE(scratched);
    EXPECT_EQ(scratched.error().status, 80);
    EXPECT_FALSE(scratched.error().partial);
    const DiskEntry big = disk.lookUp("BIG", ftAny)->value();
    EXPECT_EQ(disk.rename(big, "LOCKED").error().status, 63);
    EXPECT_EQ(disk.readSector(36, 0).error().text, "66, ILLEGAL TRACK AND SECTOR, 36, 0");
    EXPECT_EQ(test::readBytes(disk.path()), before);

    // A replaced file gives its blocks back, so a full disk takes a new one of its size.
    EXPECT_TRUE(disk.writeFile("BIG", ftPRG, bytesOf(static_cast<std::size_t>(free - 1) * 254, 6), true));
}

// A server's disk: its device and handle are the ones it was given and stay through
// every switch; the lock goes with the file served, taken on the new file before the
// old one is let go.
TEST_F(DiskTest, AServersDiskSwitchesFilesOnItsOwnDeviceAndHandle) {
    for (const char* name : {"a.d64", "b.d64", "c.d64"}) created(name, Emu1541, std::string("DISK ") + name[0]);
    const auto lockedElsewhere = [](const std::string& path) {
        host::File other = host::File::open(path, host::Access::Read);
        return other.lockExclusive().dosError == host::dosSharingViolation;
    };
    const auto servedLabel = [](int h) {
        InitDxx(h);
        return DriveOf(h).BAMlabel.str().substr(0, 6);
    };
    const int h = AssignHandle(0, "Dev1_Chan0");
    {
        Disk disk = Disk::onDevice(1, h);
        ASSERT_TRUE(disk.reattach(Emu1541, dir.file("a.d64")));
        EXPECT_EQ(lib.Device[1], &DeviceOf(h));
        ASSERT_TRUE(disk.adopt(OpenImageFile(dir.file("a.d64")), dir.file("a.d64"), Disk::Mode::change).ok());
        EXPECT_TRUE(lockedElsewhere(dir.file("a.d64")));
        EXPECT_EQ(servedLabel(h), "DISK a");
        TEmuDevice* const device = lib.Device[1];

        ASSERT_TRUE(disk.switchTo(OpenImageFile(dir.file("b.d64")), dir.file("b.d64")).ok());
        EXPECT_EQ(disk.handle(), h);
        EXPECT_EQ(disk.deviceNumber(), 1);
        EXPECT_EQ(lib.Device[1], device);
        EXPECT_EQ(disk.path(), dir.file("b.d64"));
        EXPECT_EQ(DriveOf(h).PCfile, dir.file("b.d64"));
        EXPECT_EQ(servedLabel(h), "DISK b");
        EXPECT_TRUE(lockedElsewhere(dir.file("b.d64")));
        EXPECT_FALSE(lockedElsewhere(dir.file("a.d64"))) << "the old file let go";

        host::File holder = host::File::open(dir.file("c.d64"), host::Access::Read);
        ASSERT_TRUE(holder.lockExclusive().ok());
        EXPECT_EQ(disk.switchTo(OpenImageFile(dir.file("c.d64")), dir.file("c.d64")).dosError,
                  host::dosSharingViolation);
        EXPECT_EQ(disk.path(), dir.file("b.d64")) << "a refused switch serves what was served";
        EXPECT_EQ(DriveOf(h).PCfile, dir.file("b.d64"));
        EXPECT_EQ(servedLabel(h), "DISK b");
        EXPECT_TRUE(lockedElsewhere(dir.file("b.d64")));
    }
    EXPECT_EQ(lib.Device[1], nullptr) << "the device goes with the disk";
    EXPECT_TRUE(lib.DriveHandles[h].hFilename.empty());
    EXPECT_FALSE(lockedElsewhere(dir.file("b.d64")));
}

TEST_F(DiskTest, ADamagedChainReadsUpToTheDamage) {
    Disk disk = created("damaged.d64", Emu1541);
    const std::vector<std::uint8_t> data = bytesOf(600, 8);
    ASSERT_TRUE(disk.writeFile("LOOP", ftPRG, data, false));
    const DiskEntry entry = disk.entries()->front();
    Result<Block256> block = disk.readSector(entry.first.track, entry.first.sector);
    ASSERT_TRUE(block);
    (*block)[0] = entry.first.track;  // the first block links to itself
    (*block)[1] = entry.first.sector;
    ASSERT_TRUE(disk.writeSector(entry.first.track, entry.first.sector, *block));

    Result<FileContents> contents = disk.readFile(entry);
    ASSERT_TRUE(contents);
    EXPECT_EQ(contents->damage, ChainDamage::loops);
    EXPECT_EQ(contents->badLink, entry.first);
    EXPECT_EQ(contents->data, std::vector<std::uint8_t>(data.begin(), data.begin() + 254));
}

}  // namespace
}  // namespace vesparo
