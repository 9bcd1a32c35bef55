#pragma once
// One sector as the tools print it and read it back: sixteen rows, each the offset
// of its first byte and a colon, sixteen bytes in hex and the bytes as text ('.' for
// those without a printable look). Lines starting with '#' are notes.
#include <array>
#include <cstdint>
#include <istream>
#include <string>
#include <vector>

namespace vesparo {

using SectorDumpBytes = std::array<std::uint8_t, 256>;

std::vector<std::string> sectorDump(const SectorDumpBytes& bytes);

// Reads a dump: a row's sixteen bytes follow its offset word, and what comes after
// them (the text column) is skipped; lines without an offset word are bytes in hex,
// separated by blanks. False with the reason in `error` unless exactly 256 bytes came.
bool parseSectorDump(std::istream& in, SectorDumpBytes& bytes, std::string& error);

}  // namespace vesparo
