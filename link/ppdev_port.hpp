#pragma once
// The parallel port through the kernel's ppdev driver (/dev/parportN). The ioctl calls
// go through PpdevDevice, so the translation of register accesses into ioctls can be
// checked without hardware.
#include <memory>
#include <optional>
#include <string>

#include "link/port.hpp"

namespace vesparo {

class PpdevDevice {
public:
    virtual ~PpdevDevice() = default;
    // One ioctl on the open device: 0 on success, otherwise the errno.
    virtual int control(unsigned long request, void* argument) = 0;
};

// Opens the device file; null and `error` (with what to do) when it cannot.
std::unique_ptr<PpdevDevice> openPpdevDevice(const std::string& path, PortError& error);

// What to tell the user when `path` cannot be opened with `err`.
std::string ppdevOpenAdvice(const std::string& path, int err);

class PpdevPort : public Port {
public:
    // What the port is claimed for: serving the drive writes the control register at
    // once (a claim resets the port); looking (a probe, watching the lines) only turns
    // the data lines to input and changes no line of the PC.
    enum class Use { serve, look };

    // Takes exclusive access, checks for the bidirectional mode and claims the port.
    // `name` names the port in messages. Null and `error` when any step fails.
    static std::unique_ptr<PpdevPort> attach(std::unique_ptr<PpdevDevice> device, const std::string& name,
                                             PortError& error, Use use = Use::serve);
    ~PpdevPort() override;  // releases the port

    std::uint8_t readData() override;
    void writeData(std::uint8_t value) override;
    std::uint8_t readStatus() override;
    // The low four bits go to the control register; the direction bit 20h goes to
    // the data direction, and only when it changes.
    void writeControl(std::uint8_t value) override;

private:
    PpdevPort(std::unique_ptr<PpdevDevice> device, std::string name);
    void call(unsigned long request, void* argument, const char* what);

    std::unique_ptr<PpdevDevice> device_;
    std::string name_;
    std::optional<bool> dataInput_;  // unknown until the first control write
};

}  // namespace vesparo
