#include <gtest/gtest.h>
#include <sys/stat.h>

#include <initializer_list>
#include <numeric>

#include "diskimage/bam.hpp"
#include "diskimage/create.hpp"
#include "diskimage/mount.hpp"
#include "host/files.hpp"
#include "tests/support/library_fixture.hpp"

namespace vesparo {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::readBytes;

// Map entries of a wholly free track: count, then the bitmap.
const Bytes sect17 = {17, 0xFF, 0xFF, 0x01};
const Bytes sect18 = {18, 0xFF, 0xFF, 0x03};
const Bytes sect19 = {19, 0xFF, 0xFF, 0x07};
const Bytes sect20 = {20, 0xFF, 0xFF, 0x0F};
const Bytes sect21 = {21, 0xFF, 0xFF, 0x1F};
const Bytes sect23 = {23, 0xFF, 0xFF, 0x7F, 0x00};
const Bytes sect25 = {25, 0xFF, 0xFF, 0xFF, 0x01};
const Bytes sect27 = {27, 0xFF, 0xFF, 0xFF, 0x07};
const Bytes sect29 = {29, 0xFF, 0xFF, 0xFF, 0x1F};
const Bytes sect40 = {40, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// The image a blank disk of each kind must be, written out from its sector tables.
class Expected {
public:
    explicit Expected(std::size_t bytes) : image(bytes, 0) {}
    void put(std::size_t at, const Bytes& bytes) { std::copy(bytes.begin(), bytes.end(), image.begin() + at); }
    void put(std::size_t at, std::initializer_list<std::uint8_t> bytes) { put(at, Bytes(bytes)); }
    void fill(std::size_t from, std::size_t to, std::uint8_t value) {
        std::fill(image.begin() + from, image.begin() + to + 1, value);
    }
    void text(std::size_t at, std::string_view s) { std::copy(s.begin(), s.end(), image.begin() + at); }
    // The label field: the label, then $A0 up to 18 bytes.
    void label(std::size_t at, std::string_view s) {
        fill(at, at + 17, 0xA0);
        text(at, s);
    }
    void emptyDirectory(std::size_t at) { put(at, {0, 0xFF}); }
    Bytes image;
};

constexpr std::size_t t18s0 = 91392;  // 1541, 1571, 3040

void header1541(Expected& e) {
    e.put(t18s0, {18, 1, 0x41, 0});
    for (int t = 1; t <= 35; ++t) {
        const Bytes& entry = t <= 17 ? sect21 : t <= 24 ? sect19 : t <= 30 ? sect18 : sect17;
        e.put(t18s0 + 4 * t, entry);
    }
    e.put(t18s0 + 4 * 18, {17, 0xFC, 0xFF, 0x07});
    e.label(t18s0 + 144, "VESPARO");
    e.put(t18s0 + 162, {'Z', 'K', 0xA0, '2', 'A', 0xA0, 0xA0, 0xA0, 0xA0});
}

Bytes expected1541() {
    Expected e(174848);
    header1541(e);
    e.emptyDirectory(t18s0 + 256);
    return e.image;
}

Bytes expected1571() {
    Expected e(349696);
    header1541(e);
    e.put(t18s0 + 3, {0x80});  // double-sided
    for (int t = 36; t <= 70; ++t) {
        const Bytes& entry = t <= 52 ? sect21 : t <= 59 ? sect19 : t <= 65 ? sect18 : sect17;
        if (t != 53) e.put(266240 + 3 * (t - 36), Bytes(entry.begin() + 1, entry.end()));
        e.put(t18s0 + 221 + (t - 36), {static_cast<std::uint8_t>(t == 53 ? 0 : entry[0])});
    }
    e.emptyDirectory(t18s0 + 256);
    return e.image;
}

Bytes expected3040() {
    Expected e(176640);
    e.put(t18s0, {18, 1, 1, 0});
    for (int t = 1; t <= 35; ++t) {
        const Bytes& entry = t <= 17 ? sect21 : t <= 24 ? sect20 : t <= 30 ? sect18 : sect17;
        e.put(t18s0 + 4 * t, entry);
    }
    e.put(t18s0 + 4 * 18, {18, 0xFC, 0xFF, 0x0F});
    e.label(t18s0 + 144, "VESPARO");
    e.put(t18s0 + 162, {' ', ' '});
    e.fill(t18s0 + 164, t18s0 + 170, 0xA0);
    e.emptyDirectory(t18s0 + 256);
    return e.image;
}

Bytes expected1581() {
    Expected e(819200);
    const std::size_t t40 = 399360;
    e.put(t40, {40, 3, 0x44, 0});
    e.label(t40 + 4, "VESPARO");
    e.put(t40 + 22, {'Z', 'K', 0xA0, '2', 'D', 0xA0, 0xA0});
    for (int side = 0; side < 2; ++side) {
        const std::size_t map = t40 + 256 * (1 + side);
        e.put(map, {static_cast<std::uint8_t>(side == 0 ? 40 : 0), static_cast<std::uint8_t>(side == 0 ? 2 : 0xFF),
                    0x44, 0xBB, 'Z', 'K', 0xC0});  // the disk ID, as in the header
        for (int i = 0; i < 40; ++i) e.put(map + 16 + 6 * i, sect40);
    }
    e.put(t40 + 256 + 16 + 6 * 39, {36, 0xF0, 0xFF, 0xFF, 0xFF, 0xFF});
    e.emptyDirectory(t40 + 3 * 256);
    return e.image;
}

constexpr std::size_t t38s0 = 274688;
constexpr std::size_t t39s0 = 282112;

void header8050(Expected& e, const Bytes& track38) {
    e.put(t39s0, {38, 0, 0x43, 0, 0, 0});
    e.label(t39s0 + 6, "VESPARO");
    e.put(t39s0 + 24, {'Z', 'K', 0xA0, '2', 'C', 0xA0, 0xA0, 0xA0, 0xA0});
    e.emptyDirectory(t39s0 + 256);
    e.put(t38s0, {38, 3, 0x43, 0, 1, 51});
    for (int t = 1; t <= 50; ++t) e.put(t38s0 + 5 * t + 1, t <= 39 ? sect29 : sect27);
    e.put(t38s0 + 5 * 38 + 1, track38);
    e.put(t38s0 + 5 * 39 + 1, {27, 0xFC, 0xFF, 0xFF, 0x1F});
}

const Bytes& zoneEntry8050(int t) {
    const int side = t > 77 ? t - 77 : t;
    return side <= 39 ? sect29 : side <= 53 ? sect27 : side <= 64 ? sect25 : sect23;
}

Bytes expected8050() {
    Expected e(533248);
    header8050(e, {27, 0xF6, 0xFF, 0xFF, 0x1F});
    const std::size_t s3 = t38s0 + 3 * 256;
    e.put(s3, {39, 1, 0x43, 0, 51, 78});
    for (int t = 51; t <= 77; ++t) e.put(s3 + 5 * (t - 50) + 1, zoneEntry8050(t));
    return e.image;
}

Bytes expected8250() {
    Expected e(1066496);
    header8050(e, {25, 0xB6, 0xFD, 0xFF, 0x1F});
    const struct {
        int sector, first, last, linkTrack, linkSector;
    } maps[] = {{3, 51, 100, 38, 6}, {6, 101, 150, 38, 9}, {9, 151, 154, 39, 1}};
    for (const auto& m : maps) {
        const std::size_t at = t38s0 + m.sector * 256;
        e.put(at, {static_cast<std::uint8_t>(m.linkTrack), static_cast<std::uint8_t>(m.linkSector), 0x43, 0,
                   static_cast<std::uint8_t>(m.first), static_cast<std::uint8_t>(m.last + 1)});
        for (int t = m.first; t <= m.last; ++t) e.put(at + 5 * (t - m.first + 1) + 1, zoneEntry8050(t));
    }
    return e.image;
}

Bytes expectedD16() {
    Expected e(16646144);
    const std::size_t t18 = 17 * 65536;
    e.put(t18, {18, 1, 0x52});
    e.label(t18 + 144, "VESPARO");
    e.put(t18 + 162, {'Z', 'K', 0xA0, '2', 'R', 0xA0, 0xA0, 0xA0, 0xA0});
    e.emptyDirectory(t18 + 256);
    const std::size_t map = t18 + 224 * 256;
    e.fill(map, map + 8159, 0xFF);
    e.put(map + 2 * 256 + 32, {0xFC});
    e.put(map + 2 * 256 + 60, {0, 0, 0, 0});  // the map sectors themselves are in use
    return e.image;
}

struct KindCase {
    TEmutype kind;
    const char* file;
    const char* id;
    Bytes (*expected)();
    int freeTotal;  // all tracks, the directory track included
};

const KindCase kindCases[] = {
    {Emu1541, "new.d64", "ZK 2A", expected1541, 681}, {Emu4040, "new4040.d64", "ZK 2A", expected1541, 681},
    {Emu1571, "new.d71", "ZK 2A", expected1571, 1345}, {Emu1581, "new.d81", "ZK 2D", expected1581, 3196},
    {Emu8050, "new.d80", "ZK 2C", expected8050, 2079}, {Emu8250, "new.d82", "ZK 2C", expected8250, 4160},
    {Emu3040, "new.d30", "ZK   ", expected3040, 688},  {EmuD16, "new.d16", "ZK 2R", expectedD16, 65280 - 34},
};

class CreateImage : public test::LibraryTest {};

TEST_F(CreateImage, EveryKindIsWrittenByteForByte) {
    for (const KindCase& c : kindCases) {
        resetLibrary();
        const int h = addDevice(1, c.kind, dir.file(c.file));
        ASSERT_TRUE(CreateDiskImage(h, "VESPARO", c.id)) << c.file;
        const Bytes actual = readBytes(dir.file(c.file));
        const Bytes expected = c.expected();
        ASSERT_EQ(actual.size(), expected.size()) << c.file;
        const auto diff = std::mismatch(actual.begin(), actual.end(), expected.begin());
        EXPECT_TRUE(diff.first == actual.end())
            << c.file << ": first difference at offset " << (diff.first - actual.begin()) << ": "
            << int(*diff.first) << " instead of " << int(*diff.second);
        EXPECT_EQ(drive(1).LastTrack, 0) << c.file << ": the cache no longer names the buffer";
    }
}

TEST_F(CreateImage, FreeSectorsOfEveryKindAddUp) {
    for (const KindCase& c : kindCases) {
        resetLibrary();
        const int h = addDevice(1, c.kind, dir.file(c.file));
        ASSERT_TRUE(CreateDiskImage(h, "VESPARO", c.id));
        InitDxx(h);
        const auto hb = static_cast<std::uint8_t>(h);
        const KindInfo& info = kindInfo(c.kind);
        int free = 0;
        for (int t = 1; t <= info.maxTracks; ++t)
            for (int s = 0; s < sectorCount(info, t); ++s)
                free += SectorIsFree(hb, static_cast<std::uint8_t>(t), static_cast<std::uint8_t>(s));
        EXPECT_EQ(free, c.freeTotal) << c.file;
        EXPECT_FALSE(SectorIsFree(hb, info.dirTrack, 0)) << c.file;
        EXPECT_FALSE(SectorIsFree(hb, info.dirTrack, info.dirSector)) << c.file;
    }
}

// The free counts of a blank 1541 map: tracks 1-17 and 19-35 give 664, track 18 17.
TEST_F(CreateImage, CountBytesOf1541AndTrack53Of1571) {
    const int h = addDevice(1, Emu1571, dir.file("a.d71"));
    ASSERT_TRUE(CreateDiskImage(h, "VESPARO", "ZK 2A"));
    const Bytes image = readBytes(dir.file("a.d71"));
    int firstSide = 0;
    for (int t = 1; t <= 35; ++t)
        if (t != 18) firstSide += image[t18s0 + 4 * t];
    EXPECT_EQ(firstSide, 664);
    EXPECT_EQ(image[t18s0 + 4 * 18], 17);
    int secondSide = 0;
    for (int i = 221; i <= 255; ++i) secondSide += image[t18s0 + i];
    EXPECT_EQ(secondSide, 664);
    EXPECT_EQ(image[t18s0 + 221 + 53 - 36], 0) << "track 53 counts nothing free";
}

TEST_F(CreateImage, LabelAndIdFieldsTakeTheTextsAsGiven) {
    struct Case {
        const char* label;
        const char* id;
        Bytes field;  // offsets 144..170 of track 18 sector 0
    };
    const auto field = [](std::string_view label, Bytes id) {
        Bytes b(27, 0xA0);
        std::copy(label.begin(), label.end(), b.begin());
        std::copy(id.begin(), id.end(), b.begin() + 18);
        return b;
    };
    const Case cases[] = {
        {"VESPARO", "ZK 2A", field("VESPARO", {'Z', 'K', 0xA0, '2', 'A'})},
        {"SIXTEEN CHARS 16", "ZK 2A", field("SIXTEEN CHARS 16", {'Z', 'K', 0xA0, '2', 'A'})},
        {"TWENTY CHARACTERS 20", "ZK 2A", field("TWENTY CHARACTER", {'Z', 'K', 0xA0, '2', 'A'})},
        {"", "ZK 2A", field("", {'Z', 'K', 0xA0, '2', 'A'})},
        {"X", "AB-2A", field("X", {'A', 'B', '-', '2', 'A'})},
        {"lower\xA0", "ab 2a", field("lower\xA0", {'a', 'b', 0xA0, '2', 'a'})},
    };
    for (const Case& c : cases) {
        resetLibrary();
        const int h = addDevice(1, Emu1541, dir.file("l.d64"));
        ASSERT_TRUE(CreateDiskImage(h, c.label, c.id));
        const Bytes image = readBytes(dir.file("l.d64"));
        EXPECT_EQ(Bytes(image.begin() + t18s0 + 144, image.begin() + t18s0 + 171), c.field) << c.label;
    }
}

TEST_F(CreateImage, PcDirectoryKindsNeedNoFile) {
    for (TEmutype kind : {EmuPC, EmuCBM}) {
        resetLibrary();
        const int h = addDevice(1, kind, dir.file("none.d64"));
        EXPECT_TRUE(CreateDiskImage(h, "VESPARO", "ZK 2A"));
        EXPECT_FALSE(host::exists(dir.file("none.d64")));
    }
}

TEST_F(CreateImage, KindsWithoutLayoutCreateNothing) {
    const int h = addDevice(1, EmuT64, dir.file("tape.t64"));
    EXPECT_FALSE(CreateDiskImage(h, "VESPARO", "ZK 2A"));
    EXPECT_FALSE(host::exists(dir.file("tape.t64")));
}

TEST_F(CreateImage, MissingDirectoryGivesFalseAndLeavesBufferAndCache) {
    const int h = addDevice(1, Emu1541, dir.file("missing/new.d64"));
    drive(1).dDatablock.fill(0x5A);
    drive(1).LastTrack = 7;
    drive(1).LastSector = 3;
    EXPECT_FALSE(CreateDiskImage(h, "VESPARO", "ZK 2A"));
    EXPECT_FALSE(host::exists(dir.file("missing/new.d64")));
    EXPECT_EQ(drive(1).dDatablock[200], 0x5A);
    EXPECT_EQ(drive(1).LastTrack, 7);
}

TEST_F(CreateImage, ReplacesAnExistingImageAndRefusesAReadOnlyOne) {
    const std::string image = dir.file("old.d64");
    test::writeBytes(image, Bytes(200000, 0x33));
    const int h = addDevice(1, Emu1541, image);
    ASSERT_TRUE(CreateDiskImage(h, "VESPARO", "ZK 2A"));
    EXPECT_EQ(readBytes(image), expected1541());

    ASSERT_EQ(::chmod(image.c_str(), 0444), 0);
    EXPECT_FALSE(CreateDiskImage(h, "OTHER", "ZK 2A"));
    EXPECT_EQ(readBytes(image), expected1541());
}

TEST_F(CreateImage, NewImageMountsWithItsLabelAndIsFoundFree) {
    const int h = addDevice(1, Emu1541, dir.file("m.d64"));
    ASSERT_TRUE(CreateDiskImage(h, "VESPARO", "ZK 2A"));
    InitDxx(h);
    EXPECT_FALSE(drive(1).dNoAccess);
    EXPECT_EQ(drive(1).BAMlabel.view().substr(0, 7), "VESPARO");
    ASSERT_TRUE(FindFreeSector(h));
    EXPECT_EQ(lib.DriveHandles[h].hTrack, 19);
    EXPECT_EQ(lib.DriveHandles[h].hSector, 0);
}

}  // namespace
}  // namespace vesparo
