#pragma once
// Switching the served disk, by the drive (job 10) or by a request from another thread
// (control socket, web page), and the rule that keeps a disk safe from a switch the
// drive did not ask for. The drive's DOS keeps the block map of the disk it last read:
// a save after such a switch would allocate from the old disk's map and write over
// the new disk's files. So from that switch on, every write is refused (not written,
// the sector's next read a read error, a console line saying why) until the drive has
// read the new disk's header sector, as its DOS does when it initialises the disk.
// Runs on the job loop's thread only. Errors: false, with the cause on the console
// (and in `why` where there is one).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vesparo {

// Who asked for a switch, as the trace names it.
inline constexpr std::string_view askedByDrive = "the drive";

// Serves the image at `image` (a path from the root) on device 1; the trace shows the
// switch and who asked. The lock moves to the new image as for job 10.
bool switchToImage(const std::string& image, std::string_view askedBy);

// Job 10's choice for a name: an image or a swap list is served, a folder entered,
// the page turned; false when the name chose nothing (or its image cannot be served).
// `done` receives what was done, for an answer.
bool chooseAndServe(std::string_view name, std::string_view askedBy, std::string& done);

// Serves the swap list at `path` (from the root): its first usable image.
bool serveSwapList(const std::string& path, std::string_view askedBy, std::string& why);

// Serves the next (+1) or previous (-1) image of the current swap list.
bool stepAndServe(int step, std::string_view askedBy, std::string& done);

// Jobs 4 and 6, before they write: false while writes are refused, and then the
// sectors first .. first + count - 1 of the track are reported as failed writes.
bool writeAllowed(std::uint8_t track, std::uint8_t firstSector, std::size_t count);
// Jobs 3 and 9 send this sector of the served disk (`readDone`: as the disk holds it).
// True when it must reach the drive as a read error: its last write was refused, so
// what the drive wrote is not there (once; the next read is the disk's sector again).
// A read of the header sector as the disk holds it lets the writes go through again.
bool sentAsReadError(std::uint8_t track, std::uint8_t sector, bool readDone);
// After each job: the console lines on what it did to the refusal (writes refused,
// the header read), each on a line of its own after the job's trace.
void traceRefusals();
// Writes are refused until the drive reads the served disk's header.
bool writesRefused();

}  // namespace vesparo
