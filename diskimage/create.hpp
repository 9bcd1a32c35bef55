#pragma once
// Blank, formatted images of every kind.
#include <string_view>

namespace vesparo {

// Creates the image file of handle H's drive (PCfile) as an empty formatted disk.
// stID: two ID characters, a separator, the two DOS type characters.
bool CreateDiskImage(int H, std::string_view stLabel, std::string_view stID);

}  // namespace vesparo
