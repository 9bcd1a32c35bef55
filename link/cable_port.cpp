#include "link/cable_port.hpp"

#include "link/open_port.hpp"

namespace vesparo {

namespace {

// Status register bits, each fed by one of the drive's lines.
constexpr std::uint8_t statusBusy = 0x80;   // inverted: 1 while the drive's Busy is low
constexpr std::uint8_t statusData = 0x40;
constexpr std::uint8_t statusCmd = 0x20;
constexpr std::uint8_t statusError = 0x08;

}  // namespace

CablePort::CablePort(std::unique_ptr<CableFile> cable) : cable_(std::move(cable)) {}

std::uint8_t CablePort::readData() { return cable_->dataLines(); }

void CablePort::writeData(std::uint8_t value) { cable_->store(cableField::pcData, value); }

std::uint8_t CablePort::readStatus() {
    const std::uint8_t lines = cable_->load(cableField::driveLines);
    std::uint8_t status = 0;
    if (!(lines & cableBusy)) status |= statusBusy;
    if (lines & cableData) status |= statusData;
    if (lines & cableCmd) status |= statusCmd;
    if (lines & cableError) status |= statusError;
    return status;
}

void CablePort::writeControl(std::uint8_t value) { cable_->store(cableField::pcControl, value); }

std::unique_ptr<Port> openCablePort(const std::string& cableFile, PortError& error) {
    auto cable = CableFile::open(cableFile, CableSide::pc, error);
    if (!cable) return nullptr;
    return std::make_unique<CablePort>(std::move(cable));
}

}  // namespace vesparo
