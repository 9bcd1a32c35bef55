#include "diskimage/kinds.hpp"

#include <algorithm>

#include "common/text.hpp"

namespace vesparo {
namespace {

// Tracks 36 to 40 of the 1541 and 4040 exist only on a 40-track image.
constexpr Zone zones1541[] = {{1, 17, 21}, {18, 24, 19}, {25, 30, 18}, {31, 40, 17}};
constexpr Zone zones3040[] = {{1, 17, 21}, {18, 24, 20}, {25, 30, 18}, {31, 35, 17}};
constexpr Zone zones1571[] = {{1, 17, 21},  {18, 24, 19}, {25, 30, 18}, {31, 35, 17},
                              {36, 52, 21}, {53, 59, 19}, {60, 65, 18}, {66, 70, 17}};
constexpr Zone zones8050[] = {{1, 39, 29}, {40, 53, 27}, {54, 64, 25}, {65, 77, 23}};
constexpr Zone zones8250[] = {{1, 39, 29},   {40, 53, 27},   {54, 64, 25},   {65, 77, 23},
                              {78, 116, 29}, {117, 130, 27}, {131, 141, 25}, {142, 154, 23}};
constexpr Zone zones1581[] = {{1, 80, 40}};
constexpr Zone zonesD16[] = {{1, 255, 256}};

// Accepted image sizes: sectors × 256, and with the error bytes one more byte per sector.
constexpr ImageVariant variants1541[] = {
    {.bytes = 174848, .tracks = 35, .errorBytes = false, .name = "35 tracks"},
    {.bytes = 175531, .tracks = 35, .errorBytes = true, .name = "35 tracks with error bytes"},
    {.bytes = 196608, .tracks = 40, .errorBytes = false, .name = "40 tracks"},
    {.bytes = 197376, .tracks = 40, .errorBytes = true, .name = "40 tracks with error bytes"},
};
constexpr ImageVariant variants1571[] = {
    {.bytes = 349696, .tracks = 70, .errorBytes = false, .name = "70 tracks"},
    {.bytes = 351062, .tracks = 70, .errorBytes = true, .name = "70 tracks with error bytes"},
};
constexpr ImageVariant variants1581[] = {
    {.bytes = 819200, .tracks = 80, .errorBytes = false, .name = "80 tracks"},
    {.bytes = 822400, .tracks = 80, .errorBytes = true, .name = "80 tracks with error bytes"},
};
constexpr ImageVariant variants8050[] = {{.bytes = 533248, .tracks = 77, .errorBytes = false, .name = "77 tracks"}};
constexpr ImageVariant variants8250[] = {{.bytes = 1066496, .tracks = 154, .errorBytes = false, .name = "154 tracks"}};
constexpr ImageVariant variants3040[] = {{.bytes = 176640, .tracks = 35, .errorBytes = false, .name = "35 tracks"}};
// A new D16 image ends before track 255, which its first write there adds.
constexpr ImageVariant variantsD16[] = {
    {.bytes = 16646144, .tracks = 255, .errorBytes = false, .name = "254 tracks written, track 255 not yet"},
    {.bytes = 16711680, .tracks = 255, .errorBytes = false, .name = "255 tracks"},
};

using FreeCount::beforeBitmap;
using FreeCount::elsewhere;

constexpr MapArea areas1541[] = {{.firstTrack = 1, .lastTrack = 35, .mapTrack = 18, .mapSector = 0,
                                  .tracksPerSector = 35, .sectorStep = 0, .bitmapOffset = 5, .entrySize = 4,
                                  .count = beforeBitmap, .countTrack = 0, .countSector = 0, .countOffset = 0}};
// The second side keeps three bitmap bytes per track on track 53; its free counts
// stay in the header sector from offset 221.
constexpr MapArea areas1571[] = {areas1541[0],
                                 {.firstTrack = 36, .lastTrack = 70, .mapTrack = 53, .mapSector = 0,
                                  .tracksPerSector = 35, .sectorStep = 0, .bitmapOffset = 0, .entrySize = 3,
                                  .count = elsewhere, .countTrack = 18, .countSector = 0, .countOffset = 221}};
// Sectors 1 and 2 of the directory track, forty six-byte entries each.
constexpr MapArea areas1581[] = {{.firstTrack = 1, .lastTrack = 80, .mapTrack = 0, .mapSector = 1,
                                  .tracksPerSector = 40, .sectorStep = 1, .bitmapOffset = 17, .entrySize = 6,
                                  .count = beforeBitmap, .countTrack = 0, .countSector = 0, .countOffset = 0}};
// Every third sector of track 38 from sector 0, fifty five-byte entries each.
constexpr MapArea areas8050[] = {{.firstTrack = 1, .lastTrack = 77, .mapTrack = 38, .mapSector = 0,
                                  .tracksPerSector = 50, .sectorStep = 3, .bitmapOffset = 7, .entrySize = 5,
                                  .count = beforeBitmap, .countTrack = 0, .countSector = 0, .countOffset = 0}};
constexpr MapArea areas8250[] = {{.firstTrack = 1, .lastTrack = 154, .mapTrack = 38, .mapSector = 0,
                                  .tracksPerSector = 50, .sectorStep = 3, .bitmapOffset = 7, .entrySize = 5,
                                  .count = beforeBitmap, .countTrack = 0, .countSector = 0, .countOffset = 0}};
// Sectors 224 to 255 of track 18, eight 32-byte bitmaps each, no counts.
constexpr MapArea areasD16[] = {{.firstTrack = 1, .lastTrack = 255, .mapTrack = 18, .mapSector = 224,
                                 .tracksPerSector = 8, .sectorStep = 1, .bitmapOffset = 0, .entrySize = 32,
                                 .count = FreeCount::none, .countTrack = 0, .countSector = 0, .countOffset = 0}};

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

constexpr MapLayout map1541{.areas = areas1541, .trackOrder = alternating, .sweeps = sweeps1541, .sectorStep = 10,
                            .stepZones = steps1541,
                            .dirSearch = {.step = 3, .stop = 21, .remap = remap1541, .spillsOver = false}};
constexpr MapLayout map1571{.areas = areas1571, .trackOrder = alternating, .sweeps = sweeps1571, .sectorStep = 10,
                            .stepZones = steps1571,
                            .dirSearch = {.step = 3, .stop = 21, .remap = remap1541, .spillsOver = false}};
constexpr MapLayout map3040{.areas = areas1541, .trackOrder = alternating, .sweeps = sweeps1541, .sectorStep = 10,
                            .stepZones = steps3040,
                            .dirSearch = {.step = 3, .stop = 21, .remap = remap3040, .spillsOver = false}};
constexpr MapLayout map1581{.areas = areas1581, .trackOrder = upwardAfterDirTrack, .sweeps = {}, .sectorStep = 1,
                            .stepZones = {}, .dirSearch = {.step = 1, .stop = 40, .remap = {}, .spillsOver = false}};
constexpr MapLayout map8050{.areas = areas8050, .trackOrder = upwardSkippingDirTrack, .sweeps = {}, .sectorStep = 10,
                            .stepZones = {},
                            .dirSearch = {.step = 3, .stop = 0, .remap = remap8050, .spillsOver = false}};
constexpr MapLayout map8250{.areas = areas8250, .trackOrder = upwardSkippingDirTrack, .sweeps = {}, .sectorStep = 10,
                            .stepZones = {},
                            .dirSearch = {.step = 3, .stop = 0, .remap = remap8050, .spillsOver = false}};
constexpr MapLayout mapD16{.areas = areasD16, .trackOrder = upwardSkippingDirTrack, .sweeps = {}, .sectorStep = 1,
                           .stepZones = {}, .dirSearch = {.step = 1, .stop = 256, .remap = {}, .spillsOver = true}};

// A 1571 disk says in header byte 3 that it is double-sided (80h); a drive takes any
// other value for a single-sided disk.
constexpr std::uint8_t doubleSided = 0x80;

constexpr NewImage blank1541{.systemSectors = system1541, .reservedTrack = 0, .headerLinkTrack = 18,
                             .headerLinkSector = 1, .headerVersion = 'A', .headerByte3 = 0, .idFieldSize = 5,
                             .fillerAfterId = 4, .mapHead = MapHead::none, .lastMapLinkTrack = 0,
                             .lastMapLinkSector = 0};
constexpr NewImage blank1571{.systemSectors = system1571, .reservedTrack = 53, .headerLinkTrack = 18,
                             .headerLinkSector = 1, .headerVersion = 'A', .headerByte3 = doubleSided,
                             .idFieldSize = 5, .fillerAfterId = 4, .mapHead = MapHead::none,
                             .lastMapLinkTrack = 0, .lastMapLinkSector = 0};
constexpr NewImage blank3040{.systemSectors = system1541, .reservedTrack = 0, .headerLinkTrack = 18,
                             .headerLinkSector = 1, .headerVersion = 1, .headerByte3 = 0, .idFieldSize = 2,
                             .fillerAfterId = 7, .mapHead = MapHead::none, .lastMapLinkTrack = 0,
                             .lastMapLinkSector = 0};
constexpr NewImage blank1581{.systemSectors = system1581, .reservedTrack = 0, .headerLinkTrack = 40,
                             .headerLinkSector = 3, .headerVersion = 'D', .headerByte3 = 0, .idFieldSize = 5,
                             .fillerAfterId = 2, .mapHead = MapHead::dosType, .lastMapLinkTrack = 0,
                             .lastMapLinkSector = 0xFF};
constexpr NewImage blank8050{.systemSectors = system8050, .reservedTrack = 0, .headerLinkTrack = 38,
                             .headerLinkSector = 0, .headerVersion = 'C', .headerByte3 = 0, .idFieldSize = 5,
                             .fillerAfterId = 4, .mapHead = MapHead::trackRange, .lastMapLinkTrack = 39,
                             .lastMapLinkSector = 1};
constexpr NewImage blank8250{.systemSectors = system8250, .reservedTrack = 0, .headerLinkTrack = 38,
                             .headerLinkSector = 0, .headerVersion = 'C', .headerByte3 = 0, .idFieldSize = 5,
                             .fillerAfterId = 4, .mapHead = MapHead::trackRange, .lastMapLinkTrack = 39,
                             .lastMapLinkSector = 1};
constexpr NewImage blankD16{.systemSectors = systemD16, .reservedTrack = 0, .headerLinkTrack = 18,
                            .headerLinkSector = 1, .headerVersion = 'R', .headerByte3 = 0, .idFieldSize = 5,
                            .fillerAfterId = 4, .mapHead = MapHead::none, .lastMapLinkTrack = 0,
                            .lastMapLinkSector = 0};

constexpr KindInfo row1541{.kind = Emu1541, .name = "1541", .extension = ".D64", .dosType = "2A",
                           .dirTrack = 18, .dirSector = 1, .infoTrack = 18, .maxTracks = 35, .zones = zones1541,
                           .variants = variants1541, .labelOffset = 144, .versionLetter = 'A',
                           .newImageBlocks = 683, .isImage = true, .isPcDirectory = false, .map = &map1541,
                           .blank = &blank1541};

// The 4040 answers as the 1541 does: the same disk.
constexpr KindInfo rowLike1541(TEmutype kind, std::string_view name) {
    KindInfo row = row1541;
    row.kind = kind;
    row.name = name;
    return row;
}

// Kinds without geometry: directory sector 1, nothing else.
constexpr KindInfo none(TEmutype kind, std::string_view extension = {}) {
    return {.kind = kind, .name = {}, .extension = extension, .dosType = {}, .dirTrack = 0, .dirSector = 1,
            .infoTrack = 0, .maxTracks = 0, .zones = {}, .variants = {}, .labelOffset = 0, .versionLetter = 0,
            .newImageBlocks = 0, .isImage = false, .isPcDirectory = false, .map = nullptr, .blank = nullptr};
}

// A PC-directory kind: a folder served as a disk.
constexpr KindInfo pcDirectory(TEmutype kind, std::string_view name, std::string_view dosType) {
    KindInfo row = none(kind);
    row.name = name;
    row.dosType = dosType;
    row.isPcDirectory = true;
    return row;
}

constexpr KindInfo kindTable[coEmuKinds] = {
    row1541,
    {.kind = Emu1571, .name = "1571", .extension = ".D71", .dosType = "2A", .dirTrack = 18, .dirSector = 1,
     .infoTrack = 18, .maxTracks = 70, .zones = zones1571, .variants = variants1571, .labelOffset = 144,
     .versionLetter = 'A', .newImageBlocks = 1366, .isImage = true, .isPcDirectory = false, .map = &map1571,
     .blank = &blank1571},
    {.kind = Emu1581, .name = "1581", .extension = ".D81", .dosType = "2D", .dirTrack = 40, .dirSector = 3,
     .infoTrack = 40, .maxTracks = 80, .zones = zones1581, .variants = variants1581, .labelOffset = 4,
     .versionLetter = 'D', .newImageBlocks = 3200, .isImage = true, .isPcDirectory = false, .map = &map1581,
     .blank = &blank1581, .partitions = true},
    {.kind = Emu8050, .name = "8050", .extension = ".D80", .dosType = "2C", .dirTrack = 39, .dirSector = 1,
     .infoTrack = 39, .maxTracks = 77, .zones = zones8050, .variants = variants8050, .labelOffset = 6,
     .versionLetter = 'C', .newImageBlocks = 2083, .isImage = true, .isPcDirectory = false, .map = &map8050,
     .blank = &blank8050},
    {.kind = Emu3040, .name = "3040", .extension = ".D30", .dosType = "  ", .dirTrack = 18, .dirSector = 1,
     .infoTrack = 18, .maxTracks = 35, .zones = zones3040, .variants = variants3040, .labelOffset = 144,
     .versionLetter = 0, .newImageBlocks = 690, .isImage = true, .isPcDirectory = false, .map = &map3040,
     .blank = &blank3040},
    rowLike1541(Emu4040, "4040"),
    {.kind = Emu8250, .name = "8250", .extension = ".D82", .dosType = "2C", .dirTrack = 39, .dirSector = 1,
     .infoTrack = 39, .maxTracks = 154, .zones = zones8250, .variants = variants8250, .labelOffset = 6,
     .versionLetter = 'C', .newImageBlocks = 4166, .isImage = true, .isPcDirectory = false, .map = &map8250,
     .blank = &blank8250},
    pcDirectory(EmuCBM, "cbm", "2P"),
    {.kind = EmuD16, .name = "d16", .extension = ".D16", .dosType = "2R", .dirTrack = 18, .dirSector = 1,
     .infoTrack = 18, .maxTracks = 255, .zones = zonesD16, .variants = variantsD16, .labelOffset = 144,
     .versionLetter = 'R', .newImageBlocks = 65024, .isImage = true, .isPcDirectory = false, .map = &mapD16,
     .blank = &blankD16},
    none(EmuInActive),
    none(EmuP00, ".P00"),
    none(EmuLPT),
    pcDirectory(EmuPC, "pc", "PC"),
    none(EmuCOM),
    none(EmuT64, ".T64"),
};

// A new image is the first accepted size; every size holds the sectors of its tracks
// and, with error bytes, one byte per sector more.
constexpr std::uint32_t sectorsOfTracks(std::span<const Zone> zones, int lastTrack) {
    std::uint32_t sectors = 0;
    for (const Zone& z : zones) {
        const int last = z.lastTrack < lastTrack ? z.lastTrack : lastTrack;
        if (last >= z.firstTrack) sectors += static_cast<std::uint32_t>(last - z.firstTrack + 1) * z.sectors;
    }
    return sectors;
}

constexpr bool variantsFitTheZones() {
    for (const KindInfo& info : kindTable) {
        if (!info.isImage) continue;
        if (info.variants.empty() || info.variants.front().bytes != info.newImageBlocks * 256) return false;
        for (const ImageVariant& v : info.variants) {
            const std::uint32_t sectors = sectorsOfTracks(info.zones, v.tracks);
            const bool newD16 = info.kind == EmuD16 && v.bytes == info.newImageBlocks * 256;
            if (!newD16 && v.bytes != sectors * (v.errorBytes ? 257 : 256)) return false;
        }
    }
    return true;
}
static_assert(variantsFitTheZones(), "every accepted size holds its tracks, and a new image is the first");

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

std::uint32_t fullImageSectors(const KindInfo& info) { return sectorsOfTracks(info.zones, info.maxTracks); }

std::uint32_t sectorsUpTo(const KindInfo& info, int lastTrack) { return sectorsOfTracks(info.zones, lastTrack); }

const ImageVariant* variantOfSize(const KindInfo& info, std::uint64_t bytes) {
    for (const ImageVariant& v : info.variants)
        if (v.bytes == bytes) return &v;
    return nullptr;
}

std::uint64_t grownImageSize(const KindInfo& info, std::uint64_t bytes, std::uint64_t end) {
    if (variantOfSize(info, bytes) == nullptr) return end;
    std::uint64_t grown = end;
    bool found = false;
    for (const ImageVariant& v : info.variants)
        if (v.bytes >= end && (!found || v.bytes < grown)) {
            grown = v.bytes;
            found = true;
        }
    return grown;
}

const ImageVariant& VariantOf(int H) {
    static constexpr ImageVariant noImage{.bytes = 0, .tracks = 0, .errorBytes = false, .name = {}};
    const KindInfo& info = KindOf(H);
    if (info.variants.empty()) return noImage;
    const std::uint8_t v = DriveOf(H).dVariant;
    return info.variants[v < info.variants.size() ? v : 0];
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
    return info.isImage ? VariantOf(H).tracks : info.maxTracks;
}

// A D16 track's 256 sectors are reported as 255: the answer is one byte. The zones
// hold the tracks of every variant; a track that this image lacks has no sectors.
std::uint8_t MaxSectors(std::uint8_t H, std::uint8_t Track) {
    const KindInfo& info = KindOf(H);
    if (info.zones.size() > 1 && Track > MaxTracks(H)) return 0;
    return static_cast<std::uint8_t>(std::min(sectorCount(info, Track), 255));
}

std::string_view DxxExtension(int H) { return KindOf(H).extension; }
std::string_view DiskIDcode(int H) { return KindOf(H).dosType; }

}  // namespace vesparo
