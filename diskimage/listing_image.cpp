#include "diskimage/listing_image.hpp"

#include <algorithm>

#include "diskimage/bam.hpp"
#include "diskimage/create.hpp"
#include "diskimage/direntry.hpp"

namespace vesparo {
namespace {

constexpr std::size_t sectorSize = 256;
constexpr int slotsPerSector = 8;
constexpr std::size_t nameLength = 16;
constexpr std::uint8_t typeDir = 0x86;

std::size_t offsetOf(const KindInfo& info, int T, int S) {
    std::size_t before = 0;
    for (int t = 1; t < T; ++t) before += static_cast<std::size_t>(sectorCount(info, t));
    return (before + static_cast<std::size_t>(S)) * sectorSize;
}

// The map of an image held in memory, as the drive's map routines see it on disk.
struct MemoryMap {
    const KindInfo& info;
    std::vector<std::uint8_t>& image;

    bool spot(int t, int s, MapSpot& where) const {
        return locateInMap(info, info.dirTrack, info.maxTracks, t, s, where);
    }
    bool isFree(const MapSpot& where) const {
        return (image[offsetOf(info, where.bit.Track, where.bit.Sector) + where.bit.bByt] & where.bit.bBit) != 0;
    }
    void allocate(const MapSpot& where) {
        image[offsetOf(info, where.bit.Track, where.bit.Sector) + where.bit.bByt] &=
            static_cast<std::uint8_t>(~where.bit.bBit);
        if (where.hasCount) --image[offsetOf(info, where.countTrack, where.countSector) + where.countByte];
    }
};

// The directory sectors a fresh image's directory can grow to, in the order the search
// for a new directory sector hands them out (first the directory's own first sector).
std::vector<std::uint8_t> directorySectors(const KindInfo& info, std::vector<std::uint8_t>& image) {
    std::vector<std::uint8_t> sectors{info.dirSector};
    MemoryMap map{info, image};
    const DirSectorSearch& search = info.map->dirSearch;
    const auto remap = [&search](int s) {
        for (const SectorRemap& r : search.remap)
            if (s == r.from) return static_cast<int>(r.to);
        return s;
    };
    for (;;) {
        int found = -1;
        for (int s = remap(info.dirSector); s != search.stop && s <= 255; s = remap(s + search.step)) {
            MapSpot where{};
            if (map.spot(info.dirTrack, s, where) && map.isFree(where)) {
                map.allocate(where);
                found = s;
                break;
            }
        }
        if (found < 0) return sectors;
        sectors.push_back(static_cast<std::uint8_t>(found));
    }
}

}  // namespace

int ListingCapacity(const KindInfo& info) {
    std::vector<std::uint8_t> image = BlankImageBytes(info, "", "");
    if (image.empty()) return 0;
    return static_cast<int>(directorySectors(info, image).size()) * slotsPerSector;
}

bool BuildListingImage(const KindInfo& info, std::string_view label, std::string_view id,
                       std::span<const ListingImageEntry> entries, std::vector<std::uint8_t>& image) {
    image = BlankImageBytes(info, label, id);
    if (image.empty()) return false;
    // Sectors are taken from the map only as the entries need them, as AddDirEntry
    // takes them; the search order is that of the full list.
    std::vector<std::uint8_t> probe = image;
    const std::vector<std::uint8_t> order = directorySectors(info, probe);
    const std::size_t used = std::max<std::size_t>(1, (entries.size() + slotsPerSector - 1) / slotsPerSector);
    if (used > order.size()) {
        image.clear();
        return false;
    }
    MemoryMap map{info, image};
    for (std::size_t k = 1; k < used; ++k) {
        MapSpot where{};
        map.spot(info.dirTrack, order[k], where);
        map.allocate(where);
    }
    for (std::size_t k = 0; k < used; ++k) {
        const std::size_t at = offsetOf(info, info.dirTrack, order[k]);
        std::fill_n(image.begin() + static_cast<long>(at), sectorSize, 0);
        const bool last = k + 1 == used;
        image[at] = last ? 0 : info.dirTrack;
        image[at + 1] = last ? 0xFF : order[k + 1];
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::size_t at = offsetOf(info, info.dirTrack, order[i / slotsPerSector]) +
                               SlotOfs(static_cast<std::uint8_t>(i % slotsPerSector));
        TDirEntryDxx entry{};
        entry.Filetype = entries[i].type;
        std::fill(std::begin(entry.FName), std::end(entry.FName), coShiftedSpace);
        const std::string& name = entries[i].name;
        std::copy_n(name.begin(), std::min(name.size(), nameLength), entry.FName);
        if (entry.Filetype == typeDir) {
            entry.TSideSec = info.dirTrack;
            entry.SSideSec = info.dirSector;
        }
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(&entry);
        std::copy(bytes, bytes + sizeof entry, image.begin() + static_cast<long>(at));
    }
    return true;
}

}  // namespace vesparo
