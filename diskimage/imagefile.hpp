#pragma once
// Image files as users bring them: whether a file is an image of a kind (a regular,
// readable file of one of the sizes the kind accepts), and what the error bytes that
// some images carry after their last sector say. The check answers with a message
// for the user; it changes nothing.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "diskimage/kinds.hpp"
#include "host/files.hpp"

namespace vesparo {

struct ImageFileCheck {
    const ImageVariant* variant = nullptr;  // the file's variant; null: not an image of the kind
    std::string problem;  // the file's name, what is wrong and the sizes the kind accepts
    bool ok() const { return variant != nullptr; }
};

// Looks at the file at `path` (as the file layer finds names) for an image of `kind`.
ImageFileCheck checkImageFile(std::string_view path, const KindInfo& kind);
// The same for a file opened under `path` (or its refused open): what is looked at is
// the file that was opened, not whatever the name leads to by now.
ImageFileCheck checkOpenedImage(const host::File& file, std::string_view path, const KindInfo& kind);

// "174,848 bytes (35 tracks), 175,531 bytes (35 tracks with error bytes), ..."
std::string acceptedSizesText(const KindInfo& kind);

// A sector whose error byte is not 01 ("no error").
struct FlaggedSector {
    std::uint8_t track;
    std::uint8_t sector;
    std::uint8_t code;
};

// The sectors of handle H's mounted image whose error byte is not 01, in track order;
// none for an image without error bytes. False when the bytes could not be read.
bool FlaggedSectors(int H, std::vector<FlaggedSector>& flagged);

}  // namespace vesparo
