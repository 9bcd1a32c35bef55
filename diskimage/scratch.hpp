#pragma once
// Scratching the file a handle describes, as a lookup hit leaves it.
namespace vesparo {

// Disk image: frees the file's blocks in the map and marks its slot free. PC
// directory: deletes the DOS file. A refusal (a locked file) or a failed deletion sets
// the drive's DiskStatus to -4 and raises a status. A block chain that leads back to a
// block already freed, or to a position the image lacks, stops the freeing there with
// status 66; the slot is freed all the same.
void ScratchDxx(int H);

}  // namespace vesparo
