#pragma once
// Who holds a file's lock: the kernel lists every lock in /proc/locks with the process
// that took it and the file's device and inode.
#include <string>
#include <string_view>

namespace vesparo::host {

// "vesparo, process 1234" for the process holding an exclusive lock on the file at
// `path`; empty when no process holds one or the system does not say (a lock on an
// open file description names none).
std::string lockHolder(std::string_view path);

}  // namespace vesparo::host
