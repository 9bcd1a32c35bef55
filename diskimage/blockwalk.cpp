#include "diskimage/blockwalk.hpp"

#include "diskimage/kinds.hpp"
#include "diskimage/mapspot.hpp"
#include "diskimage/sectors.hpp"

namespace vesparo {

bool blockInImage(int H, std::uint8_t T, std::uint8_t S) { return T != 0 && Translate2AbsPos(H, T, S) >= 0; }

ChainWalk walkChain(int H, std::uint8_t T, std::uint8_t S, BlockSet& blocks) {
    const TEmuDrive& drive = DriveOf(H);
    while (T != 0) {
        if (!blockInImage(H, T, S)) return {ChainEnd::outside, T, S};
        if (blocks.test(blockIndex(T, S))) return {ChainEnd::loop, T, S};
        blocks.set(blockIndex(T, S));
        ReadSector(static_cast<std::uint8_t>(H), T, S);
        if (!bufferHolds(H, T, S)) return {ChainEnd::unreadable, T, S};
        const std::uint8_t nextTrack = drive.dDatablock[0];
        S = drive.dDatablock[1];
        T = nextTrack;
    }
    return {ChainEnd::end, T, S};
}

void markHeaderAndMap(int H, BlockSet& blocks) {
    const KindInfo& info = KindOf(H);
    if (info.infoTrack != 0) blocks.set(blockIndex(info.infoTrack, 0));
    const std::uint8_t dirTrack = DriveOf(H).dTrack;
    const int lastTrack = MaxTracks(H);
    for (int t = 1; t <= lastTrack; ++t) {
        MapSpot spot{};
        if (!locateInMap(info, dirTrack, lastTrack, t, 0, spot)) continue;
        blocks.set(blockIndex(spot.bit.Track, spot.bit.Sector));
        if (spot.hasCount) blocks.set(blockIndex(spot.countTrack, spot.countSector));
    }
}

bool markSystemBlocks(int H, BlockSet& blocks) {
    markHeaderAndMap(H, blocks);
    BlockSet directory;
    const TEmuDrive& drive = DriveOf(H);
    const ChainWalk walk = walkChain(H, drive.dTrack, drive.dSector, directory);
    blocks |= directory;
    return walk.how != ChainEnd::unreadable;
}

}  // namespace vesparo
