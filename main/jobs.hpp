#pragma once

namespace vesparo {

enum class LoopEnd { Reconnect, Quit };

// Serves the drive's jobs until it shows the connect pattern again (Reconnect) or
// sends the quit job (Quit). A key between jobs ends the program with exit code 0.
LoopEnd jobLoop();

}  // namespace vesparo
