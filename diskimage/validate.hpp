#pragma once
// Checking a disk against its map: every listed file's block chains are followed and
// compared with the map bits and free counts, and the map can be rebuilt from the
// chains. The results are plain records; the caller words them. Sector failures are
// drive statuses, as everywhere in the library.
#include <cstdint>
#include <string>
#include <vector>

#include "diskimage/chains.hpp"
#include "diskimage/direntry.hpp"

namespace vesparo {

enum class Finding : std::uint8_t {
    crossLinked,      // a block in the chains of two files (or twice in one)
    fileBlockFree,    // a block of a file that the map marks free
    lostBlock,        // a block the map marks in use that no file or system sector holds
    systemBlockFree,  // the header, a map sector or a directory sector that the map marks free
    chainLoops,       // a chain that comes back to one of its blocks
    chainLeavesDisk,  // a chain that links to a position the image does not have
    chainUnreadable,  // a block of a chain that could not be read
    wrongBlockCount,  // an entry's block count that disagrees with its chains
    wrongFreeCount,   // a track's free count that disagrees with its bitmap
    directoryBroken,  // the directory chain loops, leaves the disk, runs into the header or a
                      // map sector, or holds a sector that cannot be read
};

struct Problem {
    Finding finding;
    std::string file;          // the entry's name as on disk; empty for the map's own
    BlockPlace place{};        // the block, or the bad link; the track for wrongFreeCount
    std::string otherFile;     // crossLinked: the file that holds the block first
    int expected = 0;          // wrongBlockCount: the chain's blocks; wrongFreeCount: the bits
    int found = 0;             // the entry's count, the track's count
    DirChainCheck directory{}; // directoryBroken: where and how the chain breaks
};

// Every problem of the disk on handle H's drive (mounted), in the order: directory,
// chains of each file in directory order, the map track by track.
std::vector<Problem> ValidateDxx(int H);

// Rebuilds the map from the system sectors, the directory chain and the chains of
// the listed files (as far as each is sound), sets every free count from its bitmap
// and each entry's block count from its chains. Deletes no file and changes no data
// block. False when a map sector could not be read or written.
bool RebuildMap(int H);

}  // namespace vesparo
