#pragma once
// Scratching the file a handle describes, as a lookup hit leaves it.
namespace vesparo {

// Disk image: frees the file's blocks in the map and marks its slot free. PC
// directory: deletes the DOS file. A refusal (a locked file) or a failed deletion sets
// the drive's DiskStatus to -4 and raises a status. The file's chains are walked in
// full first: blocks are freed only when every one lies in the image, is in use in the
// map, is no system block (header, map, directory) and belongs to no other listed
// file. Otherwise nothing is freed, the entry stays, and status 66 names the block at
// fault (a chain that leads back, or off the image, alike). A failed write stops the
// scratch there with the write's status.
void ScratchDxx(int H);

}  // namespace vesparo
