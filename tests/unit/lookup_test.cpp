#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "diskimage/lookup.hpp"
#include "diskimage/status.hpp"
#include "host/files.hpp"
#include "tests/support/d64_image.hpp"
#include "tests/support/library_fixture.hpp"

namespace vesparo {
namespace {

using test::D64Image;
using test::writeBytes;
using test::writeText;

int freeHandles() {
    int count = 0;
    for (int i = 1; i <= coMaxDriveHandles; ++i) count += lib.DriveHandles[i].hFilename.empty() ? 1 : 0;
    return count;
}

// A lookup on device 1 through handle h: pattern, wanted type, drive mask.
class Lookup : public test::LibraryTest {
protected:
    bool find(const std::string& pattern, std::uint8_t type, std::uint8_t drives = 1) {
        handle().hFilename = pattern;
        handle().hFiletype = type;
        handle().hDrvNum = drives;
        return FindFile(h);
    }
    TDriveHandle& handle() { return lib.DriveHandles[h]; }
    int h = 0;
};

class ImageLookup : public Lookup {
protected:
    // Device 1 with drive 0 serving `image`; drive 1 serves `second` when given.
    void use(const D64Image& image, const D64Image* second = nullptr) {
        image.save(dir.file("a.d64"));
        h = addDevice(1, Emu1541, dir.file("a.d64"));
        mountByHand(0);
        if (second != nullptr) {
            second->save(dir.file("b.d64"));
            drive(1, 1).PCfile = dir.file("b.d64");
            drive(1, 1).InUse = true;
            mountByHand(1);
        }
    }
    void mountByHand(int drv) {
        drive(1, drv).dTrack = 18;
        drive(1, drv).dSector = 1;
    }
};

TEST_F(ImageLookup, HitDescribesTheFirstFittingEntry) {
    D64Image image;
    image.link(18, 1, 18, 4);
    image.entry(18, 1, 3, {0x81, "GAMES.TXT", 20, 1, 2});
    image.entry(18, 4, 2, {0x82, "GAMES", 17, 5, 12, 0, 0, 0});
    image.entry(18, 4, 6, {0x82, "GAMES2", 19, 0, 7});
    use(image);
    handle().hChannel = 9;
    handle().hForceDel = true;
    handle().hOffset = 77;
    handle().hPosition = 1234;
    const int freeBefore = freeHandles();
    ASSERT_TRUE(find("GAMES*", 0x82));
    EXPECT_EQ(handle().hFilename, "GAMES");
    EXPECT_EQ(handle().hFiletype, 0x82);
    EXPECT_EQ(handle().hdTrack, 18);
    EXPECT_EQ(handle().hdSector, 4);
    EXPECT_EQ(handle().hSlot, 2);
    EXPECT_EQ(handle().hTrack, 17);
    EXPECT_EQ(handle().hSector, 5);
    EXPECT_EQ(handle().hBlockSize, 12);
    EXPECT_EQ(handle().hbDrvNo, 0);
    EXPECT_EQ(handle().hOffset, 2);
    EXPECT_EQ(handle().hPosition, 0);
    EXPECT_EQ(handle().hChannel, 9) << "fields the walk does not fill are kept";
    EXPECT_TRUE(handle().hForceDel);
    EXPECT_EQ(handle().hDrvNum, 1);
    EXPECT_EQ(drive(1, 0).DiskStatus, 0);
    EXPECT_EQ(drive(1, 1).DiskStatus, 0);
    EXPECT_EQ(freeHandles(), freeBefore) << "the temporary handle is given back";
}

TEST_F(ImageLookup, AnyTypeTakesTheFirstNameInDirectoryOrder) {
    D64Image image;
    image.entry(18, 1, 0, {0x82, "GAMES2"});
    image.entry(18, 1, 1, {0x82, "GAMES"});
    use(image);
    ASSERT_TRUE(find("GAMES*", 0xFF));
    EXPECT_EQ(handle().hFilename, "GAMES2");
}

struct TypeCase {
    std::uint8_t entryType;
    std::uint8_t wanted;
    bool fits;
};

void PrintTo(const TypeCase& c, std::ostream* os) {
    *os << "entry type " << int(c.entryType) << ", wanted " << int(c.wanted);
}


class ImageTypeTest : public ImageLookup, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(ImageTypeTest, EveryBitOfTheEntrysTypeMustBeWanted) {
    const TypeCase& c = GetParam();
    D64Image image;
    image.entry(18, 1, 0, {c.entryType, "GAMES"});
    use(image);
    EXPECT_EQ(find("GAMES", c.wanted), c.fits) << "entry type " << int(c.entryType) << ", wanted " << int(c.wanted);
}

INSTANTIATE_TEST_SUITE_P(
    Types, ImageTypeTest,
    ::testing::Values(TypeCase{0x82, 0x82, true}, TypeCase{0x80, 0x82, true}, TypeCase{0x02, 0x82, true},
                      TypeCase{0xC2, 0x82, true}, TypeCase{0xA2, 0x82, true}, TypeCase{0x82, 0xC2, true},
                      TypeCase{0x82, 0x81, false}, TypeCase{0x84, 0x82, false}, TypeCase{0x83, 0x82, false},
                      TypeCase{0x83, 0x83, true}, TypeCase{0x81, 0x83, true}, TypeCase{0x80, 0x83, true},
                      TypeCase{0x86, 0x82, false}, TypeCase{0x86, 0xFF, true}, TypeCase{0x84, 0xFF, true},
                      TypeCase{0xFF, 0x81, true}, TypeCase{0xFF, 0x80, true}));

TEST_F(ImageLookup, DriveMasks) {
    D64Image first;
    first.entry(18, 1, 0, {0x82, "ONLY ON 0"});
    D64Image second;
    second.entry(18, 1, 0, {0x82, "ONLY ON 1"});
    use(first, &second);

    EXPECT_FALSE(find("ONLY ON 0", 0xFF, 0)) << "no drive selected";
    EXPECT_FALSE(find("ONLY ON 0", 0xFF, 2)) << "drive 1 only";
    EXPECT_EQ(handle().hbDrvNo, 1) << "a miss leaves the last drive searched";
    ASSERT_TRUE(find("ONLY ON 1", 0xFF, 3));
    EXPECT_EQ(handle().hbDrvNo, 1);
    ASSERT_TRUE(find("ONLY ON 0", 0xFF, 3));
    EXPECT_EQ(handle().hbDrvNo, 0);

    drive(1, 1).InUse = false;
    EXPECT_FALSE(find("ONLY ON 1", 0xFF, 3)) << "a drive without a medium is not searched";
}

TEST_F(ImageLookup, MissLeavesTheStatusOfTheWalks) {
    const D64Image second;
    use(D64Image(), &second);
    handle().hChannel = 4;
    EXPECT_FALSE(find("NOTHING", 0xFF, 3));
    EXPECT_EQ(handle().hFilename, "NOTHING");
    EXPECT_EQ(handle().hChannel, 4);
    EXPECT_EQ(drive(1, 0).DiskStatus, -1) << "drive 0 was walked to its end";
    EXPECT_EQ(drive(1, 1).DiskStatus, 0) << "releasing the walk's handle clears the last drive";
}

TEST_F(ImageLookup, EmptyPatternReadsNothing) {
    D64Image image;
    image.entry(18, 1, 0, {0x82, ""});
    use(image);
    const auto opens = host::openCount();
    EXPECT_FALSE(find("", 0xFF));
    EXPECT_EQ(host::openCount(), opens);
}

TEST_F(ImageLookup, NoFreeTemporaryHandle) {
    D64Image image;
    image.entry(18, 1, 0, {0x82, "THERE"});
    use(image);
    for (int i = 1; i <= coMaxDriveHandles; ++i)
        if (lib.DriveHandles[i].hFilename.empty()) lib.DriveHandles[i].hFilename = "busy";
    handle().hFilename = "THERE";
    handle().hFiletype = 0xFF;
    EXPECT_EQ(lookUpFile(h), LookupOutcome::noHandle);
    EXPECT_EQ(lib.Error, stNoHandle);
    EXPECT_FALSE(FindFile(h));
}

TEST_F(ImageLookup, LoopingDirectoryEndsTheSearch) {
    D64Image image;
    image.link(18, 1, 18, 4);
    image.link(18, 4, 18, 1);
    image.entry(18, 4, 0, {0x82, "IN LOOP"});
    use(image);
    EXPECT_FALSE(find("MISSING", 0xFF));
    EXPECT_TRUE(find("IN LOOP", 0xFF));
}

class PcLookup : public Lookup {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        h = addDevice(1, EmuPC);
        drive(1).sDirPath = dir.path() + "/";
        drive(1).DosDrive = 3;
    }
    void file(const std::string& name, std::size_t size, bool readOnly = false, std::uint8_t first = 0) {
        std::vector<std::uint8_t> bytes(size, 0);
        if (size > 0) bytes[0] = first;
        writeBytes(dir.file(name), bytes);
        if (readOnly) {
            ASSERT_TRUE(host::setReadOnly(dir.file(name), true).ok());
        }
    }
};

TEST_F(PcLookup, ExtensionGivesTheTypeAndTheNameBeforeTheDot) {
    file("HELLO.PRG", 600);
    ASSERT_TRUE(find("HELLO", 0x82));
    EXPECT_EQ(handle().hFilename, "HELLO");
    EXPECT_EQ(handle().hFiletype, 0x82);
    EXPECT_EQ(handle().hBlockSize, 3);
    EXPECT_EQ(handle().hRecLen, 0);
    EXPECT_EQ(handle().hOffset, 2);
    EXPECT_EQ(handle().hPosition, 0);
    EXPECT_EQ(drive(1).DiskStatus, 0);
    EXPECT_FALSE(find("HELLO.PRG", 0xFF)) << "a typed file is offered without its extension";
    EXPECT_FALSE(find("HELLO", 0x81));
}

struct NamingCase {
    const char* dosName;
    const char* offered;
    std::uint8_t type;
};

void PrintTo(const NamingCase& c, std::ostream* os) { *os << c.dosName; }


class PcNaming : public PcLookup, public ::testing::WithParamInterface<NamingCase> {};

TEST_P(PcNaming, TypeAndNameOfEachDosName) {
    const NamingCase& c = GetParam();
    file(c.dosName, 10);
    ASSERT_TRUE(find("*", 0xFF)) << c.dosName;
    EXPECT_EQ(handle().hFilename, c.offered);
    EXPECT_EQ(handle().hFiletype, c.type);
}

INSTANTIATE_TEST_SUITE_P(Names, PcNaming,
                         ::testing::Values(NamingCase{"A.DEL", "A", 0x80}, NamingCase{"A.SEQ", "A", 0x81},
                                           NamingCase{"A.PRG", "A", 0x82}, NamingCase{"A.USR", "A", 0x83},
                                           NamingCase{"A.REL", "A", 0x84}, NamingCase{"a.prg", "a", 0x82},
                                           NamingCase{"Game.Seq", "Game", 0x81},
                                           NamingCase{"README.TXT", "README.TXT", 0x86},
                                           NamingCase{"NOEXT", "NOEXT", 0x86},
                                           NamingCase{"TWO.PRG.BAK", "TWO.PRG.BAK", 0x86},
                                           NamingCase{"ARC.PRGX", "ARC.PRGX", 0x86}));

TEST_F(PcLookup, NamesAreMatchedIgnoringCase) {
    file("hello.prg", 10);
    ASSERT_TRUE(find("HEL*", 0x82));
    EXPECT_EQ(handle().hFilename, "hello") << "the name as it is on disk, so the file can be reached";
}

TEST_F(PcLookup, OtherExtensionsFitOnlyWantedTypesHoldingAllBitsOfDir) {
    file("README.TXT", 10);
    EXPECT_TRUE(find("README.TXT", 0x86));
    EXPECT_TRUE(find("README.TXT", 0xFF));
    EXPECT_FALSE(find("README.TXT", 0x82));
    EXPECT_FALSE(find("README", 0xFF));
}

TEST_F(PcLookup, ReadOnlyFilesAreLocked) {
    file("LOCKED.SEQ", 10, true);
    ASSERT_TRUE(find("LOCKED", 0x81));
    EXPECT_EQ(handle().hFiletype, 0xC1);
    EXPECT_EQ(handle().hFilename, "LOCKED");
    file("NOTES.TXT", 10, true);
    ASSERT_TRUE(find("NOTES.TXT", 0xFF));
    EXPECT_EQ(handle().hFiletype, 0xC6);
    EXPECT_EQ(handle().hFilename, "NOTES.TXT") << "a locked file of no type keeps its whole name";
}

TEST_F(PcLookup, BlockCountsAndRecordLengths) {
    const struct {
        const char* name;
        std::size_t size;
        bool readOnly;
        std::uint8_t first;
        std::uint16_t blocks;
        std::uint16_t recLen;
    } cases[] = {
        {"EMPTY.PRG", 0, false, 0, 1, 0},     {"EXACT.PRG", 254, false, 7, 2, 0},
        {"JUST.PRG", 253, false, 7, 1, 0},    {"DATA.REL", 600, false, 64, 3, 64},
        {"RO.REL", 300, true, 120, 2, 120},   {"NONE.REL", 0, false, 0, 1, 0},
    };
    for (const auto& c : cases) {
        file(c.name, c.size, c.readOnly, c.first);
        const std::string name(c.name);
        handle().hRecLen = 999;
        ASSERT_TRUE(find(name.substr(0, name.find('.')), 0xFF)) << c.name;
        EXPECT_EQ(handle().hBlockSize, c.blocks) << c.name;
        EXPECT_EQ(handle().hRecLen, c.recLen) << c.name;
    }
}

TEST_F(PcLookup, SubdirectoriesAreDirEntriesOfOneBlock) {
    ASSERT_EQ(::mkdir(dir.file("SUBDIR").c_str(), 0755), 0);
    handle().hRecLen = 33;
    ASSERT_TRUE(find("*", 0x86));
    EXPECT_EQ(handle().hFilename, "SUBDIR") << "'.' and '..' are passed over";
    EXPECT_EQ(handle().hFiletype, 0x86);
    EXPECT_EQ(handle().hBlockSize, 1);
    EXPECT_EQ(handle().hRecLen, 33);
    EXPECT_FALSE(find("SUBDIR", 0x82));
}

TEST_F(PcLookup, DriveMaskAndTheDriveWhoseFlagAllowsTheSearch) {
    file("HELLO.PRG", 10);
    EXPECT_FALSE(find("HELLO", 0x82, 0));
    EXPECT_FALSE(find("HELLO", 0x82, 2)) << "drive 1 holds no medium";
    drive(1, 1).InUse = true;
    drive(1, 1).sDirPath = "/nonexistent/";
    EXPECT_TRUE(find("HELLO", 0x82, 2)) << "drive 1 searches the directory of drive 0";
    drive(1, 0).InUse = false;
    EXPECT_TRUE(find("HELLO", 0x82, 3));
}

TEST_F(PcLookup, MissLeavesTheLastExaminedEntryInTheHandle) {
    file("ZZZ.USR", 600);
    EXPECT_FALSE(find("NOTHING", 0xFF));
    EXPECT_EQ(handle().hFilename, "NOTHING");
    EXPECT_EQ(handle().hFiletype, 0x83);
    EXPECT_EQ(handle().hBlockSize, 3);
}

// A listing line: 40 columns of text, a separator, 16 of name, a separator, the type.
std::string listingLine(const std::string& text, const std::string& name, const std::string& type) {
    std::string line = text;
    line.resize(40, ' ');
    line += '|';
    line += name;
    line.resize(57, ' ');
    line += '|';
    return line + type;
}

class ListingLookup : public Lookup {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        h = addDevice(1, EmuCBM);
        drive(1).sDirPath = dir.path() + "/";
    }
};

TEST_F(ListingLookup, ColumnsOfTheListing) {
    writeText(dir.file("CBM-DIR.TXT"), listingLine("first program on the disk", "  HELLO  ", "PRG ") + "\r\n" +
                                           listingLine("a locked one", "LOCKED", "PRG<") + "\r\n" +
                                           listingLine("data", "NOTES", "seq ") + "\n");
    ASSERT_TRUE(find("HEL*", 0x82));
    EXPECT_EQ(handle().hFilename, "HELLO") << "the name column, trimmed";
    EXPECT_EQ(handle().hOffset, 2);
    EXPECT_EQ(handle().hPosition, 0);
    EXPECT_FALSE(find("HELLO", 0xFF)) << "a listing line needs the exact type";
    EXPECT_FALSE(find("LOCKED", 0x82));
    EXPECT_FALSE(find("LOCKED", 0xC2)) << "the lock marker never fits";
    EXPECT_TRUE(find("NOTES", 0x81));
    EXPECT_FALSE(find("hello", 0x82)) << "listing names are compared as bytes";
}

TEST_F(ListingLookup, LinesAreCutTo80Characters) {
    writeText(dir.file("cbm-dir.txt"), listingLine("", "LONG", "PRG ") + std::string(30, 'x') + "\nshort\n\n");
    EXPECT_TRUE(find("LONG", 0x82)) << "found ignoring case, long line cut";
}

TEST_F(ListingLookup, MissingListingRaisesFileNotFound) {
    EXPECT_FALSE(find("HELLO", 0x82));
    EXPECT_EQ(lib.Error, stFileNotFound);
    EXPECT_EQ(lib.Device[1]->dErrorMsg, "62, FILE NOT FOUND, 0, 1\r");
}

}  // namespace
}  // namespace vesparo
