#include "link/ppdev_port.hpp"

#include <fcntl.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "link/open_port.hpp"

namespace vesparo {

namespace {

constexpr std::uint8_t controlLines = 0x0F;

// Written right after the claim: data lines as inputs and every other bit set, the
// state the connection with the drive starts from.
constexpr std::uint8_t startControl = 0xFF;

class PpdevFile : public PpdevDevice {
public:
    explicit PpdevFile(int fd) : fd_(fd) {}
    ~PpdevFile() override { ::close(fd_); }
    int control(unsigned long request, void* argument) override {
        return ::ioctl(fd_, request, argument) == 0 ? 0 : errno;
    }

private:
    int fd_;
};

std::string describe(int err) { return std::strerror(err); }

}  // namespace

std::string ppdevOpenAdvice(const std::string& path, int err) {
    switch (err) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return "Cannot open " + path + " (" + describe(err) +
               "): load the kernel modules parport_pc and ppdev (sudo modprobe parport_pc ppdev).";
    case EACCES:
    case EPERM:
        return "No permission to open " + path +
               ": join the group lp (sudo usermod -aG lp $USER, then log in again) or run as root.";
    case EBUSY:
        return path + " is busy: unload the printer driver lp (sudo rmmod lp) and end other programs using the port.";
    default:
        return "Cannot open " + path + ": " + describe(err) + ".";
    }
}

std::unique_ptr<PpdevDevice> openPpdevDevice(const std::string& path, PortError& error) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        error.message = ppdevOpenAdvice(path, errno);
        return nullptr;
    }
    return std::make_unique<PpdevFile>(fd);
}

PpdevPort::PpdevPort(std::unique_ptr<PpdevDevice> device, std::string name)
    : device_(std::move(device)), name_(std::move(name)) {}

std::unique_ptr<PpdevPort> PpdevPort::attach(std::unique_ptr<PpdevDevice> device, const std::string& name,
                                             PortError& error, Use use) {
    if (const int err = device->control(PPEXCL, nullptr); err != 0) {
        error.message = "Cannot get exclusive access to " + name + " (" + describe(err) +
                        "): unload the printer driver lp (sudo rmmod lp) and end other programs using the port.";
        return nullptr;
    }
    unsigned int modes = 0;
    if (const int err = device->control(PPGETMODES, &modes); err != 0) {
        error.message = "Cannot ask " + name + " for its modes (" + describe(err) +
                        "): load the kernel modules parport_pc and ppdev (sudo modprobe parport_pc ppdev).";
        return nullptr;
    }
    if (!(modes & PARPORT_MODE_TRISTATE)) {
        error.message = name +
                        " cannot read its data lines (no bidirectional mode): set the port to PS/2 or EPP/ECP "
                        "mode in the BIOS setup.";
        return nullptr;
    }
    if (const int err = device->control(PPCLAIM, nullptr); err != 0) {
        error.message = "Cannot claim " + name + " (" + describe(err) +
                        "): unload the printer driver lp (sudo rmmod lp) and end other programs using the port.";
        return nullptr;
    }
    std::unique_ptr<PpdevPort> port(new PpdevPort(std::move(device), name));
    try {
        if (use == Use::serve) {
            port->writeControl(startControl);
        } else {
            int input = 1;
            port->call(PPDATADIR, &input, "setting the data direction");
            port->dataInput_ = true;
        }
    } catch (const PortFailure& failure) {
        error.message = failure.what();
        return nullptr;
    }
    return port;
}

PpdevPort::~PpdevPort() { device_->control(PPRELEASE, nullptr); }

void PpdevPort::call(unsigned long request, void* argument, const char* what) {
    if (const int err = device_->control(request, argument); err != 0)
        throw PortFailure(name_ + ": " + what + " failed: " + describe(err));
}

std::uint8_t PpdevPort::readData() {
    unsigned char value = 0;
    call(PPRDATA, &value, "reading the data register");
    return value;
}

void PpdevPort::writeData(std::uint8_t value) {
    unsigned char data = value;
    call(PPWDATA, &data, "writing the data register");
}

std::uint8_t PpdevPort::readStatus() {
    unsigned char value = 0;
    call(PPRSTATUS, &value, "reading the status register");
    return value;
}

void PpdevPort::writeControl(std::uint8_t value) {
    const bool input = (value & bitBiDir) != 0;
    if (dataInput_ != input) {
        int direction = input ? 1 : 0;
        call(PPDATADIR, &direction, "setting the data direction");
        dataInput_ = input;
    }
    unsigned char lines = static_cast<unsigned char>(value & controlLines);
    call(PPWCONTROL, &lines, "writing the control register");
}

std::unique_ptr<Port> openPpdevPort(int portNumber, PortError& error) {
    if (portNumber < 1 || portNumber > 4) {
        error.message = "There is no parallel port " + std::to_string(portNumber) + ": ports are numbered 1 to 4.";
        return nullptr;
    }
    const std::string path = "/dev/parport" + std::to_string(portNumber - 1);
    auto device = openPpdevDevice(path, error);
    if (!device) return nullptr;
    return PpdevPort::attach(std::move(device), "parallel port " + std::to_string(portNumber) + " (" + path + ")",
                             error);
}

}  // namespace vesparo
