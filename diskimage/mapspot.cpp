#include "diskimage/mapspot.hpp"

namespace vesparo {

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

}  // namespace vesparo
