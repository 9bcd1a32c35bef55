#pragma once
// A GPIO chip as the kernel's GPIO character device answers for it, at the level of
// the ioctls: chip info, line info (names, consumers, flags), line requests that get
// descriptors of their own, reading and setting values, reconfiguring, freeing. It
// refuses as the kernel does: a line that is held (EBUSY), an offset the chip lacks
// or a malformed request (EINVAL), a value set on an input line (EPERM), and every
// v2 ioctl on a kernel without uAPI v2 (EINVAL). Every change of a line's direction
// or level is recorded in order, and every ioctl counted.
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "link/gpio_port.hpp"

namespace vesparo::test {

class FakeGpioChip {
public:
    struct Line {
        std::string name;
        std::string consumer;  // the holder; empty while free
        int request = -1;      // the descriptor of the request holding it, -1 for none
        bool output = false;
        bool activeLow = false;
        bool level = true;  // the level an output drives (physical)
    };
    struct Change {
        unsigned offset;
        bool output;
        bool level;  // physical; meaningful for an output
        bool operator==(const Change&) const = default;
    };

    // A chip with lines named `lineNames` ("" for an unnamed line).
    FakeGpioChip(std::string name, std::string label, std::vector<std::string> lineNames);
    // The Raspberry Pi 4's: "gpiochip0", "pinctrl-bcm2711", lines GPIO0..GPIO57.
    static std::unique_ptr<FakeGpioChip> raspberryPi();

    std::string name, label;
    std::vector<Line> lines;
    bool v2 = true;  // false: a kernel before uAPI v2
    // The physical level the outside world puts on a line that is no output (high
    // when unset).
    std::function<bool(unsigned offset)> inputLevel;
    // Called after each change of a line, with the change already applied.
    std::function<void(unsigned offset)> changed;
    // How a line request gets its descriptor (numbers from 100 up when unset).
    std::function<int()> newDescriptor;
    // Called when a descriptor is released.
    std::function<void(int fd)> descriptorReleased;
    bool recordChanges = true;

    std::vector<Change> changes;
    std::size_t ioctls = 0;
    std::size_t requestsOpen() const { return requests_.size(); }

    int chipControl(unsigned long request, void* argument);
    int lineControl(int fd, unsigned long request, void* argument);
    void release(int fd);
    bool isRequest(int fd) const { return requests_.count(fd) != 0; }

    // A device over this chip for GpioPort (the chip outlives it).
    std::unique_ptr<GpioDevice> open();

private:
    bool physical(unsigned offset) const;
    void set(unsigned offset, bool output, bool level);
    int configure(const std::vector<unsigned>& offsets, const void* config);

    std::map<int, std::vector<unsigned>> requests_;  // descriptor -> its offsets
    int nextDescriptor_ = 100;
};

}  // namespace vesparo::test
