#pragma once
// The server's own state: the command line, its two disks (each with its device and
// handle), the emulated head position, the mounted disk label and the directory-image
// mode.
#include <cstdint>

#include "common/pstring.hpp"
#include "diskimage/disk.hpp"
#include "diskimage/model.hpp"

namespace vesparo {

struct ServerState {
    PString<23> sDrive;
    PString<23> sPort;
    PString<255> sImage;
    std::int16_t iTrack = 18;
    std::uint8_t bSector = 0;
    PString<23> sBAMlabel;      // characters 19 and 20 are the disk ID
    bool boDirImages = false;   // directory-image mode
    bool boDir0 = false;        // sector 0 of the directory track served in the mode
    bool boDir1 = false;        // the last read served in the mode was of sector 1
    bool boSync = true;         // jobs 4 and 6 wait until their sectors are on the disk
    Disk disk1;  // device 1, drive 0: the user's image
    Disk disk2;  // device 2, drive 0: the directory image
};

inline ServerState server;

// How the program ends: thrown where the program stops, caught in main, which then
// restores the console and returns the code.
struct ProgramExit {
    int code;
};

}  // namespace vesparo
