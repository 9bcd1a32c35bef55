#pragma once

#include <string>

namespace vesparo {

// The ID and DOS type of the disks the server makes: "ZK" and the kind's DOS type.
std::string blankDiskId();

// Device 1 serves the image (a path from the root) from now on; false, with the
// cause on the console, when it cannot be served (the served image stays).
bool serveImage(const std::string& image);

// At start-up: a missing image file becomes a blank disk "VESPARO", ID "ZK".
void createMissingImage();

// Job 10: Initialize with a disk name ("I0:GAMES") switches device 1 to that image of
// the current folder, or enters a folder, goes up ("..") or turns the page ("NEXT
// PAGE"); the reply byte says whether the name chose anything.
void initializeWithName();

}  // namespace vesparo
