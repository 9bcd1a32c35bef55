#include "link/cable_port.hpp"

#include "link/open_port.hpp"

namespace vesparo {

CablePort::CablePort(std::unique_ptr<CableFile> cable) : cable_(std::move(cable)) {}

std::uint8_t CablePort::readData() { return cable_->dataLines(); }

void CablePort::writeData(std::uint8_t value) { cable_->store(cableField::pcData, value); }

std::uint8_t CablePort::readStatus() {
    const std::uint8_t lines = cable_->load(cableField::driveLines);
    std::uint8_t status = 0;
    if (!(lines & cableBusy)) status |= bitBusyIn;  // inverted: set while Busy is low
    if (lines & cableData) status |= bitDataIn;
    if (lines & cableCmd) status |= bitCmdIn;
    if (lines & cableError) status |= bitErrorIn;
    return status;
}

void CablePort::writeControl(std::uint8_t value) { cable_->store(cableField::pcControl, value); }

std::unique_ptr<Port> openCablePort(const std::string& cableFile, PortError& error) {
    auto cable = CableFile::open(cableFile, CableSide::pc, error);
    if (!cable) return nullptr;
    return std::make_unique<CablePort>(std::move(cable));
}

}  // namespace vesparo
