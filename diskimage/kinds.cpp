#include "diskimage/kinds.hpp"

#include <algorithm>

#include "common/text.hpp"

namespace vesparo {
namespace {

constexpr Zone zones1541[] = {{1, 17, 21}, {18, 24, 19}, {25, 30, 18}, {31, 35, 17}};
constexpr Zone zones3040[] = {{1, 17, 21}, {18, 24, 20}, {25, 30, 18}, {31, 35, 17}};
constexpr Zone zones1571[] = {{1, 17, 21},  {18, 24, 19}, {25, 30, 18}, {31, 35, 17},
                              {36, 52, 21}, {53, 59, 19}, {60, 65, 18}, {66, 70, 17}};
constexpr Zone zones8050[] = {{1, 39, 29}, {40, 53, 27}, {54, 64, 25}, {65, 77, 23}};
constexpr Zone zones8250[] = {{1, 39, 29},   {40, 53, 27},   {54, 64, 25},   {65, 77, 23},
                              {78, 116, 29}, {117, 130, 27}, {131, 141, 25}, {142, 154, 23}};
constexpr Zone zones1581[] = {{1, 80, 40}};
constexpr Zone zonesD16[] = {{1, 255, 256}};

using FreeCount::beforeBitmap;
using FreeCount::elsewhere;

// Map areas: tracks, map track/sector, tracks per map sector, step between map
// sectors, bitmap offset, entry size, where the free count lives.
constexpr MapArea areas1541[] = {{1, 35, 18, 0, 35, 0, 5, 4, beforeBitmap, 0, 0, 0}};
// The second side keeps three bitmap bytes per track on track 53; its free counts
// stay in the header sector from offset 221.
constexpr MapArea areas1571[] = {{1, 35, 18, 0, 35, 0, 5, 4, beforeBitmap, 0, 0, 0},
                                 {36, 70, 53, 0, 35, 0, 0, 3, elsewhere, 18, 0, 221}};
// Sectors 1 and 2 of the directory track, forty six-byte entries each.
constexpr MapArea areas1581[] = {{1, 80, 0, 1, 40, 1, 17, 6, beforeBitmap, 0, 0, 0}};
// Every third sector of track 38 from sector 0, fifty five-byte entries each.
constexpr MapArea areas8050[] = {{1, 77, 38, 0, 50, 3, 7, 5, beforeBitmap, 0, 0, 0}};
constexpr MapArea areas8250[] = {{1, 154, 38, 0, 50, 3, 7, 5, beforeBitmap, 0, 0, 0}};
// Sectors 224 to 255 of track 18, eight 32-byte bitmaps each, no counts.
constexpr MapArea areasD16[] = {{1, 255, 18, 224, 8, 1, 0, 32, FreeCount::none, 0, 0, 0}};

constexpr SectorRun system1541[] = {{18, 0, 1}};
constexpr SectorRun system1571[] = {{53, 0, 0}, {18, 0, 1}};
constexpr SectorRun system1581[] = {{40, 0, 3}};
constexpr SectorRun system8050[] = {{39, 0, 1}, {38, 0, 0}, {38, 3, 3}};
constexpr SectorRun system8250[] = {{39, 0, 1}, {38, 0, 0}, {38, 3, 3}, {38, 6, 6}, {38, 9, 9}};
constexpr SectorRun systemD16[] = {{18, 0, 1}, {18, 224, 255}};

constexpr TrackSweep sweeps1541[] = {{19, 36}};
constexpr TrackSweep sweeps1571[] = {{19, 36}, {54, 71}};

constexpr StepZone steps1541[] = {{24, 30, 11}};
constexpr StepZone steps1571[] = {{24, 30, 11}, {59, 65, 11}};
constexpr StepZone steps3040[] = {{18, 30, 11}};

constexpr SectorRemap remap1541[] = {{19, 2}, {20, 3}};
constexpr SectorRemap remap3040[] = {{20, 3}, {22, 2}};
constexpr SectorRemap remap8050[] = {{29, 0}, {30, 1}, {31, 2}};

using TrackOrder::alternating;
using TrackOrder::upwardAfterDirTrack;
using TrackOrder::upwardSkippingDirTrack;

// Map areas, data search (track order, sweeps, sector step, step zones) and the
// directory sector search (step, stop, remapping, spilling over).
constexpr MapLayout map1541{areas1541, alternating, sweeps1541, 10, steps1541, {3, 21, remap1541, false}};
constexpr MapLayout map1571{areas1571, alternating, sweeps1571, 10, steps1571, {3, 21, remap1541, false}};
constexpr MapLayout map3040{areas1541, alternating, sweeps1541, 10, steps3040, {3, 21, remap3040, false}};
constexpr MapLayout map1581{areas1581, upwardAfterDirTrack, {}, 1, {}, {1, 40, {}, false}};
constexpr MapLayout map8050{areas8050, upwardSkippingDirTrack, {}, 10, {}, {3, 0, remap8050, false}};
constexpr MapLayout map8250{areas8250, upwardSkippingDirTrack, {}, 10, {}, {3, 0, remap8050, false}};
constexpr MapLayout mapD16{areasD16, upwardSkippingDirTrack, {}, 1, {}, {1, 256, {}, true}};

// Blank images: system sectors, reserved track, header link, version byte, byte 3,
// ID field size, $A0 filler, map sector heads and the last map sector's link.
constexpr NewImage blank1541{system1541, 0, 18, 1, 'A', 0, 5, 4, MapHead::none, 0, 0};
constexpr NewImage blank1571{system1571, 53, 18, 1, 'A', 1, 5, 4, MapHead::none, 0, 0};
constexpr NewImage blank3040{system1541, 0, 18, 1, 1, 0, 2, 7, MapHead::none, 0, 0};
constexpr NewImage blank1581{system1581, 0, 40, 3, 'D', 0, 5, 2, MapHead::dosType, 0, 0xFF};
constexpr NewImage blank8050{system8050, 0, 38, 0, 'C', 0, 5, 4, MapHead::trackRange, 39, 1};
constexpr NewImage blank8250{system8250, 0, 38, 0, 'C', 0, 5, 4, MapHead::trackRange, 39, 1};
constexpr NewImage blankD16{systemD16, 0, 18, 1, 'R', 0, 5, 4, MapHead::none, 0, 0};

// Kinds without geometry: directory sector 1, nothing else.
constexpr KindInfo none(TEmutype kind, std::string_view extension = {}) {
    return {kind, {}, extension, {}, 0, 1, 0, 0, {}, 0, 0, 0, false, false, nullptr, nullptr};
}

constexpr KindInfo kindTable[coEmuKinds] = {
    {Emu1541, "1541", ".D64", "2A", 18, 1, 18, 35, zones1541, 144, 'A', 683, true, false, &map1541, &blank1541},
    {Emu1571, "1571", ".D71", "2A", 18, 1, 18, 70, zones1571, 144, 'A', 1366, true, false, &map1571, &blank1571},
    {Emu1581, "1581", ".D81", "2D", 40, 3, 40, 80, zones1581, 4, 'D', 3200, true, false, &map1581, &blank1581},
    {Emu8050, "8050", ".D80", "2C", 39, 1, 39, 77, zones8050, 6, 'C', 2083, true, false, &map8050, &blank8050},
    {Emu3040, "3040", ".D30", "  ", 18, 1, 18, 35, zones3040, 144, 0, 690, true, false, &map3040, &blank3040},
    {Emu4040, "4040", ".D64", "2A", 18, 1, 18, 35, zones1541, 144, 'A', 683, true, false, &map1541, &blank1541},
    {Emu8250, "8250", ".D82", "2C", 39, 1, 39, 154, zones8250, 6, 'C', 4166, true, false, &map8250, &blank8250},
    {EmuCBM, "cbm", {}, "2P", 0, 1, 0, 0, {}, 0, 0, 0, false, true, nullptr, nullptr},
    {EmuD16, "d16", ".D16", "2R", 18, 1, 18, 255, zonesD16, 144, 'R', 65024, true, false, &mapD16, &blankD16},
    none(EmuInActive),
    none(EmuP00, ".P00"),
    none(EmuLPT),
    {EmuPC, "pc", {}, "PC", 0, 1, 0, 0, {}, 0, 0, 0, false, true, nullptr, nullptr},
    none(EmuCOM),
    none(EmuT64, ".T64"),
};

constexpr bool tableInKindOrder() {
    for (int i = 0; i < coEmuKinds; ++i)
        if (kindTable[i].kind != i) return false;
    return true;
}
static_assert(tableInKindOrder(), "kindTable rows follow TEmutype");

}  // namespace

const KindInfo& kindInfo(TEmutype kind) {
    return kind < coEmuKinds ? kindTable[kind] : kindTable[EmuInActive];
}

const KindInfo& KindOfDevice(int bDev) { return kindInfo(lib.Device[bDev]->FStype); }
const KindInfo& KindOf(int H) { return KindOfDevice(lib.DriveHandles[H].hbDevNo); }

const KindInfo* kindByName(std::string_view name) {
    const std::string wanted = upper(name);
    for (const KindInfo& info : kindTable)
        if (info.isImage && upper(info.name) == wanted) return &info;
    return nullptr;
}

const KindInfo* kindByExtension(std::string_view fileName) {
    const std::string name = upper(fileName);
    for (const KindInfo& info : kindTable)
        if (info.isImage && name.size() > info.extension.size() && name.ends_with(info.extension))
            return &info;  // the 1541 row comes before the 4040 row that shares ".D64"
    return nullptr;
}

const Zone* zoneOf(const KindInfo& info, int track) {
    if (info.zones.size() == 1) return info.zones.data();
    const auto it = std::find_if(info.zones.begin(), info.zones.end(),
                                 [track](const Zone& z) { return track >= z.firstTrack && track <= z.lastTrack; });
    return it == info.zones.end() ? nullptr : &*it;
}

std::uint32_t fullImageSectors(const KindInfo& info) {
    std::uint32_t sectors = 0;
    for (const Zone& z : info.zones) sectors += static_cast<std::uint32_t>(z.lastTrack - z.firstTrack + 1) * z.sectors;
    return sectors;
}

int sectorCount(const KindInfo& info, int track) {
    const Zone* zone = zoneOf(info, track);
    return zone == nullptr ? 0 : zone->sectors;
}

const MapArea* mapAreaOf(const KindInfo& info, int track) {
    if (info.map == nullptr) return nullptr;
    for (const MapArea& area : info.map->areas)
        if (track >= area.firstTrack && track <= area.lastTrack) return &area;
    return nullptr;
}

std::uint8_t DIRtrack(std::uint8_t bDev) { return KindOfDevice(bDev).dirTrack; }
std::uint8_t DIRsector(std::uint8_t bDev) { return KindOfDevice(bDev).dirSector; }
std::uint8_t InfoTrack(int H) { return KindOf(H).infoTrack; }

std::uint8_t MaxTracks(int H) {
    const KindInfo& info = KindOf(H);
    if (info.kind == Emu1581) {
        // A 1581 partition ends dSize tracks after its start; the whole disk has 80.
        const TEmuDrive& drive = DriveOf(H);
        if (drive.dTrack == info.dirTrack) return info.maxTracks;
        return static_cast<std::uint8_t>(drive.dTrack + drive.dSize - 1);
    }
    return info.maxTracks;
}

// A D16 track's 256 sectors are reported as 255: the answer is one byte.
std::uint8_t MaxSectors(std::uint8_t H, std::uint8_t Track) {
    return static_cast<std::uint8_t>(std::min(sectorCount(KindOf(H), Track), 255));
}

std::string_view DxxExtension(int H) { return KindOf(H).extension; }
std::string_view DiskIDcode(int H) { return KindOf(H).dosType; }

}  // namespace vesparo
