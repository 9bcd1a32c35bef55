#pragma once
// Sector addressing and the only two ways sectors move between an image file and a
// drive's buffer. Each drive keeps a one-sector cache (LastTrack, LastSector): asking
// again for the sector its buffer holds costs no file access.
#include <cstdint>

namespace vesparo {

// Byte offset of the sector in the image file of handle H's drive; -1 when the
// position does not exist for the drive's kind.
std::int32_t Translate2AbsPos(int H, std::int32_t Track, std::int32_t Sector);

// Afterwards the drive's dDatablock holds sector S of track T; zeros when the position
// does not exist (Error 99) or the image cannot be read (status 74), and zeros for the
// part of the sector past the end of a short image.
void ReadSector(std::uint8_t H, std::uint8_t T, std::uint8_t S);

// Writes the drive's dDatablock into sector S of track T; ignores an impossible
// position. A refused write records status 26, a failed one 25. A failed read or
// write leaves the drive's DiskStatus at -1 when nothing else was pending.
void WriteSector(std::uint8_t H, std::uint8_t T, std::uint8_t S);

}  // namespace vesparo
