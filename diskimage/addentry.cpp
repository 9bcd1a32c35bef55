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

// The directory chain ends at the handle's sector (OldT/OldS): a new directory sector
// is taken on the directory track, linked in, written empty and made current.
// False when there is no free sector or no temporary handle for the search.
bool appendDirSector(int H, std::uint8_t OldT, std::uint8_t OldS) {
    TDriveHandle& handle = lib.DriveHandles[H];
    TEmuDrive& target = DriveOf(H);
    const auto h = static_cast<std::uint8_t>(H);
    int K = AssignHandle(H, "xxx");
    if (K < 0) return false;
    lib.DriveHandles[K] = handle;
    if (!FindFreeDirSector(K)) {
        CloseHandle(K);  // before the status: giving the handle back clears the drive's
        target.DiskStatus = dsNoDirSector;
        return false;
    }
    ReadSector(h, OldT, OldS);  // the map update has used the buffer
    handle.hdTrack = lib.DriveHandles[K].hTrack;
    handle.hdSector = lib.DriveHandles[K].hSector;
    target.dDatablock[0] = handle.hdTrack;
    target.dDatablock[1] = handle.hdSector;
    WriteSector(h, OldT, OldS);
    CloseHandle(K);
    target.dDatablock.fill(0);
    target.dDatablock[1] = 0xFF;
    WriteSector(h, handle.hdTrack, handle.hdSector);
    return true;
}

}  // namespace

bool AddDirEntry(int H) {
    if (!KindOf(H).isImage) return false;  // a PC directory has no slots to fill
    TDriveHandle& handle = lib.DriveHandles[H];
    TEmuDrive& entryDrive = DriveOf(H);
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
    handle.hdTrack = target.dTrack;
    handle.hdSector = target.dSector;
    handle.hSlot = 0;
    for (;;) {
        TDirEntryDxx entry{};
        GetDirEntry(H, entry);
        if (entry.Filetype == 0) {
            PutDirEntry(H, newEntry(handle, target));
            break;
        }
        if (handle.hSlot != coLastSlot) {
            ++handle.hSlot;
            continue;
        }
        const std::uint8_t OldT = handle.hdTrack;
        const std::uint8_t OldS = handle.hdSector;
        ReadSector(static_cast<std::uint8_t>(H), OldT, OldS);
        const std::uint8_t nextTrack = target.dDatablock[0];
        const std::uint8_t nextSector = target.dDatablock[1];
        // A link back into the chain or off the disk ends it, as it ends the walk.
        const bool chainEnds = DirLinkEndsChain(H, nextTrack, nextSector);
        handle.hdTrack = nextTrack;
        handle.hdSector = nextSector;
        handle.hSlot = 0;
        if (chainEnds && !appendDirSector(H, OldT, OldS)) return false;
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
