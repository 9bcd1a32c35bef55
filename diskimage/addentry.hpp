#pragma once
// Adding a directory entry (0 blocks) for the file that the handle names.
namespace vesparo {

bool AddDirEntry(int H);

}  // namespace vesparo
