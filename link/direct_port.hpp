#pragma once
// Direct access to the port's registers with in/out instructions (x86 only, root or
// CAP_SYS_RAWIO): for ports that ppdev does not drive. Opened with openDirectPort
// (open_port.hpp).
#include <cstdint>

#include "link/port.hpp"

namespace vesparo {

// With the direction bit set (control FFh, the lines' start state) the data register
// must read the lines, not the PC's own last write: writes 55h and AAh and reads each
// back. False when both come back as written, i.e. the PC still drives its data lines
// (a port in output-only mode). Leaves the data register at FFh.
bool dataLinesReadable(Port& port);

#if defined(__x86_64__) || defined(__i386__)
class DirectPort : public Port {
public:
    explicit DirectPort(std::uint16_t base) : base_(base) {}  // needs ioperm on base..base+2
    ~DirectPort() override;

    std::uint8_t readData() override;
    void writeData(std::uint8_t value) override;
    std::uint8_t readStatus() override;
    void writeControl(std::uint8_t value) override;

private:
    std::uint16_t base_;
};
#endif

}  // namespace vesparo
