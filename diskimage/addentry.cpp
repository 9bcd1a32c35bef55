#include "diskimage/addentry.hpp"

#include <cstring>

#include "diskimage/bam.hpp"
#include "diskimage/direntry.hpp"
#include "diskimage/handles.hpp"
#include "diskimage/kinds.hpp"
#include "diskimage/lookup.hpp"
#include "diskimage/model.hpp"
#include "diskimage/patterns.hpp"
#include "diskimage/scratch.hpp"
#include "diskimage/sectors.hpp"
#include "diskimage/status.hpp"

namespace vesparo {
namespace {

constexpr std::uint8_t coLastSlot = 7;

TDirEntryDxx newEntry(const TDriveHandle& handle, const TEmuDrive& target) {
    TDirEntryDxx entry{};
    entry.Filetype = handle.hFiletype;
    std::memset(entry.FName, coShiftedSpace, sizeof entry.FName);
    const std::string_view name = handle.hFilename.view().substr(0, sizeof entry.FName);
    std::memcpy(entry.FName, name.data(), name.size());
    if (handle.hFiletype == ftDIR) {
        entry.TSideSec = target.dTrack;
        entry.SSideSec = target.dSector;
    }
    return entry;
}

// Writes the drive's buffer into sector T/S; false when the write did not reach the
// image (the sector layer has reported it and left an error pending on the drive).
bool writeChecked(int H, std::uint8_t T, std::uint8_t S) {
    WriteSector(static_cast<std::uint8_t>(H), T, S);
    return bufferHolds(H, T, S);
}

// The directory chain ends at the handle's sector (OldT/OldS): a new directory sector
// is taken on the directory track, written empty, linked in and made current. The
// new sector is written before the link, so that a failure never links a sector
// holding stale entries. False when there is no free sector, no temporary handle
// for the search, or a sector could not be read or written.
bool appendDirSector(int H, std::uint8_t OldT, std::uint8_t OldS) {
    TDriveHandle& handle = lib.DriveHandles[H];
    TEmuDrive& target = DriveOf(H);
    const auto h = static_cast<std::uint8_t>(H);
    int K = AssignHandle(H, "xxx");
    if (K < 0) return false;
    lib.DriveHandles[K] = handle;
    const SearchOutcome found = searchFreeDirSector(K);
    const std::uint8_t newT = lib.DriveHandles[K].hTrack;
    const std::uint8_t newS = lib.DriveHandles[K].hSector;
    const std::int16_t status = target.DiskStatus;
    CloseHandle(K);  // before the status: giving the handle back clears the drive's
    if (found != SearchOutcome::allocated) {
        target.DiskStatus = found == SearchOutcome::none ? dsNoDirSector : status;
        return false;
    }
    target.dDatablock.fill(0);
    target.dDatablock[1] = 0xFF;
    if (!writeChecked(H, newT, newS)) return false;
    ReadSector(h, OldT, OldS);
    if (!bufferHolds(H, OldT, OldS)) return false;
    target.dDatablock[0] = newT;
    target.dDatablock[1] = newS;
    if (!writeChecked(H, OldT, OldS)) return false;
    handle.hdTrack = newT;
    handle.hdSector = newS;
    lib.DirVisited[H].set(blockIndex(newT, newS));  // the walk goes on in the new sector
    return true;
}

// A name the directory could not give back: $A0 pads names, so a name holding one
// would list like its part before it and no lookup could find it.
bool nameFitsEntry(const TDriveHandle& handle) {
    return handle.hFilename.view().find(static_cast<char>(coShiftedSpace)) == std::string_view::npos;
}

}  // namespace

bool AddDirEntry(int H) {
    if (!KindOf(H).isImage) return false;  // a PC directory has no slots to fill
    TDriveHandle& handle = lib.DriveHandles[H];
    TEmuDrive& entryDrive = DriveOf(H);
    if (!nameFitsEntry(handle)) {
        DriveMsg(H, stSyntaxError, 0, 0);
        entryDrive.DiskStatus = dsErrorOrEnd;
        return false;
    }
    const std::uint8_t B = handle.hFiletype;
    handle.hFiletype = ftAny;

    switch (lookUpFile(H)) {
    case LookupOutcome::noHandle:
        handle.hFiletype = B;
        return false;
    case LookupOutcome::found:
        if (!handle.hReplace || B != handle.hFiletype) {
            entryDrive.DiskStatus = dsFileExists;
            DriveMsg(H, stFileExists, 0, 0);
            handle.hFiletype = B;
            return false;
        }
        ScratchDxx(H);
        if (DriveOf(H).DiskStatus == dsScratchRefused) return false;
        break;
    case LookupOutcome::notFound:
        break;
    }

    handle.hbDrvNo = (handle.hDrvNum & 1) != 0 ? 0 : 1;
    TEmuDrive& target = DriveOf(H);
    handle.hFiletype = B;
    target.DiskStatus = dsNothingPending;
    FindFirstDxx(H);
    handle.hSlot = 0;
    for (;;) {
        TDirEntryDxx entry{};
        GetDirEntry(H, entry);
        // A directory sector that could not be read is never written over.
        if (!bufferHolds(H, handle.hdTrack, handle.hdSector)) return false;
        if (entry.Filetype == 0) {
            PutDirEntry(H, newEntry(handle, target));
            if (!bufferHolds(H, handle.hdTrack, handle.hdSector)) return false;
            break;
        }
        if (handle.hSlot != coLastSlot) {
            ++handle.hSlot;
            continue;
        }
        const std::uint8_t OldT = handle.hdTrack;
        const std::uint8_t OldS = handle.hdSector;
        const std::uint8_t nextTrack = target.dDatablock[0];
        const std::uint8_t nextSector = target.dDatablock[1];
        handle.hSlot = 0;
        // A link back into the chain or off the disk ends it, as it ends the walk.
        if (!DirLinkEndsChain(H, nextTrack, nextSector)) {
            handle.hdTrack = nextTrack;
            handle.hdSector = nextSector;
        } else if (!appendDirSector(H, OldT, OldS)) {
            return false;
        }
    }
    if (target.DiskStatus != dsNothingPending) return false;
    handle.hBlockSize = 0;
    handle.hTrack = 0;
    handle.hSector = 0;
    handle.hOffset = 0;
    handle.hPosition = 0;
    handle.HAccess = fWRITE;
    return true;
}

}  // namespace vesparo
