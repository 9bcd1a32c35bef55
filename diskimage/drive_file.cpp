#include "diskimage/drive_file.hpp"

#include <cerrno>

#include "common/console.hpp"
#include "diskimage/kinds.hpp"
#include "diskimage/model.hpp"
#include "diskimage/status.hpp"

namespace vesparo {
namespace {

constexpr std::string_view cutMark = "...";

std::uint16_t sectorKey(std::uint8_t T, std::uint8_t S) { return static_cast<std::uint16_t>(T * 256 + S); }

// Opened for reading and writing where the image may be written, else for reading
// only (its writes are refused then).
template <class Open>
host::File openEitherWay(Open open) {
    host::File file = open(host::Access::ReadWrite);
    if (!file.isOpen()) {
        const int dos = file.status().dosError;
        if (dos == host::dosAccessDenied || dos == host::dosWriteProtected) file = open(host::Access::Read);
    }
    return file;
}

// `fresh` becomes the drive's file. A new descriptor of the file held already keeps
// the first one open as the lock's holder (a second lock of our own would be
// refused); another file is locked before the old one is let go.
bool take(DriveImage& image, host::File fresh, host::Status& status) {
    if (image.file.isOpen() && fresh.id() == image.id) {
        if (image.exclusive && !image.lockHolder.isOpen()) image.lockHolder = std::move(image.file);
        image.file = std::move(fresh);
        return true;
    }
    if (image.exclusive) {
        status = fresh.lockExclusive();
        if (!status.ok()) return false;
    }
    image.lockHolder = host::File{};
    image.unsynced.clear();
    image.id = fresh.id();
    image.size = fresh.size();
    image.resolved = fresh.resolvedPath();
    image.file = std::move(fresh);
    status = {};
    return true;
}

// The file at the image's real path is another one now (or none): that file is
// served only as the same kind of image, the drive having mounted the tracks and
// error bytes of the size the old one had. Until then the old descriptor stays.
host::File* openReplaced(int H, host::Status& status, std::uint64_t& size) {
    DriveImage& image = ImageOf(H);
    host::File fresh = openEitherWay([&](host::Access a) { return host::File::reopen(image.resolved, a); });
    if (!fresh.isOpen()) {
        status = fresh.status();
        return nullptr;
    }
    size = fresh.size();
    const KindInfo& kind = KindOf(H);
    if (kind.isImage && variantOfSize(kind, size) != &VariantOf(H)) {
        status = {host::dosGeneralFailure, "replaced by a file that is no image of the mounted size"};
        return nullptr;
    }
    return take(image, std::move(fresh), status) ? &image.file : nullptr;
}

// The file open for reading only is opened for writing at its real path, where it
// may be written by now.
host::File* openForWriting(int H, host::Status& status) {
    DriveImage& image = ImageOf(H);
    host::File again = host::File::reopen(image.resolved, host::Access::ReadWrite);
    if (!again.isOpen()) {
        status = again.status();
        return nullptr;
    }
    if (again.id() != image.id) {
        status = {host::dosGeneralFailure, "replaced by another file"};
        return nullptr;
    }
    return take(image, std::move(again), status) ? &image.file : nullptr;
}

}  // namespace

host::File OpenImageFile(std::string_view path, std::string_view beneath) {
    return openEitherWay([&](host::Access a) {
        return beneath.empty() ? host::File::open(path, a) : host::File::openBeneath(beneath, path, a);
    });
}

std::string RecordName(std::string_view path) {
    constexpr std::size_t capacity = decltype(TEmuDrive::PCfile)::capacity();
    if (path.size() <= capacity) return std::string(path);
    return std::string(cutMark) + std::string(path.substr(path.size() - (capacity - cutMark.size())));
}

host::File* OpenedImage(int H, host::Status& status, std::uint64_t& size, bool writable) {
    DriveImage& image = ImageOf(H);
    const TEmuDrive& drive = DriveOf(H);
    // The drive record names another image than the one attached: that one is served.
    if (image.record != drive.PCfile.view() || image.path.empty()) {
        if (image.path != drive.PCfile.view()) image.failedWrites.clear();
        image.path = image.record = drive.PCfile.view();
        image.resolved.clear();
        image.byDescriptor = false;
        if (image.file.isOpen()) DropImage(H);
    }
    if (image.file.isOpen()) {
        host::FileId now;
        if (image.byDescriptor)
            size = image.file.size();
        else if (!host::fileIdOf(image.resolved, now, &size) || now != image.id)
            return openReplaced(H, status, size);
        if (writable && !image.file.writable()) return openForWriting(H, status);
        return &image.file;
    }
    // Opened before: only the file at its real path, no link; else by its name.
    host::File file = openEitherWay([&](host::Access a) {
        return image.resolved.empty() ? host::File::open(image.path, a) : host::File::reopen(image.resolved, a);
    });
    if (!file.isOpen()) {
        status = file.status();
        return nullptr;
    }
    if (!take(image, std::move(file), status)) return nullptr;
    size = image.size;
    if (writable && !image.file.writable()) {
        status = host::Status::fromErrno(EACCES);
        return nullptr;
    }
    return &image.file;
}

void DropImage(int H) {
    DriveImage& image = ImageOf(H);
    image.file = host::File{};
    image.lockHolder = host::File{};
    image.unsynced.clear();
}

std::uint64_t MountedSize(int H) { return ImageOf(H).size; }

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
    if (image.file.isOpen() && image.record == DriveOf(H).PCfile.view()) {
        host::Status status = image.file.lockExclusive();
        if (!status.ok()) DropImage(H);
        return status;
    }
    host::Status status;
    std::uint64_t size = 0;
    OpenedImage(H, status, size);
    return status;
}

host::Status ServeImageFile(int H, host::File file, std::string_view path, bool byDescriptor) {
    TEmuDrive& drive = DriveOf(H);
    DriveImage& image = ImageOf(H);
    host::Status status;
    // The file held already keeps its descriptor, and with it its lock.
    if (!image.file.isOpen() || file.id() != image.id) {
        if (!take(image, std::move(file), status)) return status;
    }
    if (image.path != path) image.failedWrites.clear();
    image.path = path;
    image.record = RecordName(path);
    image.byDescriptor = byDescriptor;
    drive.PCfile = image.record;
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
    image.unsynced.clear();
    console::writeln("*WS sync: " + status.text);
    DriveOf(H).LastTrack = 0;
    DriveMsg(H, stWriteError, static_cast<std::uint16_t>(first / 256), static_cast<std::uint16_t>(first % 256));
    TEmuDrive& drive = DriveOf(H);
    if (drive.DiskStatus == dsNothingPending) drive.DiskStatus = dsErrorOrEnd;
    return false;
}

}  // namespace vesparo
