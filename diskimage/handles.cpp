#include "diskimage/handles.hpp"

#include <cstring>
#include <type_traits>

#include "diskimage/kinds.hpp"
#include "diskimage/model.hpp"
#include "diskimage/status.hpp"

namespace vesparo {

int AssignHandle(int H, std::string_view FName) {
    const PString<16> name = FName;
    for (int i = 1; i <= coMaxDriveHandles; ++i) {
        const TDriveHandle& other = lib.DriveHandles[i];
        if (other.hFilename == name.view() && other.HAccess == fWRITE) {
            DriveMsg(H, stWriteFileOpen, 0, 0);
            return -1;
        }
    }
    int free = -1;
    // The caller's own handle may carry an empty name (a file found under one) and still
    // be in use: it is never handed out again.
    for (int i = 1; i <= coMaxDriveHandles && free < 0; ++i)
        if (i != H && lib.DriveHandles[i].hFilename.empty()) free = i;
    if (free < 0) {
        DriveMsg(H, stNoHandle, 0, 0);
        return -1;
    }
    TDriveHandle& handle = lib.DriveHandles[free];
    handle = lib.DriveHandles[H];
    handle.hFilename = name.view();
    handle.HAccess = fREAD;
    // A template without a device (the all-zero handle 0) has no directory start.
    const bool hasDevice = lib.Device[handle.hbDevNo] != nullptr;
    handle.hdSector = hasDevice ? DIRsector(handle.hbDevNo) : 0;
    handle.hdTrack = hasDevice ? DIRtrack(handle.hbDevNo) : 0;
    handle.hBlkPnt = 0;
    handle.hForceDel = false;
    return free;
}

void CloseHandleNumber(int H) {
    TDriveHandle& handle = lib.DriveHandles[H];
    if (lib.Device[handle.hbDevNo] != nullptr) DriveOf(H).DiskStatus = dsNothingPending;
    static_assert(std::is_trivially_copyable_v<TDriveHandle>);
    std::memset(static_cast<void*>(&handle), 0, sizeof handle);  // every byte, so the handle is free
}

}  // namespace vesparo
