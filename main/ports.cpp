#include "main/ports.hpp"

#include <cstdio>
#include <memory>

#include "link/gpio_port.hpp"
#include "link/lines.hpp"
#include "link/open_port.hpp"
#include "main/state.hpp"

namespace vesparo {
namespace {

PortTable table{};
std::unique_ptr<Port> port;

[[noreturn]] void portUnusable(const PortError& error) {
    std::fprintf(stderr, "vesparo: %s\n%s", error.message.c_str(),
                 error.usage ? "Run 'vesparo --help' for usage.\n" : "");
    throw ProgramExit{error.usage ? 2 : 1};
}

}  // namespace

void loadPortTable(const PlatformOptions& options) {
    if (options.directIoBase != 0) {
        table = {options.directIoBase, 0, 0, 0};
        return;
    }
    if (options.cableFile.empty()) {
        table = hardwarePortTable();
        return;
    }
    PortError error;
    const std::optional<PortTable> cableTable = cablePortTable(options.cableFile, error);
    if (!cableTable) portUnusable(error);
    table = *cableTable;
}

const PortTable& portTable() { return table; }

void openSelectedPort(const PlatformOptions& options, int portNumber, std::uint16_t base) {
    PortError error;
    if (options.gpio)
        port = openGpioPort(GpioPlaces{}, options.gpioChip, options.gpioMap, error);
    else if (!options.cableFile.empty())
        port = openCablePort(options.cableFile, error);
    else if (options.directIo)
        port = openDirectPort(base, error);
    else
        port = openPpdevPort(portNumber, error);
    if (!port) portUnusable(error);
    attachPort(*port);
}

}  // namespace vesparo
