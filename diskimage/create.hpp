#pragma once
// Blank, formatted images of every kind.
#include <cstdint>
#include <string_view>
#include <vector>

#include "diskimage/kinds.hpp"

namespace vesparo {

// Creates the image file of handle H's drive (PCfile) as an empty formatted disk.
// stID: two ID characters, a separator, the two DOS type characters.
bool CreateDiskImage(int H, std::string_view stLabel, std::string_view stID);

// Makes the new image of handle H's drive, as CreateDiskImage wrote it, an image of
// `variant` (one of its kind's): the tracks it adds are empty, and error bytes are one
// 01 ("no error") per sector. False when the file could not be extended.
bool ExtendToVariant(int H, const ImageVariant& variant);

// The bytes of the image CreateDiskImage writes for a drive of this kind; empty for a
// kind without blank images.
std::vector<std::uint8_t> BlankImageBytes(const KindInfo& info, std::string_view stLabel, std::string_view stID);

}  // namespace vesparo
