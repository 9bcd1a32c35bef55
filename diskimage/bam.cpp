#include "diskimage/bam.hpp"

#include "diskimage/blockwalk.hpp"
#include "diskimage/model.hpp"
#include "diskimage/sectors.hpp"

namespace vesparo {
namespace {

// The spot of a sector on handle H's drive: the 1581 keeps its map on the drive's
// directory track, and the last track follows its partition.
bool locate(int H, int t, int s, MapSpot& spot) {
    return locateInMap(KindOf(H), DriveOf(H).dTrack, MaxTracks(H), t, s, spot);
}

// A map sector in the buffer, or false when it could not be read (the failure has
// been reported; writing the buffer back would spoil the map).
bool readMapSector(std::uint8_t H, std::uint8_t T, std::uint8_t S) {
    ReadSector(H, T, S);
    return bufferHolds(H, T, S);
}

bool writeMapSector(std::uint8_t H, std::uint8_t T, std::uint8_t S) {
    WriteSector(H, T, S);
    return bufferHolds(H, T, S);
}

void changeCount(std::uint8_t& count, bool allocate) {
    count = static_cast<std::uint8_t>(allocate ? count - 1 : count + 1);  // wraps: 0 - 1 gives 255
}

// One search for a free sector: the drive it runs on and the blocks it never hands
// out, whatever the map says (a damaged map may call them free).
struct Search {
    int H;
    const KindInfo& info;
    BlockSet system;
};

// The outcome of testing a sector, a track, a sweep: a search goes on only after
// `none`. A map that cannot be read or written ends it, which the sector layer has
// reported.
SearchOutcome tryAllocate(Search& search, int t, int s) {
    const int H = search.H;
    TDriveHandle& handle = lib.DriveHandles[H];
    handle.hTrack = static_cast<std::uint8_t>(t);
    handle.hSector = static_cast<std::uint8_t>(s);
    const auto h = static_cast<std::uint8_t>(H);
    MapSpot spot{};
    if (!locate(H, t, s, spot)) return SearchOutcome::none;
    if (search.system.test(blockIndex(handle.hTrack, handle.hSector))) return SearchOutcome::none;
    if (!readMapSector(h, spot.bit.Track, spot.bit.Sector)) return SearchOutcome::failed;
    if (!SectorIsFree(h, handle.hTrack, handle.hSector)) return SearchOutcome::none;
    return changeMapBit(h, handle.hTrack, handle.hSector, true) ? SearchOutcome::allocated : SearchOutcome::failed;
}

int sectorStepOf(const MapLayout& map, int track) {
    for (const StepZone& zone : map.stepZones)
        if (track >= zone.firstTrack && track <= zone.lastTrack) return zone.step;
    return map.sectorStep;
}

// One track in stepped order, from sector 0 until the number comes back to 0.
bool walkTrack(const KindInfo& info, int track, const SearchVisit& visit) {
    const int count = sectorCount(info, track);
    if (count == 0) return false;
    const int step = sectorStepOf(*info.map, track);
    int s = 0;
    do {
        if (visit(track, s)) return true;
        s += step;
        if (s > count - 1) s -= count;
    } while (s != 0);
    return false;
}

// Tracks start, start - 1, start + 1, start - 2 ... until the stop value.
bool walkSweep(const KindInfo& info, const TrackSweep& sweep, const SearchVisit& visit) {
    int p = 1;
    for (int t = sweep.start; t != sweep.stop && t >= 1 && t <= 255;) {
        if (walkTrack(info, t, visit)) return true;
        p = p > 0 ? -(p + 1) : -(p - 1);
        t += p;
    }
    return false;
}

}  // namespace

bool WalkDataSearch(int H, const SearchVisit& visit) {
    const KindInfo& info = KindOf(H);
    if (info.map == nullptr) return false;
    const int lastTrack = MaxTracks(H);
    switch (info.map->trackOrder) {
        case TrackOrder::alternating:
            for (const TrackSweep& sweep : info.map->sweeps)
                if (walkSweep(info, sweep, visit)) return true;
            break;
        case TrackOrder::upwardAfterDirTrack:
            // The 1581 searches only the tracks after its directory track.
            for (int t = DriveOf(H).dTrack + 1; t <= lastTrack; ++t)
                if (walkTrack(info, t, visit)) return true;
            break;
        case TrackOrder::upwardSkippingDirTrack:
            for (int t = 1; t <= lastTrack; ++t)
                if (t != info.dirTrack && walkTrack(info, t, visit)) return true;
            break;
    }
    return false;
}

namespace {

// The first sector of the data search that can be allocated.
SearchOutcome searchDataSector(Search& search) {
    SearchOutcome outcome = SearchOutcome::none;
    WalkDataSearch(search.H, [&](int t, int s) {
        outcome = tryAllocate(search, t, s);
        return outcome != SearchOutcome::none;
    });
    return outcome;
}

}  // namespace

void SeekBAMentry(std::uint8_t H, std::uint8_t bT, std::uint8_t bS, TBAMpos& BAMpos) {
    MapSpot spot{};
    BAMpos = locate(H, bT, bS, spot) ? spot.bit : TBAMpos{0, 0, 0, Power2[bS % 8]};
}

bool SectorIsFree(std::uint8_t H, std::uint8_t fTrack, std::uint8_t fSector) {
    MapSpot spot{};
    if (!locate(H, fTrack, fSector, spot)) return false;
    ReadSector(H, spot.bit.Track, spot.bit.Sector);
    return (DriveOf(H).dDatablock[spot.bit.bByt] & spot.bit.bBit) != 0;
}

void SetSector(std::uint8_t H, std::uint8_t fTrack, std::uint8_t fSector) { SubSector(H, fTrack, fSector, true); }

void ResetSector(std::uint8_t H, std::uint8_t fTrack, std::uint8_t fSector) { SubSector(H, fTrack, fSector, false); }

void SubSector(std::uint8_t H, std::uint8_t fTrack, std::uint8_t fSector, bool pbo) {
    changeMapBit(H, fTrack, fSector, pbo);
}

bool changeMapBit(std::uint8_t H, std::uint8_t fTrack, std::uint8_t fSector, bool allocate) {
    MapSpot spot{};
    if (!locate(H, fTrack, fSector, spot)) return true;
    if (!readMapSector(H, spot.bit.Track, spot.bit.Sector)) return false;
    Block256& buffer = DriveOf(H).dDatablock;
    if (allocate)
        buffer[spot.bit.bByt] &= static_cast<std::uint8_t>(~spot.bit.bBit);
    else
        buffer[spot.bit.bByt] |= spot.bit.bBit;
    // The count changes even when the bit already had its new value.
    const bool countHere = spot.countTrack == spot.bit.Track && spot.countSector == spot.bit.Sector;
    if (spot.hasCount && countHere) changeCount(buffer[spot.countByte], allocate);
    if (!writeMapSector(H, spot.bit.Track, spot.bit.Sector)) return false;
    if (!spot.hasCount || countHere) return true;
    // The 1571's second side keeps its counts in the header sector.
    if (!readMapSector(H, spot.countTrack, spot.countSector)) return false;
    changeCount(DriveOf(H).dDatablock[spot.countByte], allocate);
    return writeMapSector(H, spot.countTrack, spot.countSector);
}

int trackFreeCount(std::uint8_t H, std::uint8_t fTrack) {
    MapSpot spot{};
    if (!locate(H, fTrack, 0, spot) || !spot.hasCount) return -1;
    if (!readMapSector(H, spot.countTrack, spot.countSector)) return -1;
    return DriveOf(H).dDatablock[spot.countByte];
}

int TrackBlocksFree(std::uint8_t H, std::uint8_t fTrack) {
    const int counted = trackFreeCount(H, fTrack);
    if (counted >= 0) return counted;
    int free = 0;
    for (int s = 0; s < sectorCount(KindOf(H), fTrack); ++s) free += SectorIsFree(H, fTrack, static_cast<std::uint8_t>(s));
    return free;
}

int BlocksFree(std::uint8_t H) {
    int free = 0;
    for (int t = 1; t <= MaxTracks(H); ++t)
        if (t != KindOf(H).dirTrack) free += TrackBlocksFree(H, static_cast<std::uint8_t>(t));
    return free;
}

SearchOutcome searchFreeSector(int H) {
    TDriveHandle& handle = lib.DriveHandles[H];
    handle.hTrack = DIRtrack(handle.hbDevNo);
    handle.hSector = DIRsector(handle.hbDevNo);
    const KindInfo& info = KindOf(H);
    if (info.map == nullptr) return SearchOutcome::none;
    Search search{H, info, {}};
    if (!markSystemBlocks(H, search.system)) return SearchOutcome::failed;
    return searchDataSector(search);
}

bool FindFreeSector(int H) { return searchFreeSector(H) == SearchOutcome::allocated; }

SearchOutcome searchFreeDirSector(int H) {
    const TEmuDrive& drive = DriveOf(H);
    TDriveHandle& handle = lib.DriveHandles[H];
    handle.hTrack = drive.dTrack;
    handle.hSector = drive.dSector;
    const KindInfo& info = KindOf(H);
    if (info.map == nullptr) return SearchOutcome::none;
    Search search{H, info, {}};
    if (!markSystemBlocks(H, search.system)) return SearchOutcome::failed;
    const DirSectorSearch& order = info.map->dirSearch;
    const auto remap = [&order](int s) {
        for (const SectorRemap& r : order.remap)
            if (s == r.from) return static_cast<int>(r.to);
        return s;
    };
    const int dirTrack = drive.dTrack;
    for (int s = remap(drive.dSector); s != order.stop && s <= 255; s = remap(s + order.step))
        if (const SearchOutcome o = tryAllocate(search, dirTrack, s); o != SearchOutcome::none) return o;
    if (!order.spillsOver) return SearchOutcome::none;
    // The D16 goes on through every following track, then takes any data sector.
    for (int t = dirTrack + 1; t <= 255; ++t)
        for (int s = 0; s <= 255; ++s)
            if (const SearchOutcome o = tryAllocate(search, t, s); o != SearchOutcome::none) return o;
    return searchDataSector(search);
}

bool FindFreeDirSector(int H) { return searchFreeDirSector(H) == SearchOutcome::allocated; }

}  // namespace vesparo
