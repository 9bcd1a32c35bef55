#pragma once
// The image file a drive serves stays open from one sector transfer to the next: one
// open per mount. Before each transfer a stat of the name tells whether the file at
// that name is still the one that is open; a file replaced or removed under that
// name, a failed transfer and a switch to another image make the next transfer open
// it again. The drive also remembers the sectors it wrote since the last flush and
// the sectors whose write never reached the file. Failures come back as host::Status
// (DOS error numbers; 32 when another program holds the image).
#include <cstdint>
#include <string_view>

#include "host/files.hpp"

namespace vesparo {

// From now on handle H's drive holds its image file alone: the file is opened now
// when it is not open yet, with an exclusive lock that every later open takes again.
// Error 32 when another program holds it; the drive goes on without the file then.
host::Status LockImage(int H);

// Attaches the image file `name` to handle H's drive (its PCfile): the new file is
// opened, and locked when the drive holds its image alone, before the old one is let
// go, so that a refused switch leaves the drive serving what it served. The cache
// and the record of failed writes start afresh for another image.
host::Status SwitchImage(int H, std::string_view name);

// Everything written to the drive's image since the last flush is on the disk. A
// failed flush counts as a failed write of every sector written since the last one.
bool FlushImage(int H);

// For the sector transfers: the drive's open image file, opened first when it is
// not open or no longer the file at its name; null, with the failure in `status`,
// when it cannot be had. `size` is the file's size now.
host::File* OpenedImage(int H, host::Status& status, std::uint64_t& size);
// A transfer failed: the file is let go, so that the next transfer opens it again.
void DropImage(int H);
// A write of the sector reached the file (or did not).
void NoteWrite(int H, std::uint8_t T, std::uint8_t S, bool reached);
// True while the last write of the sector did not reach the file.
bool WriteFailedAt(int H, std::uint8_t T, std::uint8_t S);

}  // namespace vesparo
