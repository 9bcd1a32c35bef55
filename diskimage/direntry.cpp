#include "diskimage/direntry.hpp"

#include <cstring>

#include "diskimage/kinds.hpp"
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
}

bool DirLinkEndsChain(int H, std::uint8_t NT, std::uint8_t NS) {
    if (NT == 0 || Translate2AbsPos(H, NT, NS) < 0) return true;
    // Follow the chain from its start to the current sector; meeting the link's target
    // on the way means the link leads back. The walk keeps no record of its own, so
    // the chain itself is the record of what has been passed.
    const TDriveHandle& handle = lib.DriveHandles[H];
    const TEmuDrive& drive = DriveOf(H);
    std::uint8_t t = drive.dTrack;
    std::uint8_t s = drive.dSector;
    const std::uint32_t sectorsOfImage = fullImageSectors(KindOf(H));
    for (std::uint32_t passed = 0; passed < sectorsOfImage; ++passed) {
        if (t == NT && s == NS) return true;
        if (t == handle.hdTrack && s == handle.hdSector) return false;
        if (t == 0 || Translate2AbsPos(H, t, s) < 0) break;
        ReadSector(static_cast<std::uint8_t>(H), t, s);
        t = drive.dDatablock[0];
        s = drive.dDatablock[1];
    }
    return true;  // the current sector is not on the chain from its start: trust nothing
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
