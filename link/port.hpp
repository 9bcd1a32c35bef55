#pragma once
// The parallel port at register level: the data register (base), the status register
// (base + 1) and the control register (base + 2), single-byte accesses performed in
// exactly the order the caller makes them. Four backends: ppdev, direct port I/O, the
// virtual cable and a board's GPIO lines. The backend is chosen once at start.
#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace vesparo {

// The register bits of the cable's lines, as on a standard PC parallel port, whose
// status bit 80h and control bits 01h, 02h and 08h are inverted between register and
// connector. Status: the drive's lines; control: the PC's lines and the direction of
// the data lines (20h set: input).
inline constexpr std::uint8_t bitBusyIn = 0x80;
inline constexpr std::uint8_t bitDataIn = 0x40;
inline constexpr std::uint8_t bitCmdIn = 0x20;
inline constexpr std::uint8_t bitErrorIn = 0x08;
inline constexpr std::uint8_t bitBusyOut = 0x08;
inline constexpr std::uint8_t bitDataOut = 0x04;
inline constexpr std::uint8_t bitCmdOut = 0x02;
inline constexpr std::uint8_t bitErrorOut = 0x01;
inline constexpr std::uint8_t bitBiDir = 0x20;

class Port {
public:
    virtual ~Port() = default;
    virtual std::uint8_t readData() = 0;
    virtual void writeData(std::uint8_t value) = 0;
    virtual std::uint8_t readStatus() = 0;
    virtual void writeControl(std::uint8_t value) = 0;
};

// I/O base addresses of parallel ports 1 to 4; 0 where a port is absent.
using PortTable = std::array<std::uint16_t, 4>;

// What went wrong opening a port, in words that say what to do.
struct PortError {
    std::string message;
    bool usage = false;  // the command line is at fault (a line map naming no line)
};

// A port that was opened but fails on a register access (the device went away).
class PortFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace vesparo
