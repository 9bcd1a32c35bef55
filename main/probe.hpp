#pragma once
// vesparo --probe: what the kernel knows of the parallel ports and whether this user
// can use them, for a user whose drive does not connect. Exit code 0 when the chosen
// port is usable, 1 otherwise.
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "link/gpio_port.hpp"
#include "link/ppdev_port.hpp"

namespace vesparo {

// Where the probe looks: the kernel's port list under <procRoot>/sys/dev/parport, the
// ppdev devices <devRoot>/parportN, and how a device is opened.
struct ProbePlaces {
    std::string procRoot = "/proc";
    std::string devRoot = "/dev";
    std::function<std::unique_ptr<PpdevDevice>(const std::string& path, PortError& error)> openDevice =
        openPpdevDevice;
};

int probePorts(const ProbePlaces& places, int chosenPort, std::ostream& out);

// The same for a virtual cable file: its table of ports and who holds its two ends.
// Port n is usable when the cable's table has it and no server holds the PC's end.
int probeCable(const std::string& cableFile, int chosenPort, std::ostream& out);

// The same for GPIO lines: every chip (path, name, label, line count), and on the
// chosen chip each signal's line, whether the chip has it and who holds it. 0 when the
// chip has every line of the map, free.
int probeGpio(const GpioPlaces& places, const std::string& chip, const GpioMap& map, std::ostream& out);

}  // namespace vesparo
