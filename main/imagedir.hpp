#pragma once
// The directory of available images: job 11 builds "DIRIMAGE.D64" on device 2, listing
// one page of the current folder (see browse.hpp), and switches on directory-image
// mode, in which the drive's reads of the directory track but its header sector are
// answered from that image until its directory chain has been sent. The image is
// written in the root, never through a link, into a file this server opens once and
// holds locked until it ends; the drive reads it from that descriptor, never from a
// file put at its name since. Where the root cannot take it, or another server holds
// the root's DIRIMAGE.D64, it is kept in a folder of the server's own.
#include <cstddef>
#include <cstdint>
#include <string>

namespace vesparo {

// Start-up: device 2's disk and its handle set up for the directory image.
void setUpDirectoryImageDevice();
// Every connection starts with the mode off.
void switchOffDirectoryImages();
// Job 11: builds the directory image of the current page and switches the mode on,
// or says on the console why there is none and leaves the mode off.
void buildImageDirectory();
// Job 11's work without the wire: false, with the cause in `why`, when no directory
// image could be built.
bool writeImageDirectory(std::string& why);
// At exit: the server's own folder for the directory image goes.
void removeDirectoryImageFolder();

// Jobs 3 and 9: the handle to read the current sector through, changing the mode as
// the read demands.
std::uint8_t readHandleForSector();
// Jobs 3 and 9 after a read through the directory image: its sector goes into the
// sector buffer that is sent, and the mode ends after the last sector of the chain.
void copyDirectorySector();

}  // namespace vesparo
