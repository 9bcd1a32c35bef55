#include "diskimage/scratch.hpp"

#include <array>
#include <string>
#include <vector>

#include "diskimage/bam.hpp"
#include "diskimage/blockwalk.hpp"
#include "diskimage/direntry.hpp"
#include "diskimage/handles.hpp"
#include "diskimage/kinds.hpp"
#include "diskimage/lookup.hpp"
#include "diskimage/model.hpp"
#include "diskimage/patterns.hpp"
#include "diskimage/sectors.hpp"
#include "diskimage/status.hpp"
#include "host/files.hpp"

namespace vesparo {
namespace {

void refuse(int H, std::uint16_t code, std::uint16_t track, std::uint16_t sector = 0) {
    DriveOf(H).DiskStatus = dsScratchRefused;
    DriveMsg(H, code, track, sector);
}

void scratchDosFile(int H) {
    const TDriveHandle& handle = lib.DriveHandles[H];
    const std::string path = host::joinPath(DriveOf(H).sDirPath.view(), DosFileName(H));
    // Forced: give the owner write permission back directly, the DOS way of clearing
    // the read-only attribute.
    if (handle.hForceDel) host::setReadOnly(path, false);
    std::uint8_t attributes = 0;
    if (host::getAttributes(path, attributes).ok() && (attributes & host::attrReadOnly) != 0)
        return refuse(H, stFileLocked, 0);
    const host::Status deleted = host::deleteFile(path);
    if (!deleted.ok()) refuse(H, stDosError, static_cast<std::uint16_t>(deleted.dosError));
}

// The blocks of the files listed beside the one in handle H's slot, and the
// directory sectors, each read once: the directory is walked first, then the chains.
// False when no temporary handle was free for the walk (AssignHandle has reported it)
// or a directory sector could not be read.
bool markOtherFiles(int H, BlockSet& others, BlockSet& directory) {
    const TDriveHandle& handle = lib.DriveHandles[H];
    int K = AssignHandle(H, "xxx");
    if (K < 0) return false;
    const TDriveHandle& walker = lib.DriveHandles[K];
    const TEmuDrive& drive = DriveOf(K);
    struct Starts {
        std::uint8_t track, sector, sideTrack, sideSector;
    };
    std::vector<Starts> files;
    FindFirstDxx(K);
    for (FindNextDxx(K); drive.DiskStatus == dsNothingPending; FindNextDxx(K)) {
        if (walker.hdTrack == handle.hdTrack && walker.hdSector == handle.hdSector && walker.hSlot == handle.hSlot)
            continue;
        const bool rel = (walker.hFiletype & ftKindBits) == ftKindREL;
        files.push_back({walker.hTrack, walker.hSector, rel ? walker.hsTrack : std::uint8_t{0}, walker.hsSector});
    }
    // A walk ends on a sector it could read, or where a read failed (the reading has
    // reported it): then the other files are not known in full.
    const bool readable = bufferHolds(K, walker.hdTrack, walker.hdSector);
    directory = lib.DirVisited[K];
    CloseHandle(K);
    if (!readable) return false;
    // A damaged chain of another file counts up to where it breaks.
    for (const Starts& file : files) {
        walkChain(H, file.track, file.sector, others);
        walkChain(H, file.sideTrack, file.sideSector, others);
    }
    return true;
}

// Refuses the scratch of a damaged file with status 66 at the block at fault.
void refuseDamaged(int H, std::uint8_t T, std::uint8_t S) { refuse(H, stIllegalTrackSector, T, S); }

// The file's blocks (its data chain and a REL file's side sectors), when each of them
// may be freed: it lies in the image, is in use in the map (its bit, and its track's
// count leaves room for it), is no system block and belongs to no other listed file.
// Otherwise the scratch is refused and false.
bool blocksToFree(int H, const TDirEntryDxx& entry, BlockSet& blocks) {
    const TDriveHandle& handle = lib.DriveHandles[H];
    ChainWalk walk = walkChain(H, handle.hTrack, handle.hSector, blocks);
    if (walk.how == ChainEnd::end && (handle.hFiletype & ftKindBits) == ftKindREL)
        walk = walkChain(H, entry.TSideSec, entry.SSideSec, blocks);
    if (walk.how == ChainEnd::unreadable) {
        DriveOf(H).DiskStatus = dsScratchRefused;  // the reading has reported the failure
        return false;
    }
    if (walk.how != ChainEnd::end) {
        refuseDamaged(H, walk.track, walk.sector);
        return false;
    }
    if (blocks.none()) return true;
    BlockSet others;
    BlockSet directory;
    if (!markOtherFiles(H, others, directory)) {
        DriveOf(H).DiskStatus = dsScratchRefused;
        return false;
    }
    BlockSet system = directory;
    markHeaderAndMap(H, system);
    const auto h = static_cast<std::uint8_t>(H);
    std::array<int, 256> freedOnTrack{};
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (!blocks.test(i)) continue;
        const auto T = static_cast<std::uint8_t>(i / 256);
        const auto S = static_cast<std::uint8_t>(i % 256);
        if (system.test(i) || others.test(i) || SectorIsFree(h, T, S)) {
            refuseDamaged(H, T, S);
            return false;
        }
        // A count that says the track has no block in use disagrees with the bit.
        const int count = trackFreeCount(h, T);
        if (count >= 0 && count + ++freedOnTrack[T] > sectorCount(KindOf(H), T)) {
            refuseDamaged(H, T, S);
            return false;
        }
    }
    return true;
}

void scratchImageFile(int H) {
    const TDriveHandle& handle = lib.DriveHandles[H];
    TDirEntryDxx entry{};
    GetDirEntry(H, entry);
    if (!handle.hForceDel && (handle.hFiletype & ftLocked) != 0) return refuse(H, stFileLocked, 0);
    if ((handle.hFiletype & ftKindBits) != 0) {
        BlockSet blocks;
        if (!blocksToFree(H, entry, blocks)) return;
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            if (!blocks.test(i)) continue;
            if (!changeMapBit(static_cast<std::uint8_t>(H), static_cast<std::uint8_t>(i / 256),
                              static_cast<std::uint8_t>(i % 256), false)) {
                // Blocks freed before may stay freed: an error, not a refusal that changed
                // nothing (the writing has reported the failure).
                DriveOf(H).DiskStatus = dsErrorOrEnd;
                return;
            }
        }
        GetDirEntry(H, entry);  // the buffer has held the file's blocks since
    }
    entry.Filetype = 0;
    PutDirEntry(H, entry);
    if (!bufferHolds(H, handle.hdTrack, handle.hdSector)) DriveOf(H).DiskStatus = dsErrorOrEnd;
}

}  // namespace

void ScratchDxx(int H) {
    const KindInfo& kind = KindOf(H);
    if (kind.kind == EmuPC) return scratchDosFile(H);
    if (kind.isImage) scratchImageFile(H);
}

}  // namespace vesparo
