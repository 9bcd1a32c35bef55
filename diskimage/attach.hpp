#pragma once
// Attaching an image file to an emulated device: the one way the server, the image
// tool and the tests set up a device record, its drive 0 and the handle they use.
#include <string_view>

#include "diskimage/model.hpp"

namespace vesparo {

// What a freshly attached device reports until the library records another status.
inline constexpr std::string_view coAttachedStatus = "73, VESPARO V1.0, 00, 00\r";

// Sets `device` up afresh (every byte cleared, kind `kind`, every channel closed and
// free, the status text above) as lib.Device[devNo]; its drive 0 serves `image` with
// no sector cached; handle H addresses that drive, starting at the kind's first
// directory sector. H keeps its name when it has one, else it is named after the
// image. False, with nothing changed, when the name does not fit the drive record.
bool AttachImage(int H, int devNo, TEmuDevice& device, TEmutype kind, std::string_view image);

}  // namespace vesparo
