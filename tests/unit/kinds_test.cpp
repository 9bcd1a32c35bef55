#include <gtest/gtest.h>

#include "diskimage/kinds.hpp"
#include "diskimage/sectors.hpp"
#include "tests/support/library_fixture.hpp"

namespace vesparo {
namespace {

using test::LibraryTest;

class Kinds : public LibraryTest {};

TEST_F(Kinds, SectorsPerTrackFollowTheZones) {
    struct Case {
        TEmutype kind;
        int track;
        int sectors;
    };
    const Case cases[] = {
        {Emu1541, 1, 21},  {Emu1541, 17, 21},  {Emu1541, 18, 19},  {Emu1541, 24, 19}, {Emu1541, 25, 18},
        {Emu1541, 30, 18}, {Emu1541, 31, 17},  {Emu1541, 35, 17},  {Emu1571, 35, 17}, {Emu1571, 36, 21},
        {Emu1571, 52, 21}, {Emu1571, 53, 19},  {Emu1571, 70, 17},  {Emu8250, 77, 23}, {Emu8250, 78, 29},
        {Emu8250, 154, 23}, {Emu3040, 18, 20}, {Emu1581, 0, 40},   {Emu1581, 200, 40}, {EmuD16, 0, 255},
        {EmuD16, 255, 255}, {Emu4040, 18, 19}, {Emu8050, 40, 27},
    };
    for (const Case& c : cases) {
        resetLibrary();
        const int h = addDevice(1, c.kind);
        EXPECT_EQ(MaxSectors(static_cast<std::uint8_t>(h), static_cast<std::uint8_t>(c.track)), c.sectors)
            << kindInfo(c.kind).name << " track " << c.track;
    }
}

TEST_F(Kinds, MaxTracksOf1581FollowsThePartition) {
    const int h = addDevice(1, Emu1581);
    drive(1).dTrack = 40;
    EXPECT_EQ(MaxTracks(h), 80);
    drive(1).dTrack = 10;
    drive(1).dSize = 20;
    EXPECT_EQ(MaxTracks(h), 29);
    drive(1).dTrack = 0;
    drive(1).dSize = 0;
    EXPECT_EQ(MaxTracks(h), 255);
}

TEST_F(Kinds, DirectoryStartExtensionAndDosType) {
    const int h1541 = addDevice(1, Emu1541);
    const int h1581 = addDevice(2, Emu1581);
    const int hPC = addDevice(3, EmuPC);
    const int hCBM = addDevice(4, EmuCBM);
    const int h3040 = addDevice(5, Emu3040);
    const int h4040 = addDevice(6, Emu4040);
    EXPECT_EQ(DIRtrack(1), 18);
    EXPECT_EQ(DIRsector(1), 1);
    EXPECT_EQ(DIRtrack(2), 40);
    EXPECT_EQ(DIRsector(2), 3);
    EXPECT_EQ(DIRtrack(3), 0);
    EXPECT_EQ(DIRsector(3), 1);
    EXPECT_EQ(DIRtrack(4), 0);
    EXPECT_EQ(InfoTrack(h1581), 40);
    EXPECT_EQ(DxxExtension(h1541), ".D64");
    EXPECT_EQ(DxxExtension(h4040), ".D64");
    EXPECT_EQ(DxxExtension(h3040), ".D30");
    EXPECT_EQ(DiskIDcode(h3040), "  ");
    EXPECT_EQ(DiskIDcode(h1581), "2D");
    EXPECT_EQ(DiskIDcode(hPC), "PC");
    EXPECT_EQ(DiskIDcode(hCBM), "2P");
    EXPECT_EQ(DxxExtension(hPC), "");
}

TEST_F(Kinds, FullImageSizesAndLookupByNameAndExtension) {
    const std::pair<TEmutype, std::uint32_t> sizes[] = {{Emu1541, 174848}, {Emu1571, 349696}, {Emu1581, 819200},
                                                        {Emu8050, 533248}, {Emu8250, 1066496}, {Emu3040, 176640},
                                                        {EmuD16, 16711680}};
    for (const auto& [kind, bytes] : sizes) EXPECT_EQ(fullImageSectors(kindInfo(kind)) * 256, bytes);
    ASSERT_NE(kindByExtension("games.d64"), nullptr);
    EXPECT_EQ(kindByExtension("games.d64")->kind, Emu1541);
    EXPECT_EQ(kindByExtension("X.D82")->kind, Emu8250);
    EXPECT_EQ(kindByExtension("X.TXT"), nullptr);
    EXPECT_EQ(kindByExtension(".D64"), nullptr);
    ASSERT_NE(kindByName("D16"), nullptr);
    EXPECT_EQ(kindByName("D16")->kind, EmuD16);
    EXPECT_EQ(kindByName("4040")->kind, Emu4040);
    EXPECT_EQ(kindByName("pc"), nullptr);
}

TEST_F(Kinds, The4040IsThe1541UnderItsOwnName) {
    const KindInfo& a = kindInfo(Emu1541);
    const KindInfo& b = kindInfo(Emu4040);
    EXPECT_EQ(b.kind, Emu4040);
    EXPECT_EQ(b.name, "4040");
    EXPECT_EQ(b.extension, a.extension);
    EXPECT_EQ(b.dosType, a.dosType);
    EXPECT_EQ(b.dirTrack, a.dirTrack);
    EXPECT_EQ(b.labelOffset, a.labelOffset);
    EXPECT_EQ(b.zones.data(), a.zones.data());
    EXPECT_EQ(b.variants.data(), a.variants.data());
    EXPECT_EQ(b.map, a.map);
    EXPECT_EQ(b.blank, a.blank);
}

TEST_F(Kinds, Translate2AbsPosPlacesEverySectorOfEveryKind) {
    struct Case {
        TEmutype kind;
        int track;
        int sector;
        std::int32_t offset;
    };
    const Case cases[] = {
        {Emu1541, 1, 0, 0},          {Emu1541, 1, 20, 5120},        {Emu1541, 17, 20, 91136},
        {Emu1541, 18, 0, 91392},     {Emu1541, 18, 1, 91648},       {Emu1541, 35, 16, 174592},
        {Emu1541, 1, 21, -1},        {Emu1541, 18, 19, -1},         {Emu1541, 36, 0, -1},
        {Emu1541, 0, 0, -1},         {Emu1571, 36, 0, 174848},      {Emu1571, 53, 0, 266240},
        {Emu1571, 70, 16, 349440},   {Emu1571, 71, 0, -1},          {Emu1581, 40, 0, 399360},
        {Emu1581, 40, 3, 400128},    {Emu1581, 80, 39, 818944},     {Emu1581, 1, 40, -1},
        {Emu8050, 38, 0, 274688},    {Emu8050, 38, 3, 275456},      {Emu8050, 39, 0, 282112},
        {Emu8050, 77, 22, 532992},   {Emu8250, 38, 9, 276992},      {Emu8250, 78, 0, 533248},
        {Emu8250, 154, 22, 1066240}, {Emu3040, 18, 19, 96256},      {Emu3040, 31, 0, 154880},
        {Emu3040, 35, 16, 176384},   {EmuD16, 1, 255, 65280},       {EmuD16, 18, 224, 1171456},
        {EmuD16, 255, 0, 16646144},  {EmuD16, 255, 255, 16711424},  {Emu4040, 18, 1, 91648},
        {EmuPC, 18, 0, -1},          {EmuCBM, 1, 0, -1},            {EmuInActive, 1, 0, -1},
    };
    for (const Case& c : cases) {
        resetLibrary();
        const int h = addDevice(1, c.kind);
        drive(1).dTrack = kindInfo(c.kind).dirTrack;
        EXPECT_EQ(Translate2AbsPos(h, c.track, c.sector), c.offset)
            << kindInfo(c.kind).name << " " << c.track << "/" << c.sector;
    }
}

}  // namespace
}  // namespace vesparo
