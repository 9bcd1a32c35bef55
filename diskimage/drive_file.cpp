#include "diskimage/drive_file.hpp"


#include "common/console.hpp"
#include "diskimage/kinds.hpp"
#include "diskimage/model.hpp"
#include "diskimage/status.hpp"

namespace vesparo {
namespace {

std::uint16_t sectorKey(std::uint8_t T, std::uint8_t S) { return static_cast<std::uint16_t>(T * 256 + S); }

// Opens an image for reading and writing where it may be written, else for reading
// only (its writes are refused then); with the lock when the drive holds it alone.
host::File openImage(std::string_view name, bool exclusive, host::Status& status) {
    host::File file = host::File::open(name, host::Access::ReadWrite);
    if (!file.isOpen()) {
        const int dos = file.status().dosError;
        if (dos == host::dosAccessDenied || dos == host::dosWriteProtected)
            file = host::File::open(name, host::Access::Read);
    }
    if (!file.isOpen()) {
        status = file.status();
        return file;
    }
    if (exclusive) {
        status = file.lockExclusive();
        if (!status.ok()) return {};
    }
    status = {};
    return file;
}

// A different image: what was remembered of the old one does not apply to it.
void attach(DriveImage& image, host::File file, std::string_view name) {
    if (image.name != name) image.failedWrites.clear();
    image.unsynced.clear();
    image.id = file.id();
    image.file = std::move(file);
    image.name = name;
}

}  // namespace

host::File* OpenedImage(int H, host::Status& status, std::uint64_t& size) {
    DriveImage& image = ImageOf(H);
    const TEmuDrive& drive = DriveOf(H);
    // Opened before under this name: what is there now must be the image mounted.
    const bool reopening = image.name == drive.PCfile.view();
    if (image.file.isOpen()) {
        host::FileId now;
        if (image.name == drive.PCfile.view() && host::fileIdOf(image.file.path(), now, &size) && now == image.id)
            return &image.file;
        DropImage(H);
    }
    host::File file = openImage(drive.PCfile.view(), image.exclusive, status);
    if (!file.isOpen()) return nullptr;
    host::FileId opened;
    if (!host::fileIdOf(file.path(), opened, &size)) size = 0;
    // Another file put in the image's place is served only as the same kind of image:
    // the drive mounted the tracks and error bytes of the size the old one had.
    const KindInfo& kind = KindOf(H);
    if (reopening && opened != image.id && kind.isImage && variantOfSize(kind, size) != &VariantOf(H)) {
        status = {host::dosGeneralFailure, "replaced by a file that is no image of the mounted size"};
        return nullptr;
    }
    attach(image, std::move(file), drive.PCfile.view());
    return &image.file;
}

void DropImage(int H) {
    DriveImage& image = ImageOf(H);
    image.file.close();
    image.file = host::File{};
    image.unsynced.clear();
}

void NoteWrite(int H, std::uint8_t T, std::uint8_t S, bool reached) {
    DriveImage& image = ImageOf(H);
    const std::uint16_t key = sectorKey(T, S);
    if (reached) {
        image.failedWrites.erase(key);
        image.unsynced.insert(key);
    } else {
        image.failedWrites.insert(key);
    }
}

bool WriteFailedAt(int H, std::uint8_t T, std::uint8_t S) {
    return ImageOf(H).failedWrites.contains(sectorKey(T, S));
}

host::Status LockImage(int H) {
    DriveImage& image = ImageOf(H);
    image.exclusive = true;
    if (image.file.isOpen() && image.name == DriveOf(H).PCfile.view()) {
        host::Status status = image.file.lockExclusive();
        if (!status.ok()) DropImage(H);
        return status;
    }
    host::Status status;
    std::uint64_t size = 0;
    OpenedImage(H, status, size);
    return status;
}

host::Status SwitchImage(int H, std::string_view name) {
    TEmuDrive& drive = DriveOf(H);
    DriveImage& image = ImageOf(H);
    if (name.size() > drive.PCfile.capacity()) return {host::dosPathNotFound, "name too long"};
    host::Status status;
    host::File file = openImage(name, false, status);
    if (!file.isOpen()) return status;
    // The file the drive holds already (under this or another name) keeps its lock;
    // a second lock of our own would refuse it.
    if (!image.file.isOpen() || file.id() != image.id) {
        if (image.exclusive) {
            status = file.lockExclusive();
            if (!status.ok()) return status;
        }
        attach(image, std::move(file), name);
    } else if (image.name != name) {
        image.failedWrites.clear();
        image.name = name;
    }
    drive.PCfile = name;
    drive.LastTrack = 0;
    return {};
}

bool FlushImage(int H) {
    DriveImage& image = ImageOf(H);
    if (image.unsynced.empty()) return true;
    const host::Status status = image.file.sync();
    if (status.ok()) {
        image.unsynced.clear();
        return true;
    }
    const std::uint16_t first = *image.unsynced.begin();
    image.failedWrites.insert(image.unsynced.begin(), image.unsynced.end());
    console::writeln("*WS sync: " + status.text);
    DriveOf(H).LastTrack = 0;
    DriveMsg(H, stWriteError, static_cast<std::uint16_t>(first / 256), static_cast<std::uint16_t>(first % 256));
    TEmuDrive& drive = DriveOf(H);
    if (drive.DiskStatus == dsNothingPending) drive.DiskStatus = dsErrorOrEnd;
    DropImage(H);
    return false;
}

}  // namespace vesparo
