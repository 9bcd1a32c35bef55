#pragma once
// The block availability map: one bit per sector (set = free) and, for most kinds, a
// free count per track. Map sectors travel through the drive's one-sector buffer.
#include <cstdint>

namespace vesparo {

struct TBAMpos {
    std::uint8_t Track;   // map sector holding the bit
    std::uint8_t Sector;
    std::uint8_t bByt;    // byte within that sector
    std::uint8_t bBit;    // mask of the bit
};

void SeekBAMentry(std::uint8_t H, std::uint8_t bT, std::uint8_t bS, TBAMpos& BAMpos);
bool SectorIsFree(std::uint8_t H, std::uint8_t fTrack, std::uint8_t fSector);
void SetSector(std::uint8_t H, std::uint8_t fTrack, std::uint8_t fSector);    // allocate
void ResetSector(std::uint8_t H, std::uint8_t fTrack, std::uint8_t fSector);  // free
void SubSector(std::uint8_t H, std::uint8_t fTrack, std::uint8_t fSector, bool pbo);
bool FindFreeSector(int H);     // allocates; the sector is left in hTrack/hSector
bool FindFreeDirSector(int H);  // on the directory track; likewise

}  // namespace vesparo
