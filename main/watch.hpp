#pragma once
// vesparo --watch-lines: the drive's four lines and the data lines as the PC sees
// them, one output line with the time per change; for wiring a cable or bringing up a
// drive. It only reads the port: no line of the PC changes.
#include <functional>
#include <ostream>

#include <string>
#include <vector>

#include "link/port.hpp"
#include "main/options.hpp"

namespace vesparo {

// Prints the lines once and then at every change, until `stop` answers true (asked
// between samples).
void watchLines(Port& port, std::ostream& out, const std::function<bool()>& stop);

// The line of output for one sample: "Busy H  Data L  Cmd H  Error H  data 7E"
// (H high, L low: pulled by the drive).
std::string describeLines(std::uint8_t status, std::uint8_t data);

// Watches port /Pn (default /P1) through ppdev, the cable file of --cable or the GPIO
// lines of --gpio, until a key or Ctrl-C; the exit code (1 when the port or cable
// cannot be opened, 2 when the line map names no line of the chip).
int runWatch(const PlatformOptions& options, int portNumber);

}  // namespace vesparo
