#pragma once
// The PC's end of the virtual cable as a parallel port. It reads like a standard PC
// port whose status bit 80h and control bits 01h, 02h and 08h are inverted between
// register and connector; the data register reads the wired-AND of both sides.
#include <memory>

#include "link/cable.hpp"
#include "link/port.hpp"

namespace vesparo {

class CablePort : public Port {
public:
    explicit CablePort(std::unique_ptr<CableFile> cable);

    std::uint8_t readData() override;
    void writeData(std::uint8_t value) override;
    std::uint8_t readStatus() override;
    void writeControl(std::uint8_t value) override;


private:
    std::unique_ptr<CableFile> cable_;
};

}  // namespace vesparo
