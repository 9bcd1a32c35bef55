#pragma once
// The directory of available images: job 11 builds "DIRIMAGE.D64" on device 2, listing
// every image of the served directory, and switches on directory-image mode, in which
// the drive's reads of the directory track are answered from that image until its
// directory chain has been sent.
#include <cstdint>
#include <string>
#include <vector>

namespace vesparo {

inline constexpr const char* dirImageName = "DIRIMAGE.D64";

// Start-up: handle bHandle2 and device 2 for the directory image.
void setUpDirectoryImageDevice();
// Every connection starts with the mode off.
void switchOffDirectoryImages();
// Job 11.
void buildImageDirectory();

// Jobs 3 and 9: the handle to read the current sector through, changing the mode as
// the read demands.
std::uint8_t readHandleForSector();
// Jobs 3 and 9 after a read through the directory image: its sector goes into the
// sector buffer that is sent, and the mode ends after the last sector of the chain.
void copyDirectorySector();

// The image files of the served directory with the extension of device 1's kind, in
// listing order, and the name each is listed under.
std::vector<std::string> servedImages();
std::string listedImageName(const std::string& fileName);

}  // namespace vesparo
