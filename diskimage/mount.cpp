#include "diskimage/mount.hpp"

#include <filesystem>
#include <string>

#include "common/text.hpp"
#include "diskimage/drive_file.hpp"
#include "diskimage/kinds.hpp"
#include "diskimage/model.hpp"
#include "diskimage/sectors.hpp"
#include "diskimage/status.hpp"
#include "host/files.hpp"

namespace vesparo {
namespace {

constexpr std::size_t labelLength = 23;
constexpr std::size_t nameLength = 16;

// The variant of the image file, told by the size of the file the drive opens; a file
// of no accepted size (or none) is taken as a new image's layout (the callers refuse
// such files before they mount).
std::uint8_t variantOfFile(int H, const KindInfo& info) {
    host::Status status;
    std::uint64_t size = 0;
    if (OpenedImage(H, status, size) == nullptr) size = 0;
    const ImageVariant* variant = variantOfSize(info, size);
    return variant == nullptr ? 0 : static_cast<std::uint8_t>(variant - info.variants.data());
}

// The label of an image: 23 bytes of its header sector, taken unchanged.
void mountImage(int H, const KindInfo& info) {
    TEmuDrive& drive = DriveOf(H);
    const auto h = static_cast<std::uint8_t>(H);
    drive.dVariant = variantOfFile(H, info);
    drive.LastTrack = 0;
    drive.LastSector = 0;
    ReadSector(h, InfoTrack(H), 0);
    const auto* header = reinterpret_cast<const char*>(drive.dDatablock.data());
    drive.dNoAccess = info.versionLetter != 0 && drive.dDatablock[2] != static_cast<std::uint8_t>(info.versionLetter);
    drive.BAMlabel = std::string_view(header + info.labelOffset, labelLength);
    const std::uint8_t devNo = lib.DriveHandles[H].hbDevNo;
    drive.dSector = DIRsector(devNo);
    drive.dTrack = DIRtrack(devNo);
    drive.DiskStatus = dsNothingPending;
}

// The last component of the served directory's path, "" for the root.
std::string directoryName(const std::string& path) {
    std::error_code ignored;
    std::filesystem::path full = std::filesystem::absolute(path, ignored).lexically_normal();
    if (!full.has_filename()) full = full.parent_path();
    return full.filename().string();
}

// The served directory stands in for a DOS drive: its name for the volume label,
// DosDrive for the letter. The process's working directory is never changed.
void mountDirectory(int H) {
    TEmuDrive& drive = DriveOf(H);
    const std::string path = drive.sDirPath.str();
    std::uint8_t attributes = 0;
    const host::Status status = host::getAttributes(path, attributes);
    if (!status.ok() || (attributes & host::attrDirectory) == 0) {
        // A missing directory is "path not found" already; a file is no directory either.
        const int dosError = status.ok() ? host::dosPathNotFound : status.dosError;
        DriveMsg(H, stDosError, static_cast<std::uint16_t>(dosError), 0);
        return;
    }
    std::string name = ml(upper(directoryName(path)).substr(0, nameLength), nameLength, true);
    // A DOS label longer than eight characters comes with a dot after the eighth.
    if (name[8] == '.') name = name.substr(0, 8) + name.substr(9) + " ";
    drive.BAMlabel = name + "  PC " + static_cast<char>(drive.DosDrive + 64) + ":";
    drive.dSector = 0;
    drive.dTrack = 0;
    drive.DiskStatus = dsNothingPending;
    drive.dNoAccess = false;
}

}  // namespace

void InitDxx(int H) {
    const KindInfo& info = KindOf(H);
    if (info.isPcDirectory) return mountDirectory(H);
    if (info.isImage) return mountImage(H, info);
    // A kind without a header: nothing to read.
    TEmuDrive& drive = DriveOf(H);
    drive.BAMlabel = "";
    drive.dTrack = 0;
    drive.dSector = 0;
    drive.dNoAccess = false;
    drive.DiskStatus = dsNothingPending;
}

}  // namespace vesparo
