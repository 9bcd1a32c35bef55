#pragma once
// File lookup: the first file on a device whose name matches the handle's pattern
// (hFilename) and whose type fits the wanted type (hFiletype, $FF for any), searched on
// the drives that hDrvNum selects. Disk images are walked entry by entry; a PC
// directory offers its files by name and extension; a listing kind reads the
// text file "CBM-DIR.TXT" in its directory.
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

}  // namespace vesparo
