#pragma once
// Mounting: brings a drive's record up to date with the medium in it (label, disk ID,
// directory start, DOS version check, and for an image the variant its size tells).
namespace vesparo {

void InitDxx(int H);

}  // namespace vesparo
