#include "link/direct_port.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/text.hpp"
#include "link/open_port.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#endif

namespace vesparo {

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
    if (::geteuid() != 0) {
        error.message = "Direct port I/O on " + where + " needs root: run as root, or use the ppdev port access.";
        return nullptr;
    }
    if (::ioperm(baseAddress, registerCount, 1) != 0) {
        error.message = "Direct port I/O on " + where + " was refused (" + std::strerror(errno) +
                        "): it needs root with the capability CAP_SYS_RAWIO; otherwise use the ppdev port access.";
        return nullptr;
    }
    return std::make_unique<DirectPort>(baseAddress);
}

#else

std::unique_ptr<Port> openDirectPort(std::uint16_t, PortError& error) {
    error.message = "Direct port I/O exists only on x86 PCs: use the ppdev port access.";
    return nullptr;
}

#endif

}  // namespace vesparo
