#pragma once
// The table of parallel port base addresses, the PC's record of which ports exist.
#include <optional>
#include <string>

#include "link/port.hpp"

namespace vesparo {

// On hardware: port n's base address from <procRoot>/sys/dev/parport/parport(n-1)/
// base-addr (its first number), 0 where that port does not exist.
PortTable hardwarePortTable(const std::string& procRoot = "/proc");

// On the virtual cable: its lpt_base table. Opens (and, when missing, creates) the
// cable file; nullopt and `error` when it cannot.
std::optional<PortTable> cablePortTable(const std::string& cableFile, PortError& error);

// Base address of port `lptNo` (1..4) in `table`; 0 for any other number.
std::uint16_t portTableEntry(const PortTable& table, int lptNo);

}  // namespace vesparo
