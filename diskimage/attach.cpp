#include "diskimage/attach.hpp"

#include <string>

#include "diskimage/kinds.hpp"

namespace vesparo {

bool AttachImage(int H, int devNo, TEmuDevice& device, TEmutype kind, std::string_view image) {
    if (image.size() > decltype(TEmuDrive::PCfile)::capacity()) return false;
    device = TEmuDevice{};
    device.FStype = kind;
    device.BufFree.fill(true);
    device.dErrorMsg = coAttachedStatus;
    lib.Device[devNo] = &device;

    const KindInfo& info = kindInfo(kind);
    TEmuDrive& drive = device.Drv[0];
    drive.PCfile = image;
    drive.LastTrack = 0;
    drive.InUse = true;
    drive.sDirPath = std::string(1, chCsep);
    drive.DosDrive = 255;
    drive.dTrack = info.dirTrack;
    drive.dSector = info.dirSector;

    TDriveHandle& handle = lib.DriveHandles[H];
    if (handle.hFilename.empty()) handle.hFilename = image.empty() ? std::string_view("attached") : image;
    handle.hbDevNo = static_cast<std::uint8_t>(devNo);
    handle.hbDrvNo = 0;
    handle.hDrvNum = 1;
    handle.hdTrack = info.dirTrack;
    handle.hdSector = info.dirSector;
    return true;
}

}  // namespace vesparo
