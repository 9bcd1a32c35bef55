#pragma once
// Names as a user types them and as the disk holds them. The disk holds PETSCII: a
// letter typed in either case becomes the capital $41-$5A a Commodore shows; digits,
// space and punctuation keep their codes; {$xx} gives any byte, the form listings
// print for bytes without an ASCII look. A mistyped name is a usage error (exit 2).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "diskimage/disk.hpp"

namespace vesparo::image {

// The bytes a typed text stands for; `what` names it in the error.
std::string diskBytes(const std::string& typed, const std::string& what);
// A file name for a new entry or a rename: 1 to 16 bytes, none of * ? " , : = $A0.
std::string fileName(const std::string& typed);
// A name pattern: 1 to 16 bytes, "*" and "?" wildcards.
std::string namePattern(const std::string& typed);
// A disk label: at most 16 bytes, no $A0.
std::string diskLabel(const std::string& typed);

// The name of the PC file that an entry goes to by default: the name as listed, in
// lower case, with the type's extension (".prg" ...). A "/" shows as {$2f}, so the
// file stays in the folder.
std::string pcFileName(std::string_view name, std::string_view extension);
// The PC file extension of a file type: ".prg", ".seq", ... (".dir" for a partition).
std::string extensionOf(std::uint8_t type);
// The PC file names of the entries, in directory order, as extract writes them and the
// mounted folder shows them: an entry whose name an earlier one took is named as a
// listing names a twin, its end replaced by ~1, ~2 ... (the lowest number whose name
// no other entry has), so no two files have one name.
std::vector<std::string> pcNamesOf(const std::vector<DiskEntry>& entries);

}  // namespace vesparo::image
