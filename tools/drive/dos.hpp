#pragma once
// What the drive's own 1541 DOS does with the sector jobs: list the directory, load a
// file by following its block chain, save one, and format a new disk.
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

// Saves `bytes` as a closed PRG called `name` (1 to 16 characters, none of * ? , : = "
// or $A0), the steps a 1541's DOS takes: the map (18/0) read, the blocks allocated from
// it, nearest the directory track first (17, 19, 16, 20 ...) and ten sectors apart on
// a track; the blocks written in their chain's order, then the directory sector with
// the new entry (a new directory sector linked in when every entry is taken), last the
// map. Nothing is written for a name already there (63, FILE EXISTS) or a disk without
// room for the file and its entry (72, DISK FULL). The number of blocks saved.
std::size_t saveFile(DriveJobs& drive, const std::string& name, const std::vector<std::uint8_t>& bytes);

// Formats tracks 1 to 35 with `id` and writes the header and map sector and an empty
// directory sector, as the drive's new command does.
void newDisk(DriveJobs& drive, const std::string& name, const std::string& id);

}  // namespace vesparo
