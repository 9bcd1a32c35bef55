#pragma once

namespace vesparo {

// The connection sequence with the drive: mount device 1's image, wait for the drive's
// connect pattern, walk the four lines and exchange the 256-byte test patterns; a
// drive that shows its connect pattern again during the patterns starts it over.
// A key while waiting for the drive ends the program with exit code 1.
void connectionSequence();

// Ends the program the way Ctrl-C does ("^C", exit code 255) once it was pressed.
void checkInterrupt();

}  // namespace vesparo
