#include "link/direct_port.hpp"

#include <cerrno>
#include <cstring>

#include "common/text.hpp"
#include "link/open_port.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#endif

namespace vesparo {

bool dataLinesReadable(Port& port) {
    port.writeControl(0xFF);
    port.writeData(0x55);
    const bool first = port.readData() == 0x55;
    port.writeData(0xAA);
    const bool second = port.readData() == 0xAA;
    port.writeData(0xFF);
    return !(first && second);
}

#if defined(__x86_64__) || defined(__i386__)

namespace {
constexpr unsigned long registerCount = 3;  // data, status, control
}

DirectPort::~DirectPort() { ::ioperm(base_, registerCount, 0); }

std::uint8_t DirectPort::readData() { return ::inb(base_); }
void DirectPort::writeData(std::uint8_t value) { ::outb(value, base_); }
std::uint8_t DirectPort::readStatus() { return ::inb(static_cast<std::uint16_t>(base_ + 1)); }
void DirectPort::writeControl(std::uint8_t value) { ::outb(value, static_cast<std::uint16_t>(base_ + 2)); }

std::unique_ptr<Port> openDirectPort(std::uint16_t baseAddress, PortError& error) {
    const std::string where = "the port at " + Dec2Hex(baseAddress, 0) + "h";
    if (baseAddress == 0 || baseAddress > 0xFFFF - 2) {
        error.message = "No port at base address " + Dec2Hex(baseAddress, 0) + "h for direct port I/O.";
        return nullptr;
    }
    if (::ioperm(baseAddress, registerCount, 1) != 0) {
        const int err = errno;
        error.message = "Direct port I/O on " + where + " was refused (" + std::strerror(err) + "): " +
                        (err == EPERM ? "it needs root or the capability CAP_SYS_RAWIO; otherwise use" : "use") +
                        " the ppdev port access.";
        return nullptr;
    }
    auto port = std::make_unique<DirectPort>(baseAddress);
    if (!dataLinesReadable(*port)) {
        error.message = "The port at " + Dec2Hex(baseAddress, 0) +
                        "h cannot read its data lines (no bidirectional mode): set the port to PS/2 or EPP/ECP mode "
                        "in the BIOS setup.";
        return nullptr;
    }
    return port;
}

#else

std::unique_ptr<Port> openDirectPort(std::uint16_t, PortError& error) {
    error.message = "Direct port I/O exists only on x86 PCs: use the ppdev port access.";
    return nullptr;
}

#endif

}  // namespace vesparo
