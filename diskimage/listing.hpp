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
// name: the entry's name up to its first $A0.
std::string ListingEntry(unsigned blocks, std::string_view name, std::uint8_t type);
std::string ListingFooter(unsigned blocksFree);

}  // namespace vesparo
