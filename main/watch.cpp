#include "main/watch.hpp"

#include <iostream>
#include <memory>

#include "common/console.hpp"
#include "common/text.hpp"
#include "link/cable_port.hpp"
#include "link/gpio_port.hpp"
#include "link/ppdev_port.hpp"
#include "link/wait.hpp"

namespace vesparo {

std::string describeLines(std::uint8_t status, std::uint8_t data) {
    // The status register as the line routines read it: Busy is set while low, the
    // other three are clear while low.
    const auto level = [](bool low) { return low ? "L" : "H"; };
    return std::string("Busy ") + level(status & bitBusyIn) + "  Data " + level(!(status & bitDataIn)) + "  Cmd " +
           level(!(status & bitCmdIn)) + "  Error " + level(!(status & bitErrorIn)) + "  data " + hex_to_asc(data);
}

void watchLines(Port& port, std::ostream& out, const std::function<bool()>& stop) {
    constexpr std::uint8_t lineBits = bitBusyIn | bitDataIn | bitCmdIn | bitErrorIn;
    bool first = true;
    std::uint8_t lastStatus = 0, lastData = 0;
    Waiter waiter;
    while (!stop()) {
        const std::uint8_t status = port.readStatus() & lineBits;
        const std::uint8_t data = port.readData();
        if (first || status != lastStatus || data != lastData) {
            out << console::localTime() << "  " << describeLines(status, data) << std::endl;
            first = false;
            lastStatus = status;
            lastData = data;
            waiter.reset();
        } else {
            waiter.pause();
        }
    }
}

int runWatch(const PlatformOptions& options, int portNumber) {
    PortError error;
    std::unique_ptr<Port> port;
    if (options.gpio) {
        port = openGpioPort(GpioPlaces{}, options.gpioChip, options.gpioMap, error, GpioPort::Use::look);
    } else if (!options.cableFile.empty()) {
        // A look at the cable: the ends stay free for the server and the drive.
        if (auto cable = CableFile::open(options.cableFile, CableSide::none, error))
            port = std::make_unique<CablePort>(std::move(cable));
    } else {
        const std::string path = "/dev/parport" + std::to_string(portNumber - 1);
        if (auto device = openPpdevDevice(path, error))
            port = PpdevPort::attach(std::move(device),
                                     "parallel port " + std::to_string(portNumber) + " (" + path + ")", error,
                                     PpdevPort::Use::look);
    }
    if (!port) {
        std::cerr << "vesparo: " << error.message << "\n";
        return error.usage ? 2 : 1;
    }
    std::cout << "Watching the drive's lines (H high, L pulled low) and the data lines; a key or Ctrl-C ends."
              << std::endl;
    watchLines(*port, std::cout, [] {
        return console::interruptRequested.load(std::memory_order_relaxed) || console::keyPressed();
    });
    return 0;
}

}  // namespace vesparo
