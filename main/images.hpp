#pragma once

#include <cstddef>
#include <string>

#include "main/browse.hpp"

namespace vesparo {

// Entries one listing of images holds for the served kind, navigation entries included.
std::size_t directoryCapacity();

// The ID and DOS type of the disks the server makes: "ZK" and the kind's DOS type.
std::string blankDiskId();

// Device 1 serves the chosen image (opened, with its path from the root) from now on;
// false, with the cause on the console, when it cannot be served (the served image
// stays).
bool serveImage(Chosen& chosen);

// At start-up, for an image name that is not there at all (an image the server cannot
// read is never overwritten): device 1's image file becomes a blank disk "VESPARO",
// ID "ZK".
void createMissingImage();

// Job 10: Initialize with a disk name ("I0:GAMES") switches device 1 to that image of
// the current folder, or enters a folder, goes up ("..") or turns the page ("NEXT
// PAGE"); the reply byte says whether the name chose anything.
void initializeWithName();

}  // namespace vesparo
