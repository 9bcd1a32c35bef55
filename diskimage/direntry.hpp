#pragma once
// Directory entries: eight 32-byte slots per directory sector, the sectors chained by
// their first two bytes (track 0 ends the chain), and the walk over a drive's entries.
#include <cstdint>

namespace vesparo {

// One entry as it lies in a directory sector, from the slot's type byte on.
struct TDirEntryDxx {
    std::uint8_t Filetype;   // 0: free slot
    std::uint8_t Track_1;    // first data block
    std::uint8_t Sector_1;
    std::uint8_t FName[16];  // padded with $A0
    std::uint8_t TSideSec;   // REL: first side-sector block; DIR: the drive's first directory sector
    std::uint8_t SSideSec;
    std::uint8_t RecLength;  // REL record length
    std::uint8_t Unused[4];
    std::uint8_t Track_New;
    std::uint8_t Sector_New;
    std::uint8_t Lo_Size;    // blocks
    std::uint8_t Hi_Size;
} __attribute__((packed));
static_assert(sizeof(TDirEntryDxx) == 30, "a directory entry fills 30 bytes of its slot");

inline constexpr std::uint8_t coShiftedSpace = 0xA0;  // pads names
inline constexpr std::uint8_t coBeforeFirstSlot = 255;

// Offset of the slot's entry in its sector; 255 gives the bytes of slot 7.
std::uint8_t SlotOfs(std::uint8_t Slot);

// The entry at the handle's hdTrack/hdSector/hSlot, read through the drive's buffer.
void GetDirEntry(int H, TDirEntryDxx& DirEntryDxx);
// Rewrites exactly the 30 bytes of that slot.
void PutDirEntry(int H, const TDirEntryDxx& DirEntryDxx);

// Positions the handle before the drive's first directory entry and starts the
// walk's record of visited sectors with the first directory sector.
void FindFirstDxx(int H);
// The next used slot: its entry is copied into the handle and the drive's DiskStatus
// is 0; at the end of the chain DiskStatus is -1. A link back to a sector the walk has
// already visited, or to a position the image does not have, ends the chain. Each
// directory sector is read once per walk (again only from the drive's buffer).
void FindNextDxx(int H);

// True when the link NT/NS out of the handle's current directory sector ends the
// directory chain: track 0, a position the image lacks, or a sector this walk (since
// FindFirstDxx on H) has visited. Otherwise the walk is about to enter NT/NS, and it
// counts as visited from now on.
bool DirLinkEndsChain(int H, std::uint8_t NT, std::uint8_t NS);

}  // namespace vesparo
