#pragma once
// A directory listing as a Commodore prints it: the header line with the disk name,
// ID and DOS type, one line per file (blocks, the quoted name, the type with "*" for
// an unclosed and "<" for a locked file) and the blocks free. Disk bytes are shown
// as screenText shows them. Every tool that lists a disk prints these lines.
#include <cstdint>
#include <string>
#include <string_view>

namespace vesparo {

// name: the 16 bytes of the disk name; id: the 5 bytes of ID, separator, DOS type.
std::string ListingHeader(std::string_view name, std::string_view id);
// name: the 16 bytes of the entry's name field (a shorter view is taken as padded
// with $A0). As a drive prints it, the closing quote takes the place of the first
// $A0 and the bytes after it follow outside the quotes: "SHIFT",8,1  PRG.
std::string ListingEntry(unsigned blocks, std::string_view name, std::uint8_t type);
std::string ListingFooter(unsigned blocksFree);

}  // namespace vesparo
