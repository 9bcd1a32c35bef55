#include "diskimage/bam.hpp"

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
    const TEmuDrive& drive = DriveOf(H);
    return drive.LastTrack == T && drive.LastSector == S;
}

void changeCount(std::uint8_t& count, bool allocate) {
    count = static_cast<std::uint8_t>(allocate ? count - 1 : count + 1);  // wraps: 0 - 1 gives 255
}

// The outcome of testing a sector, a track, a sweep: a search goes on only after
// `nothing`. An unreadable map ends it, which the sector reading has reported.
enum class Outcome { nothing, allocated, unreadable };

Outcome tryAllocate(int H, int t, int s) {
    TDriveHandle& handle = lib.DriveHandles[H];
    handle.hTrack = static_cast<std::uint8_t>(t);
    handle.hSector = static_cast<std::uint8_t>(s);
    const auto h = static_cast<std::uint8_t>(H);
    MapSpot spot{};
    if (!locate(H, t, s, spot)) return Outcome::nothing;
    if (!readMapSector(h, spot.bit.Track, spot.bit.Sector)) return Outcome::unreadable;
    if (!SectorIsFree(h, handle.hTrack, handle.hSector)) return Outcome::nothing;
    SetSector(h, handle.hTrack, handle.hSector);
    return Outcome::allocated;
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

bool locateInMap(const KindInfo& info, int dirTrack, int lastTrack, int t, int s, MapSpot& spot) {
    const MapArea* area = mapAreaOf(info, t);
    if (area == nullptr || t > lastTrack || s < 0 || s >= sectorCount(info, t)) return false;
    const int index = t - area->firstTrack;
    const int group = index / area->tracksPerSector;
    const int inGroup = index % area->tracksPerSector;
    const int bitmap = area->bitmapOffset + area->entrySize * inGroup;
    spot.bit.Track = static_cast<std::uint8_t>(area->mapTrack != 0 ? area->mapTrack : dirTrack);
    spot.bit.Sector = static_cast<std::uint8_t>(area->mapSector + group * area->sectorStep);
    spot.bit.bByt = static_cast<std::uint8_t>(bitmap + s / 8);
    spot.bit.bBit = Power2[s % 8];
    spot.hasCount = area->count != FreeCount::none;
    if (area->count == FreeCount::elsewhere) {
        spot.countTrack = area->countTrack;
        spot.countSector = area->countSector;
        spot.countByte = static_cast<std::uint8_t>(area->countOffset + index);
    } else {
        spot.countTrack = spot.bit.Track;
        spot.countSector = spot.bit.Sector;
        spot.countByte = static_cast<std::uint8_t>(bitmap - 1);
    }
    return true;
}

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
    MapSpot spot{};
    if (!locate(H, fTrack, fSector, spot)) return;
    if (!readMapSector(H, spot.bit.Track, spot.bit.Sector)) return;
    Block256& buffer = DriveOf(H).dDatablock;
    if (pbo)
        buffer[spot.bit.bByt] &= static_cast<std::uint8_t>(~spot.bit.bBit);
    else
        buffer[spot.bit.bByt] |= spot.bit.bBit;
    // The count changes even when the bit already had its new value.
    const bool countHere = spot.countTrack == spot.bit.Track && spot.countSector == spot.bit.Sector;
    if (spot.hasCount && countHere) changeCount(buffer[spot.countByte], pbo);
    WriteSector(H, spot.bit.Track, spot.bit.Sector);
    // The 1571's second side keeps its counts in the header sector.
    if (spot.hasCount && !countHere && readMapSector(H, spot.countTrack, spot.countSector)) {
        changeCount(DriveOf(H).dDatablock[spot.countByte], pbo);
        WriteSector(H, spot.countTrack, spot.countSector);
    }
}

bool FindFreeSector(int H) {
    TDriveHandle& handle = lib.DriveHandles[H];
    handle.hTrack = DIRtrack(handle.hbDevNo);
    handle.hSector = DIRsector(handle.hbDevNo);
    Outcome outcome = Outcome::nothing;
    WalkDataSearch(H, [&](int t, int s) {
        outcome = tryAllocate(H, t, s);
        return outcome != Outcome::nothing;
    });
    return outcome == Outcome::allocated;
}

bool FindFreeDirSector(int H) {
    const TEmuDrive& drive = DriveOf(H);
    TDriveHandle& handle = lib.DriveHandles[H];
    handle.hTrack = drive.dTrack;
    handle.hSector = drive.dSector;
    const KindInfo& info = KindOf(H);
    if (info.map == nullptr) return false;
    const DirSectorSearch& search = info.map->dirSearch;
    const auto remap = [&search](int s) {
        for (const SectorRemap& r : search.remap)
            if (s == r.from) return static_cast<int>(r.to);
        return s;
    };
    const int dirTrack = drive.dTrack;
    for (int s = remap(drive.dSector); s != search.stop && s <= 255; s = remap(s + search.step))
        if (const Outcome o = tryAllocate(H, dirTrack, s); o != Outcome::nothing) return o == Outcome::allocated;
    if (!search.spillsOver) return false;
    // The D16 goes on through every following track, then takes any data sector.
    for (int t = dirTrack + 1; t <= 255; ++t)
        for (int s = 0; s <= 255; ++s)
            if (const Outcome o = tryAllocate(H, t, s); o != Outcome::nothing) return o == Outcome::allocated;
    return FindFreeSector(H);
}

}  // namespace vesparo
