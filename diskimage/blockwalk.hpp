#pragma once
// Walks over chains of linked blocks: a file's data, a REL file's side sectors, the
// directory. Each block's first two bytes name the next one and track 0 ends the
// chain. A walk remembers what it has visited, so a link back ends it after one read
// of each block; a link to a position the image lacks ends it too. Also the system
// blocks that no search hands out and no scratch frees, whatever the map says: the
// header, the map sectors and the directory chain. Blocks travel through the drive's
// buffer; failures are reported by the sector reading.
#include <cstdint>

#include "diskimage/model.hpp"

namespace vesparo {

enum class ChainEnd : std::uint8_t {
    end,         // a link with track 0
    outside,     // a link to a position the image lacks
    loop,        // a link to a block already in the set
    unreadable,  // a block that could not be read
};

// How a walk ended, and the link (or block) that ended it.
struct ChainWalk {
    ChainEnd how;
    std::uint8_t track;
    std::uint8_t sector;
};

// True when T/S names a sector of the image on handle H's drive.
bool blockInImage(int H, std::uint8_t T, std::uint8_t S);

// Follows the chain from T/S and adds each of its blocks to `blocks`; a link to a
// block already in the set ends the walk as a loop, so chains walked into one set
// share no block.
ChainWalk walkChain(int H, std::uint8_t T, std::uint8_t S, BlockSet& blocks);

// The header sector and every map sector of handle H's drive.
void markHeaderAndMap(int H, BlockSet& blocks);
// Those and the sectors of the directory chain, each read once; false when a
// directory sector could not be read, so that the chain is not known in full.
bool markSystemBlocks(int H, BlockSet& blocks);

}  // namespace vesparo
