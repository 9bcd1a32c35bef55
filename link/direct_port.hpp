#pragma once
// Direct access to the port's registers with in/out instructions (x86 only, root):
// for ports that ppdev does not drive. Opened with openDirectPort (open_port.hpp).
#include <cstdint>

#include "link/port.hpp"

namespace vesparo {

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
