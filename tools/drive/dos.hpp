#pragma once
// What the drive's own 1541 DOS does with the sector jobs: list the directory, load a
// file by following its block chain, and format a new disk.
#include <string>
#include <vector>

#include "tools/drive/drive_jobs.hpp"

namespace vesparo {

// The directory as a Commodore lists it: the header line, one line per file and the
// blocks free. Fails on a directory chain that leaves the disk or loops.
std::vector<std::string> listDirectory(DriveJobs& drive);

// The bytes of the file called `name` (the wildcards * and ? allowed), without the
// link bytes of its blocks. Fails when there is no such file or its chain is broken.
std::vector<std::uint8_t> loadFile(DriveJobs& drive, const std::string& name);

// Formats tracks 1 to 35 with `id` and writes the header and map sector and an empty
// directory sector, as the drive's new command does.
void newDisk(DriveJobs& drive, const std::string& name, const std::string& id);

}  // namespace vesparo
