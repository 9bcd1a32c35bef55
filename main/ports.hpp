#pragma once
// Where the server's port comes from: the table of port base addresses (from the
// hardware, or a virtual cable's own table) and the chosen port's backend.
#include <cstdint>

#include "link/port.hpp"
#include "main/options.hpp"

namespace vesparo {

// Reads the port table: the given base for --direct-io=BASE, the cable's when a cable
// file is given, else the machine's. Ends the program with a clear message when the
// cable file cannot be used.
void loadPortTable(const PlatformOptions& options);
const PortTable& portTable();

// Opens port `portNumber` (1..3) at `base` with the backend the options choose and
// attaches it to the line routines (GPIO lines need neither number). Ends the program
// with a message saying what to do when the port cannot be used (exit 2 when the line
// map is at fault).
void openSelectedPort(const PlatformOptions& options, int portNumber, std::uint16_t base);

}  // namespace vesparo
