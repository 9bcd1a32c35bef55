#include "diskimage/scratch.hpp"

#include <bitset>
#include <string>

#include "diskimage/bam.hpp"
#include "diskimage/direntry.hpp"
#include "diskimage/kinds.hpp"
#include "diskimage/lookup.hpp"
#include "diskimage/model.hpp"
#include "diskimage/patterns.hpp"
#include "diskimage/sectors.hpp"
#include "diskimage/status.hpp"
#include "host/files.hpp"

namespace vesparo {
namespace {

void refuse(int H, std::uint16_t code, std::uint16_t track) {
    DriveOf(H).DiskStatus = dsScratchRefused;
    DriveMsg(H, code, track, 0);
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

using FreedBlocks = std::bitset<256 * 256>;  // by track * 256 + sector

// Frees a chain of blocks from T/S. A block this scratch has already freed, or a link
// to a position the image does not have, ends the freeing with status 66; nothing
// outside the image is touched.
void freeChain(int H, std::uint8_t T, std::uint8_t S, FreedBlocks& freed) {
    const auto h = static_cast<std::uint8_t>(H);
    const TEmuDrive& drive = DriveOf(H);
    while (T != 0) {
        const std::size_t block = static_cast<std::size_t>(T) * 256 + S;
        if (Translate2AbsPos(H, T, S) < 0 || freed.test(block)) {
            DriveMsg(H, stIllegalTrackSector, T, S);
            return;
        }
        freed.set(block);
        ResetSector(h, T, S);
        ReadSector(h, T, S);
        T = drive.dDatablock[0];
        S = drive.dDatablock[1];
    }
}

void scratchImageFile(int H) {
    const TDriveHandle& handle = lib.DriveHandles[H];
    TDirEntryDxx entry{};
    GetDirEntry(H, entry);
    if (!handle.hForceDel && (handle.hFiletype & ftLocked) != 0) return refuse(H, stFileLocked, 0);
    const std::uint8_t kind = handle.hFiletype & ftKindBits;
    if (kind != 0) {
        FreedBlocks freed;
        freeChain(H, handle.hTrack, handle.hSector, freed);
        if (kind == ftKindREL) {
            GetDirEntry(H, entry);  // the buffer has held the file's blocks since
            freeChain(H, entry.TSideSec, entry.SSideSec, freed);
        }
    }
    entry.Filetype = 0;
    PutDirEntry(H, entry);
}

}  // namespace

void ScratchDxx(int H) {
    const KindInfo& kind = KindOf(H);
    if (kind.kind == EmuPC) return scratchDosFile(H);
    if (kind.isImage) scratchImageFile(H);
}

}  // namespace vesparo
