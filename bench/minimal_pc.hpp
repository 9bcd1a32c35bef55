#pragma once
// The least a PC side can do for the drive: the connection sequence and jobs 1, 3, 4
// and 240 served from an image in memory, with no library, no file and no trace. The
// server's sector rates are measured against it, on the same drive side.
#include <string>

namespace vesparo::bench {

// Serves the drive on the cable until job 240 (runs in its own process).
void serveFromMemory(const std::string& cableFile);

}  // namespace vesparo::bench
