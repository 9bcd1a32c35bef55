#pragma once
// File chains: a file's data lies in blocks linked by their first two bytes (track
// and sector of the next block); the last block has track 0 there and in its second
// byte the index of its last used byte, so each block carries up to 254 data bytes.
// Reading follows a chain and reports where it is damaged instead of trusting it;
// writing allocates blocks with the map's block search and links them. Failures are
// drive statuses through DriveMsg (72 DISK FULL), as everywhere in the library.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vesparo {

inline constexpr std::size_t coBlockData = 254;  // data bytes of one block

struct BlockPlace {
    std::uint8_t track;
    std::uint8_t sector;
    bool operator==(const BlockPlace&) const = default;
};

enum class ChainDamage : std::uint8_t {
    none,
    loops,       // a link back to a block of the chain
    leavesDisk,  // a link to a position the image does not have
    unreadable,  // a block that could not be read
};

struct ChainRead {
    std::vector<std::uint8_t> data;   // what the blocks read carry, in chain order
    std::vector<BlockPlace> blocks;   // the blocks read, in chain order
    ChainDamage damage = ChainDamage::none;
    BlockPlace badLink{};             // where the damage points (loops, leavesDisk, unreadable)
};

// Blocks a file of `bytes` bytes takes; an empty file takes one.
std::size_t BlocksForBytes(std::size_t bytes);

// Follows the chain from T/S (track 0: an empty chain) through the drive of handle
// H, reading each block once. Uses the drive's buffer.
ChainRead ReadChain(int H, std::uint8_t T, std::uint8_t S);

// Writes `data` as a new chain. Its blocks come in the order of the map's block
// search; where that finds none, from every track but the directory track that holds
// a free block (the search alone never reaches some free blocks). On success
// `first` names the first block and `blocks` the count. When the disk runs out of
// blocks the status is 72 DISK FULL and false is returned; the blocks taken so far
// stay allocated, so the caller works on a copy it can drop.
bool WriteChain(int H, std::span<const std::uint8_t> data, BlockPlace& first, std::size_t& blocks);

}  // namespace vesparo
