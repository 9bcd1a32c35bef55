#include "diskimage/sectors.hpp"

#include <algorithm>
#include <cerrno>
#include <string>

#include "common/console.hpp"
#include "diskimage/drive_file.hpp"
#include "diskimage/kinds.hpp"
#include "diskimage/model.hpp"
#include "diskimage/status.hpp"
#include "host/files.hpp"

namespace vesparo {
namespace {

constexpr std::size_t sectorSize = 256;

std::string positionText(const char* tag, int T, int S, std::int32_t pos) {
    return std::string(tag) + " " + std::to_string(T) + " " + std::to_string(S) + " " + std::to_string(pos);
}

// A failed transfer always leaves an error pending on the drive, also when DriveMsg
// did not record the status because it repeats the previous one.
void markPending(std::uint8_t H) {
    TEmuDrive& drive = DriveOf(H);
    if (drive.DiskStatus == dsNothingPending) drive.DiskStatus = dsErrorOrEnd;
}

// The image could not be read: the drive sees an empty buffer and no disk.
void readFailed(std::uint8_t H, std::uint8_t T, std::uint8_t S, std::int32_t pos, const host::Status& status) {
    TEmuDrive& drive = DriveOf(H);
    drive.dDatablock.fill(0);
    drive.LastTrack = 0;
    console::writeln(positionText("*RS", T, S, pos) + ": " + status.text);
    DriveMsg(H, stDriveNotReady, T, S);
    markPending(H);
}

// The sector was not written: the buffer no longer matches any sector of the image.
void writeFailed(std::uint8_t H, std::uint8_t T, std::uint8_t S, std::int32_t pos, std::uint16_t code,
                 const host::Status& status) {
    DriveOf(H).LastTrack = 0;
    NoteWrite(H, T, S, false);
    console::writeln(positionText("*WS", T, S, pos) + ": " + status.text);
    DriveMsg(H, code, T, S);
    markPending(H);
}

}  // namespace

std::int32_t Translate2AbsPos(int H, std::int32_t Track, std::int32_t Sector) {
    const KindInfo& info = KindOf(H);
    if (!info.isImage) return -1;
    if (Track <= 0 || Track > MaxTracks(H)) return -1;
    // A kind with one zone (1581, D16) places every track by the same rule, also the
    // tracks of a 1581 partition that reach past the standard 80.
    const Zone* zone = zoneOf(info, Track);
    if (zone == nullptr || Sector < 0 || Sector >= zone->sectors) return -1;
    std::int64_t sectorsBefore = 0;
    if (info.zones.size() == 1) {
        sectorsBefore = static_cast<std::int64_t>(Track - 1) * zone->sectors;
    } else {
        for (const Zone& z : info.zones) {
            if (&z == zone) break;
            sectorsBefore += static_cast<std::int64_t>(z.lastTrack - z.firstTrack + 1) * z.sectors;
        }
        sectorsBefore += static_cast<std::int64_t>(Track - zone->firstTrack) * zone->sectors;
    }
    return static_cast<std::int32_t>((sectorsBefore + Sector) * static_cast<std::int64_t>(sectorSize));
}

SectorRead ReadSector(std::uint8_t H, std::uint8_t T, std::uint8_t S) {
    TEmuDrive& drive = DriveOf(H);
    if (drive.LastTrack != 0 && drive.LastTrack == T && drive.LastSector == S) return SectorRead::Done;

    const std::int32_t pos = Translate2AbsPos(H, T, S);
    if (pos == -1) {
        drive.dDatablock.fill(0);
        drive.LastTrack = 0;
        lib.Error = 99;
        lib.sError = "< 1 >";
        return SectorRead::Impossible;
    }

    host::Status status;
    std::uint64_t size = 0;
    host::File* image = OpenedImage(H, status, size);
    if (image == nullptr) {
        readFailed(H, T, S, pos, status);
        return SectorRead::Failed;
    }
    const std::size_t got = image->readAt(static_cast<std::uint64_t>(pos), drive.dDatablock.data(), sectorSize);
    if (!image->status().ok()) {
        status = image->status();
        DropImage(H);
        readFailed(H, T, S, pos, status);
        return SectorRead::Failed;
    }
    if (got < sectorSize) {
        // The image ends inside the sector: what lies beyond its end reads as zeros, so a
        // link there ends a chain instead of following what the buffer held before.
        std::fill(drive.dDatablock.begin() + static_cast<std::ptrdiff_t>(got), drive.dDatablock.end(), 0);
        console::writeln(positionText("*RS", T, S, pos));
        drive.LastTrack = 0;
        DriveMsg(H, stReadError, T, S);
        markPending(H);
        return SectorRead::Failed;
    }
    // The file holds what was there before a write that failed: that is no good
    // sector either, and it is never cached.
    if (WriteFailedAt(H, T, S)) {
        drive.LastTrack = 0;
        return SectorRead::Failed;
    }
    drive.LastTrack = T;
    drive.LastSector = S;
    return SectorRead::Done;
}

bool WriteSector(std::uint8_t H, std::uint8_t T, std::uint8_t S) {
    TEmuDrive& drive = DriveOf(H);
    const std::int32_t pos = Translate2AbsPos(H, T, S);
    if (pos == -1) {
        // The buffer holds what was meant for no sector: the cache must not name it.
        drive.LastTrack = 0;
        return false;
    }

    host::Status status;
    std::uint64_t size = 0;
    host::File* image = OpenedImage(H, status, size);
    if (image != nullptr && !image->writable()) {
        // Open for reading only: perhaps the image may be written by now.
        DropImage(H);
        image = OpenedImage(H, status, size);
        if (image != nullptr && !image->writable()) {
            status = host::Status::fromErrno(EACCES);
            image = nullptr;
        }
    }
    if (image == nullptr) {
        const int dos = status.dosError;
        const bool protectedImage = dos == host::dosAccessDenied || dos == host::dosWriteProtected;
        writeFailed(H, T, S, pos, protectedImage ? stWriteProtectOn : stDriveNotReady, status);
        return false;
    }
    // A write past the end of an image grows it to the next size the kind accepts.
    const std::uint64_t end = static_cast<std::uint64_t>(pos) + sectorSize;
    const std::uint64_t grown = size < end ? grownImageSize(KindOf(H), size, end) : size;
    const host::Status growth = grown > end ? image->truncate(grown) : host::Status{};
    const std::size_t put =
        growth.ok() ? image->writeAt(static_cast<std::uint64_t>(pos), drive.dDatablock.data(), sectorSize) : 0;
    if (put < sectorSize || !image->status().ok()) {
        status = growth.ok() ? image->status() : growth;
        if (status.ok()) status = {host::dosDiskWriteError, "short write"};
        // A write that grew the image and then stopped (a full disk) leaves it as long
        // as it was: no part of a sector that was never written.
        if (size < end) image->truncate(size);
        DropImage(H);
        writeFailed(H, T, S, pos, stWriteError, status);
        return false;
    }
    NoteWrite(H, T, S, true);
    drive.LastTrack = T;
    drive.LastSector = S;
    return true;
}

}  // namespace vesparo
