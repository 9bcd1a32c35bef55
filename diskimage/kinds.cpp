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

// Kinds without geometry: directory sector 1, nothing else.
constexpr KindInfo none(TEmutype kind, std::string_view extension = {}) {
    return {kind, {}, extension, {}, 0, 1, 0, 0, {}, 0, 0, 0, false, false};
}

constexpr KindInfo kindTable[coEmuKinds] = {
    {Emu1541, "1541", ".D64", "2A", 18, 1, 18, 35, zones1541, 144, 'A', 683, true, false},
    {Emu1571, "1571", ".D71", "2A", 18, 1, 18, 70, zones1571, 144, 'A', 1366, true, false},
    {Emu1581, "1581", ".D81", "2D", 40, 3, 40, 80, zones1581, 4, 'D', 3200, true, false},
    {Emu8050, "8050", ".D80", "2C", 39, 1, 39, 77, zones8050, 6, 'C', 2083, true, false},
    {Emu3040, "3040", ".D30", "  ", 18, 1, 18, 35, zones3040, 144, 0, 690, true, false},
    {Emu4040, "4040", ".D64", "2A", 18, 1, 18, 35, zones1541, 144, 'A', 683, true, false},
    {Emu8250, "8250", ".D82", "2C", 39, 1, 39, 154, zones8250, 6, 'C', 4166, true, false},
    {EmuCBM, "cbm", {}, "2P", 0, 1, 0, 0, {}, 0, 0, 0, false, true},
    {EmuD16, "d16", ".D16", "2R", 18, 1, 18, 255, zonesD16, 144, 'R', 65024, true, false},
    none(EmuInActive),
    none(EmuP00, ".P00"),
    none(EmuLPT),
    {EmuPC, "pc", {}, "PC", 0, 1, 0, 0, {}, 0, 0, 0, false, true},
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
    const auto it = std::find_if(info.zones.begin(), info.zones.end(),
                                 [track](const Zone& z) { return track >= z.firstTrack && track <= z.lastTrack; });
    return it == info.zones.end() ? nullptr : &*it;
}

std::uint32_t fullImageSectors(const KindInfo& info) {
    std::uint32_t sectors = 0;
    for (const Zone& z : info.zones) sectors += static_cast<std::uint32_t>(z.lastTrack - z.firstTrack + 1) * z.sectors;
    return sectors;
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

std::uint8_t MaxSectors(std::uint8_t H, std::uint8_t Track) {
    const KindInfo& info = KindOf(H);
    // 1581 and D16 have one sector count for every track, whatever the track number.
    const Zone* zone = info.zones.size() == 1 ? info.zones.data() : zoneOf(info, Track);
    if (zone == nullptr) return 0;
    return static_cast<std::uint8_t>(std::min<std::uint16_t>(zone->sectors, 255));
}

std::string_view DxxExtension(int H) { return KindOf(H).extension; }
std::string_view DiskIDcode(int H) { return KindOf(H).dosType; }

}  // namespace vesparo
