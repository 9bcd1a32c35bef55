#pragma once
// Opening the port the server talks to the drive through, once at start. Each opener
// returns the port, or null with `error` saying what went wrong and what to do.
// The table of ports (which ones exist, at which base address) is in port_table.hpp.
#include <cstdint>
#include <memory>
#include <string>

#include "link/port.hpp"
#include "link/port_table.hpp"

namespace vesparo {

// The PC's end of the virtual cable in `cableFile`, created when missing.
std::unique_ptr<Port> openCablePort(const std::string& cableFile, PortError& error);

// Parallel port `portNumber` (1..4) through the kernel's ppdev: /dev/parport(n-1),
// claimed exclusively; refused when the port has no bidirectional mode.
std::unique_ptr<Port> openPpdevPort(int portNumber, PortError& error);

// Direct register access at `baseAddress` (x86 and root only): for ports that ppdev
// does not drive.
std::unique_ptr<Port> openDirectPort(std::uint16_t baseAddress, PortError& error);

}  // namespace vesparo
