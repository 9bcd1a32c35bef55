#pragma once
// An image whose directory lists given names, built in memory in one pass: the bytes
// are those CreateDiskImage and one AddDirEntry per name (each entry of 0 blocks, on a
// fresh image, names all different) leave on the disk, without a sector transfer per
// step. The server lists its images this way.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "diskimage/kinds.hpp"

namespace vesparo {

struct ListingImageEntry {
    std::string name;  // its first 16 characters become the entry's name
    std::uint8_t type;
};

// Entries the directory track of a fresh image holds: eight for its first directory
// sector and for each sector the directory search can add. 0 for a kind without blank
// images.
int ListingCapacity(const KindInfo& info);

// The blank image (label and ID as CreateDiskImage takes them) with `entries` in
// their order; false, `image` empty, when the kind has no blank image or the
// entries do not fit.
bool BuildListingImage(const KindInfo& info, std::string_view label, std::string_view id,
                       std::span<const ListingImageEntry> entries, std::vector<std::uint8_t>& image);

}  // namespace vesparo
