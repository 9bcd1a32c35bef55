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
// walk's record of visited sectors with the first directory sector, the header and
// the map sectors (no directory chain passes through them).
void FindFirstDxx(int H);
// The next used slot: its entry is copied into the handle and the drive's DiskStatus
// is 0; at the end of the chain DiskStatus is -1. A link back to a sector the walk has
// already visited, or to a position the image does not have, ends the chain. Each
// directory sector is read once per walk (again only from the drive's buffer).
// A link into the header or a map sector ends it too: their bytes are no entries.
void FindNextDxx(int H);

// True when the link NT/NS out of the handle's current directory sector ends the
// directory chain: track 0, a position the image lacks, the header, a map sector, or
// a sector this walk (since FindFirstDxx on H) has visited. Otherwise the walk is about to enter NT/NS, and it
// counts as visited from now on.
bool DirLinkEndsChain(int H, std::uint8_t NT, std::uint8_t NS);

// How a directory chain breaks off.
enum class DirChainFault : std::uint8_t {
    none,         // it ends with a link of track 0
    loops,        // a link back to a sector of the chain
    leavesDisk,   // a link to a position the image lacks
    systemBlock,  // a link to the header or a map sector
    unreadable,   // a directory sector that could not be read
};

// The directory chain of handle H's drive as a whole. For a fault: the link that
// breaks the chain, from the directory sector holding it (`fromTrack/fromSector`) to
// where it points (`linkTrack/linkSector`); for an unreadable sector (and a first
// sector the image lacks) both name that sector. `sectors`: the directory sectors
// before the break, the chain's first sector on, each read once.
struct DirChainCheck {
    DirChainFault fault = DirChainFault::none;
    std::uint8_t fromTrack = 0;
    std::uint8_t fromSector = 0;
    std::uint8_t linkTrack = 0;
    std::uint8_t linkSector = 0;
    int sectors = 0;
    bool sound() const { return fault == DirChainFault::none; }
};

// Follows the directory chain from the drive's first directory sector through the
// drive's buffer; a failed read has been reported by the sector layer.
DirChainCheck CheckDirChain(int H);

}  // namespace vesparo
