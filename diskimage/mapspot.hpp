#pragma once
// Where a sector's bit and its track's free count lie in the block availability map,
// read from the kind table alone: no sector is read.
#include <cstdint>

#include "diskimage/kinds.hpp"

namespace vesparo {

struct TBAMpos {
    std::uint8_t Track;   // map sector holding the bit
    std::uint8_t Sector;
    std::uint8_t bByt;    // byte within that sector
    std::uint8_t bBit;    // mask of the bit
};

// Where one sector's bit and its track's free count lie.
struct MapSpot {
    TBAMpos bit;
    bool hasCount;
    std::uint8_t countTrack;
    std::uint8_t countSector;
    std::uint8_t countByte;
};

// The spot of sector s of track t of a kind whose map track is `dirTrack` where the
// map area names none (the 1581) and whose last track is `lastTrack`. False for a
// kind without a map and a position outside its geometry: such a sector has no bit.
bool locateInMap(const KindInfo& info, int dirTrack, int lastTrack, int t, int s, MapSpot& spot);

}  // namespace vesparo
