#pragma once
// The block availability map: one bit per sector (set = free) and, for most kinds, a
// free count per track. Map sectors travel through the drive's one-sector buffer.
#include <cstdint>
#include <functional>

#include "diskimage/kinds.hpp"
#include "diskimage/mapspot.hpp"

namespace vesparo {

// Track 0 in BAMpos means: no bit for that sector.
void SeekBAMentry(std::uint8_t H, std::uint8_t bT, std::uint8_t bS, TBAMpos& BAMpos);
bool SectorIsFree(std::uint8_t H, std::uint8_t fTrack, std::uint8_t fSector);
void SetSector(std::uint8_t H, std::uint8_t fTrack, std::uint8_t fSector);    // allocate
void ResetSector(std::uint8_t H, std::uint8_t fTrack, std::uint8_t fSector);  // free
void SubSector(std::uint8_t H, std::uint8_t fTrack, std::uint8_t fSector, bool pbo);
// Each sector the search for a free data sector tests, in its order, until `visit`
// returns true; true when it did.
using SearchVisit = std::function<bool(int track, int sector)>;
bool WalkDataSearch(int H, const SearchVisit& visit);

// SubSector with its outcome: false when a map sector could not be read or written
// (the sector layer has reported it). A sector without a bit changes nothing: true.
bool changeMapBit(std::uint8_t H, std::uint8_t fTrack, std::uint8_t fSector, bool allocate);
// The track's free count as the map keeps it; -1 for a track without a count or a map
// that cannot be read.
int trackFreeCount(std::uint8_t H, std::uint8_t fTrack);
// The track's free blocks as a drive counts them: the map's count where it keeps one,
// else the free bits (0 for a track without any).
int TrackBlocksFree(std::uint8_t H, std::uint8_t fTrack);
// The disk's blocks free, as its listing's last line tells them: every track's but the
// directory track's.
int BlocksFree(std::uint8_t H);

// The searches never hand out the header, a map sector or a sector of the directory
// chain, whatever the map says. `failed`: a map sector could not be read or written.
enum class SearchOutcome : std::uint8_t { allocated, none, failed };
SearchOutcome searchFreeSector(int H);     // allocates; the sector is left in hTrack/hSector
SearchOutcome searchFreeDirSector(int H);  // on the directory track first; likewise
bool FindFreeSector(int H);
bool FindFreeDirSector(int H);

}  // namespace vesparo
