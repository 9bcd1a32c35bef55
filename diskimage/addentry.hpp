#pragma once
// Adding a directory entry (0 blocks) for the file that the handle names. A name
// holding $A0 is refused with status 33. Every write is checked: the first that does
// not reach the image ends the addition with the write's status, and nothing more
// changes.
namespace vesparo {

bool AddDirEntry(int H);

}  // namespace vesparo
