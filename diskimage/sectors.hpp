#pragma once
// Sector addressing and the only two ways sectors move between an image file and a
// drive's buffer. Each drive keeps a one-sector cache (LastTrack, LastSector): asking
// again for the sector its buffer holds costs no file access.
#include <cstdint>

namespace vesparo {

// Byte offset of the sector in the image file of handle H's drive; -1 when the
// position does not exist for the drive's kind.
std::int32_t Translate2AbsPos(int H, std::int32_t Track, std::int32_t Sector);

// How a read went: Done, the sector as the image holds it; Impossible, no such
// position (zeros); Failed, the sector could not be read, or its last write did not
// reach the image (what the buffer holds is not what was written).
enum class SectorRead : std::uint8_t { Done, Impossible, Failed };

// Afterwards the drive's dDatablock holds sector S of track T; zeros when the position
// does not exist (Error 99) or the image cannot be read (status 74), and zeros for the
// part of the sector past the end of a short image (status 20). Only a sector read as Done is
// cached.
SectorRead ReadSector(std::uint8_t H, std::uint8_t T, std::uint8_t S);

// Writes the drive's dDatablock into sector S of track T; true when it reached the
// image. An impossible position writes nothing and reports nothing. A refused write
// records status 26, a failed one 25. A failed read or write leaves the drive's
// DiskStatus at -1 when nothing else was pending. Every write that does not reach the
// image leaves the cache invalid, as the buffer then matches no sector of it.
bool WriteSector(std::uint8_t H, std::uint8_t T, std::uint8_t S);

}  // namespace vesparo
