#include "diskimage/direntry.hpp"

#include <cstring>

#include "diskimage/blockwalk.hpp"
#include "diskimage/model.hpp"
#include "diskimage/sectors.hpp"

namespace vesparo {

std::uint8_t SlotOfs(std::uint8_t Slot) { return static_cast<std::uint8_t>(32 * Slot + 2); }

void GetDirEntry(int H, TDirEntryDxx& DirEntryDxx) {
    const TDriveHandle& handle = lib.DriveHandles[H];
    ReadSector(static_cast<std::uint8_t>(H), handle.hdTrack, handle.hdSector);
    std::memcpy(&DirEntryDxx, &DriveOf(H).dDatablock[SlotOfs(handle.hSlot)], sizeof DirEntryDxx);
}

void PutDirEntry(int H, const TDirEntryDxx& DirEntryDxx) {
    const TDriveHandle& handle = lib.DriveHandles[H];
    ReadSector(static_cast<std::uint8_t>(H), handle.hdTrack, handle.hdSector);
    std::memcpy(&DriveOf(H).dDatablock[SlotOfs(handle.hSlot)], &DirEntryDxx, sizeof DirEntryDxx);
    WriteSector(static_cast<std::uint8_t>(H), handle.hdTrack, handle.hdSector);
}

void FindFirstDxx(int H) {
    TDriveHandle& handle = lib.DriveHandles[H];
    const TEmuDrive& drive = DriveOf(H);
    handle.hdTrack = drive.dTrack;
    handle.hdSector = drive.dSector;
    handle.hSlot = coBeforeFirstSlot;
    BlockSet& visited = lib.DirVisited[H];
    visited.reset();
    markHeaderAndMap(H, visited);
    visited.set(blockIndex(drive.dTrack, drive.dSector));
}

bool DirLinkEndsChain(int H, std::uint8_t NT, std::uint8_t NS) {
    if (!blockInImage(H, NT, NS)) return true;
    BlockSet& visited = lib.DirVisited[H];
    if (visited.test(blockIndex(NT, NS))) return true;
    visited.set(blockIndex(NT, NS));
    return false;
}

DirChainCheck CheckDirChain(int H) {
    const TEmuDrive& drive = DriveOf(H);
    BlockSet system;
    markHeaderAndMap(H, system);
    BlockSet visited;
    DirChainCheck check{};
    std::uint8_t T = drive.dTrack;
    std::uint8_t S = drive.dSector;
    check.fromTrack = T;
    check.fromSector = S;
    while (T != 0) {
        check.linkTrack = T;
        check.linkSector = S;
        if (!blockInImage(H, T, S)) {
            check.fault = DirChainFault::leavesDisk;
        } else if (system.test(blockIndex(T, S))) {
            check.fault = DirChainFault::systemBlock;
        } else if (visited.test(blockIndex(T, S))) {
            check.fault = DirChainFault::loops;
        } else {
            visited.set(blockIndex(T, S));
            ReadSector(static_cast<std::uint8_t>(H), T, S);
            if (!bufferHolds(H, T, S)) {
                check.fault = DirChainFault::unreadable;
                check.fromTrack = T;
                check.fromSector = S;
            }
        }
        if (check.fault != DirChainFault::none) return check;
        ++check.sectors;
        check.fromTrack = T;
        check.fromSector = S;
        T = drive.dDatablock[0];
        S = drive.dDatablock[1];
    }
    check.linkTrack = 0;
    check.linkSector = 0;
    return check;
}

void FindNextDxx(int H) {
    TDriveHandle& handle = lib.DriveHandles[H];
    TEmuDrive& drive = DriveOf(H);
    drive.DiskStatus = dsErrorOrEnd;

    TDirEntryDxx entry{};
    GetDirEntry(H, entry);
    std::uint8_t nextTrack = drive.dDatablock[0];
    std::uint8_t nextSector = drive.dDatablock[1];
    do {
        if (handle.hSlot < 7 || handle.hSlot == coBeforeFirstSlot) {
            ++handle.hSlot;  // 255 wraps to slot 0
        } else {
            if (DirLinkEndsChain(H, nextTrack, nextSector)) return;
            handle.hdTrack = nextTrack;
            handle.hdSector = nextSector;
            handle.hSlot = 0;
        }
        GetDirEntry(H, entry);
        nextTrack = drive.dDatablock[0];
        nextSector = drive.dDatablock[1];
    } while (entry.Filetype == 0);

    drive.DiskStatus = dsNothingPending;
    handle.hFilename = "";
    for (std::uint8_t c : entry.FName) {
        if (c == coShiftedSpace) break;
        handle.hFilename.push_back(static_cast<char>(c));
    }
    handle.hFiletype = entry.Filetype;
    handle.hTrack = entry.Track_1;
    handle.hSector = entry.Sector_1;
    handle.hsTrack = entry.TSideSec;
    handle.hsSector = entry.SSideSec;
    handle.hRecLen = entry.RecLength;
    handle.hBlockSize = static_cast<std::uint16_t>(entry.Lo_Size + 256 * entry.Hi_Size);
}

}  // namespace vesparo
