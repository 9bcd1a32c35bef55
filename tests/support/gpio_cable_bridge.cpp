#include "tests/support/gpio_cable_bridge.hpp"

#include <stdexcept>

namespace vesparo::test {
namespace {

std::size_t index(GpioSignal signal) { return static_cast<std::size_t>(signal); }

GpioSignal dataSignal(int bit) { return static_cast<GpioSignal>(bit); }

}  // namespace

GpioLines GpioCableBridge::wire(FakeGpioChip& chip, const GpioMap& map) {
    GpioLines lines;
    PortError error;
    const std::size_t ioctls = chip.ioctls;
    const bool resolved = resolveGpioMap(*chip.open(), map, lines, error);
    chip.ioctls = ioctls;
    if (!resolved) throw std::runtime_error(error.message);
    return lines;
}

GpioCableBridge::GpioCableBridge(FakeGpioChip& chip, std::unique_ptr<CableFile> cable, const GpioLines& wiring)
    : chip_(chip), cable_(std::move(cable)), wiring_(wiring), signalAt_(chip.lines.size(), -1) {
    for (std::size_t s = 0; s < gpioSignalCount; ++s) signalAt_.at(wiring.offset[s]) = static_cast<int>(s);
    chip_.inputLevel = [this](unsigned offset) { return inputLevel(offset); };
    chip_.changed = [this](unsigned offset) { lineChanged(offset); };
    lastDirHigh_ = busDirHigh();
    lineChanged(wiring.offset[index(GpioSignal::dir)]);
}

bool GpioCableBridge::isOutput(GpioSignal signal) const { return chip_.lines[wiring_.offset[index(signal)]].output; }

// A line that is no output floats high (the level shifters' pull-ups).
bool GpioCableBridge::connectorLevel(GpioSignal signal) const {
    const FakeGpioChip::Line& line = chip_.lines[wiring_.offset[index(signal)]];
    return line.output ? line.level != wiring_.inverted[index(signal)] : true;
}

// DIR floats low (the bus driver's pull-down): the drive's side is not driven.
bool GpioCableBridge::busDirHigh() const { return isOutput(GpioSignal::dir) && connectorLevel(GpioSignal::dir); }

bool GpioCableBridge::inputLevel(unsigned offset) {
    const int s = signalAt_[offset];
    if (s < 0) return true;
    const auto signal = static_cast<GpioSignal>(s);
    bool level = true;
    const std::uint8_t driveLines = cable_->load(cableField::driveLines);
    switch (signal) {
    case GpioSignal::busyIn: level = driveLines & cableBusy; break;
    case GpioSignal::dataIn: level = driveLines & cableData; break;
    case GpioSignal::cmdIn: level = driveLines & cableCmd; break;
    case GpioSignal::errorIn: level = driveLines & cableError; break;
    default:
        if (s < 8) {
            checkBus("reading the data lines");
            // DIR low: the bus driver passes the drive's side on; DIR high: it drives
            // the drive's side from this line, which floats.
            level = busDirHigh() || ((cable_->dataLines() >> s) & 1);
        }
        break;
    }
    return level != wiring_.inverted[index(signal)];
}

void GpioCableBridge::lineChanged(unsigned offset) {
    const int s = signalAt_[offset];
    if (s < 0) return;
    const bool dirHigh = busDirHigh();
    if (dirHigh != lastDirHigh_) ++(dirHigh ? dirHighCount : dirLowCount);
    lastDirHigh_ = dirHigh;
    int outputs = 0;
    std::uint8_t data = 0;
    for (int bit = 0; bit < 8; ++bit) {
        if (isOutput(dataSignal(bit))) ++outputs;
        if (connectorLevel(dataSignal(bit))) data |= static_cast<std::uint8_t>(1 << bit);
    }
    if (outputs == 8 && dataOutputs_ != 8) ++dataOutputCount;
    if (outputs == 0 && dataOutputs_ != 0) ++dataInputCount;
    dataOutputs_ = outputs;
    std::uint8_t control = 0xD0;
    if (!dirHigh) control |= bitBiDir;
    if (!connectorLevel(GpioSignal::busyOut)) control |= bitBusyOut;
    if (connectorLevel(GpioSignal::dataOut)) control |= bitDataOut;
    if (!connectorLevel(GpioSignal::cmdOut)) control |= bitCmdOut;
    if (!connectorLevel(GpioSignal::errorOut)) control |= bitErrorOut;
    cable_->store(cableField::pcData, data);
    cable_->store(cableField::pcControl, control);
    checkBus(gpioSignalName(static_cast<GpioSignal>(s)));
}

void GpioCableBridge::checkBus(const char* moment) {
    const bool dirHigh = busDirHigh();
    if (!dirHigh && dataOutputs_ > 0)
        conflicts.push_back(std::string("at ") + moment + ": a data line is an output while DIR is low");
    if (dirHigh && cable_->load(cableField::driveDrives))
        conflicts.push_back(std::string("at ") + moment + ": DIR is high while the drive drives the data lines");
}

}  // namespace vesparo::test
