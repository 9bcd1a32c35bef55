#pragma once
// The image file a drive serves stays open from one sector transfer to the next: one
// open per mount, and the descriptor (with its lock) is kept for as long as the image
// is served, failed transfers included. Before each transfer a stat of the file's real
// path tells whether the file there is still the one that is open; a file put in its
// place is opened again at that real path, never through a link that stands there now,
// and only as the same kind of image. A write is refused while the file's size is not
// the size it had when it was mounted. The drive also remembers the sectors it wrote
// since the last flush and the sectors whose write never reached the file. Failures
// come back as host::Status (DOS error numbers; 32 when another program holds the
// image).
#include <cstdint>
#include <string>
#include <string_view>

#include "host/files.hpp"

namespace vesparo {

// The drive record's form of a path: the path itself where it fits the record's 80
// characters, else "..." and the path's end.
std::string RecordName(std::string_view path);

// An image file opened for serving: for reading and writing where it may be written,
// else for reading only; beneath the folder `beneath` (a real path, see
// host::File::openBeneath) when one is given, else by the name as the file layer
// finds names.
host::File OpenImageFile(std::string_view path, std::string_view beneath = {});

// From now on handle H's drive holds its image file alone: the file is opened now
// when it is not open yet, with an exclusive lock that every later open takes again.
// Error 32 when another program holds it; the drive goes on without the file then.
host::Status LockImage(int H);

// Handle H's drive serves `file`, opened already (by the caller's rules, beneath the
// root for instance), under `path` in full; the drive record (PCfile) takes the short
// form. The new file is locked, when the drive holds its image alone, before the old
// one is let go, so that a refused switch leaves the drive serving what it served.
// The file the drive holds already (under this or another name) keeps its
// descriptor. The cache and the record of failed writes start afresh for another
// image. `byDescriptor`: the file is never opened again by name (a file put at that
// name later is not this image).
host::Status ServeImageFile(int H, host::File file, std::string_view path, bool byDescriptor = false);

// Everything written to the drive's image since the last flush is on the disk. A
// failed flush counts as a failed write of every sector written since the last one.
bool FlushImage(int H);

// For the sector transfers: the drive's open image file, opened first when it is
// not open or no longer the file at its place (writable: opened for writing where it
// was open for reading only); null, with the failure in `status`, when it cannot be
// had. `size` is the file's size now.
host::File* OpenedImage(int H, host::Status& status, std::uint64_t& size, bool writable = false);
// The drive's image file is closed and forgotten, its lock with it (the drive serves
// nothing until a file is attached or its name opened again).
void DropImage(int H);
// The size of the file when it was attached: a write to a file of any other size now
// is refused.
std::uint64_t MountedSize(int H);
// A write of the sector reached the file (or did not).
void NoteWrite(int H, std::uint8_t T, std::uint8_t S, bool reached);
// True while the last write of the sector did not reach the file.
bool WriteFailedAt(int H, std::uint8_t T, std::uint8_t S);

}  // namespace vesparo
