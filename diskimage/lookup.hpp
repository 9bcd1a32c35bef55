#pragma once
// File lookup: the first file on a device whose name matches the handle's pattern
// (hFilename) and whose type fits the wanted type (hFiletype, $FF for any), searched on
// the drives that hDrvNum selects. Disk images are walked entry by entry; a PC
// directory offers its files by name and extension; a listing kind reads the
// text file "CBM-DIR.TXT" in its directory.
#include <cstdint>
#include <string>
#include <string_view>

namespace vesparo {

inline constexpr std::string_view stCBMdir = "CBM-DIR.TXT";

enum class LookupOutcome { found, notFound, noHandle };

// FindFile with the reason for a false result: noHandle when no temporary handle was
// free for an image walk (AssignHandle has recorded its status).
LookupOutcome lookUpFile(int H);

// On a hit the handle describes the file found (name, type, slot, blocks, size); a
// listing hit leaves the line's name column in hFilename.
bool FindFile(int H);

// True when an entry of a disk image, by its name and type byte, is a hit for the
// pattern and the wanted type ($FF for any), as FindFile tests the entries it walks.
bool ImageEntryMatches(std::string_view name, std::uint8_t type, std::string_view pattern, std::uint8_t wanted);

// PC directory: the name on disk of the DOS file that a hit on handle H describes:
// the first file, in the search's order, that offers exactly the hit's name (case
// included) and whose extension names the hit's type. When no such file is left, the
// name rebuilt from the hit's name and type.
std::string DosFileName(int H);

}  // namespace vesparo
