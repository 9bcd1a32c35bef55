#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "diskimage/model.hpp"
#include "main/options.hpp"

namespace vesparo {

// Base address of parallel port LPTNo (1..4) from the port table; 0 when absent or
// for any other number.
std::uint16_t BIOSLPT(std::uint16_t LPTNo);

// The server's two disks, each with its device and handle: device 1 (the user's
// image) and device 2 (the directory image).
void makeServerDevices();

// Banner, devices and handles, command line, port selection, device 1 and its image,
// device 2. Ends the program (ProgramExit) where the command line or port fails.
void startup(const std::vector<std::string>& programArgs, const PlatformOptions& options);

}  // namespace vesparo
