#include "diskimage/chains.hpp"

#include <algorithm>
#include <bitset>

#include "diskimage/bam.hpp"
#include "diskimage/blockwalk.hpp"
#include "diskimage/kinds.hpp"
#include "diskimage/model.hpp"
#include "diskimage/sectors.hpp"
#include "diskimage/status.hpp"

namespace vesparo {
namespace {


std::size_t placeIndex(int track, int sector) { return static_cast<std::size_t>(track) * 256 + sector; }

// A track whose free count is 0 lists no block free, whatever its bits say: taking
// one would wrap the count.
bool trackCountsNone(int H, const KindInfo& info, int track, int sector) {
    MapSpot spot{};
    if (!locateInMap(info, DriveOf(H).dTrack, MaxTracks(H), track, sector, spot) || !spot.hasCount) return false;
    ReadSector(static_cast<std::uint8_t>(H), spot.countTrack, spot.countSector);
    return DriveOf(H).dDatablock[spot.countByte] == 0;
}

// The header, the map and the directory chain are never handed out, whatever the
// map says.
bool takeIfFree(int H, const KindInfo& info, const BlockSet& system, int track, int sector) {
    const auto h = static_cast<std::uint8_t>(H);
    const auto t = static_cast<std::uint8_t>(track);
    const auto s = static_cast<std::uint8_t>(sector);
    if (system.test(blockIndex(t, s)) || !SectorIsFree(h, t, s) || trackCountsNone(H, info, track, sector))
        return false;
    SetSector(h, t, s);
    TDriveHandle& handle = lib.DriveHandles[H];
    handle.hTrack = t;
    handle.hSector = s;
    return true;
}

// The blocks one writer takes, in the order of the map's block search; then, where
// that search finds none, every sector of every track but the directory track whose
// bit is free, in track order: the search leaves out some tracks (a 1581's tracks 1
// to 39) and, on some tracks, sectors its step never reaches, and a disk that lists
// blocks free must still give them. A track a new image keeps in use as a whole (the
// 1571's track 53) is left out too. Only this writer allocates meanwhile, so each
// order is walked once from where the last block was found.
struct BlockSupply {
    BlockSet system;
    std::vector<BlockPlace> searchOrder;
    std::size_t searched = 0;
    int track = 1;
    int sector = 0;
};

bool takeBlock(int H, BlockSupply& supply) {
    const KindInfo& info = KindOf(H);
    if (info.map == nullptr) return false;
    while (supply.searched < supply.searchOrder.size()) {
        const BlockPlace place = supply.searchOrder[supply.searched++];
        if (takeIfFree(H, info, supply.system, place.track, place.sector)) return true;
    }
    const int dirTrack = DriveOf(H).dTrack;
    const int reservedTrack = info.blank != nullptr ? info.blank->reservedTrack : 0;
    for (; supply.track <= MaxTracks(H); ++supply.track, supply.sector = 0) {
        if (supply.track == dirTrack || supply.track == reservedTrack) continue;
        for (; supply.sector < sectorCount(info, supply.track); ++supply.sector)
            if (takeIfFree(H, info, supply.system, supply.track, supply.sector)) return true;
    }
    return false;
}

}  // namespace

std::size_t BlocksForBytes(std::size_t bytes) { return std::max<std::size_t>(1, (bytes + coBlockData - 1) / coBlockData); }

ChainRead ReadChain(int H, std::uint8_t T, std::uint8_t S) {
    ChainRead chain;
    std::bitset<256 * 256> visited;
    const auto h = static_cast<std::uint8_t>(H);
    const TEmuDrive& drive = DriveOf(H);
    while (T != 0) {
        const BlockPlace here{T, S};
        if (Translate2AbsPos(H, T, S) < 0) {
            chain.damage = ChainDamage::leavesDisk;
            chain.badLink = here;
            return chain;
        }
        if (visited.test(placeIndex(T, S))) {
            chain.damage = ChainDamage::loops;
            chain.badLink = here;
            return chain;
        }
        visited.set(placeIndex(T, S));
        ReadSector(h, T, S);
        if (drive.LastTrack != T || drive.LastSector != S) {
            chain.damage = ChainDamage::unreadable;
            chain.badLink = here;
            return chain;
        }
        chain.blocks.push_back(here);
        const Block256& block = drive.dDatablock;
        // The last block names the index of its last used byte; below 2 it holds none.
        const std::size_t end = block[0] != 0 ? block.size() : std::max<std::size_t>(2, std::size_t{block[1]} + 1);
        chain.data.insert(chain.data.end(), block.begin() + 2, block.begin() + static_cast<std::ptrdiff_t>(end));
        T = block[0];
        S = block[1];
    }
    return chain;
}

bool WriteChain(int H, std::span<const std::uint8_t> data, BlockPlace& first, std::size_t& blocks) {
    const auto h = static_cast<std::uint8_t>(H);
    TDriveHandle& handle = lib.DriveHandles[H];
    TEmuDrive& drive = DriveOf(H);
    const std::size_t count = BlocksForBytes(data.size());
    blocks = 0;
    BlockSupply supply;
    // A directory that cannot be read in full hides blocks in use: the reading has
    // reported the failure.
    if (!markSystemBlocks(H, supply.system)) return false;
    WalkDataSearch(H, [&supply](int t, int s) {
        supply.searchOrder.push_back({static_cast<std::uint8_t>(t), static_cast<std::uint8_t>(s)});
        return false;
    });
    if (!takeBlock(H, supply)) {
        DriveMsg(H, stDiskFull, 0, 0);
        return false;
    }
    first = {handle.hTrack, handle.hSector};
    BlockPlace current = first;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t from = i * coBlockData;
        const std::size_t size = std::min(coBlockData, data.size() - std::min(data.size(), from));
        BlockPlace next{0, static_cast<std::uint8_t>(size + 1)};
        if (i + 1 < count) {
            // The next block first: allocating works in the drive's buffer.
            if (!takeBlock(H, supply)) {
                DriveMsg(H, stDiskFull, 0, 0);
                return false;
            }
            next = {handle.hTrack, handle.hSector};
        }
        drive.dDatablock.fill(0);
        drive.dDatablock[0] = next.track;
        drive.dDatablock[1] = next.sector;
        std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(from), size, drive.dDatablock.begin() + 2);
        WriteSector(h, current.track, current.sector);
        if (drive.LastTrack != current.track || drive.LastSector != current.sector) return false;
        ++blocks;
        current = next;
    }
    return true;
}

}  // namespace vesparo
