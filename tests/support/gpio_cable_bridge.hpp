#pragma once
// A fake board's GPIO lines wired to the PC's end of a virtual cable, as the level
// shifters and the bus driver join a real board to the drive: the four lines to the
// drive and the data lines become the cable's PC control and data bytes, the drive's
// lines and data come back as the levels of the input lines. A line the wiring marks
// inverted passes a transistor stage. DIR high lets the board drive the drive's data
// lines; DIR low lets the drive's data reach the board.
//
// It watches the bus as it changes: a data line that is an output while DIR is low
// (the board and the bus driver drive the board's side), or DIR high while the drive
// drives (both drive the drive's side), is a conflict, recorded with what happened.
#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "link/cable.hpp"
#include "link/gpio_port.hpp"
#include "tests/support/fake_gpio_chip.hpp"

namespace vesparo::test {

class GpioCableBridge {
public:
    GpioCableBridge(FakeGpioChip& chip, std::unique_ptr<CableFile> cable, const GpioLines& wiring);

    // Direction changes of the bus: DIR going high and low, the data lines turning
    // all to output and all back to input.
    std::size_t dirHighCount = 0, dirLowCount = 0, dataOutputCount = 0, dataInputCount = 0;
    std::vector<std::string> conflicts;

    // The lines of a map on the chip, as wired.
    static GpioLines wire(FakeGpioChip& chip, const GpioMap& map);

private:
    bool inputLevel(unsigned offset);
    void lineChanged(unsigned offset);
    bool connectorLevel(GpioSignal signal) const;  // an output's level at the connector
    bool isOutput(GpioSignal signal) const;
    bool busDirHigh() const;
    void checkBus(const char* moment);

    FakeGpioChip& chip_;
    std::unique_ptr<CableFile> cable_;
    GpioLines wiring_;
    std::vector<int> signalAt_;  // chip offset -> signal, -1 for none
    bool lastDirHigh_ = false;
    int dataOutputs_ = 0;
};

}  // namespace vesparo::test
