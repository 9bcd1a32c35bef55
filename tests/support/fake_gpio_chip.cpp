#include "tests/support/fake_gpio_chip.hpp"

#include <linux/gpio.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

namespace vesparo::test {
namespace {

template <class Struct>
bool paddingClear(const Struct& s) {
    return std::all_of(std::begin(s.padding), std::end(s.padding), [](auto p) { return p == 0; });
}

void copyName(char (&field)[GPIO_MAX_NAME_SIZE], const std::string& text) {
    std::memset(field, 0, sizeof field);
    std::strncpy(field, text.c_str(), sizeof field - 1);
}

// The flags of line `i` and its output value, as the kernel reads a line config: the
// first flags attribute that covers the line, else the default; the value from the
// output values attribute, 0 when none covers the line.
std::uint64_t flagsOf(const gpio_v2_line_config& config, unsigned i) {
    for (unsigned a = 0; a < config.num_attrs; ++a)
        if (config.attrs[a].attr.id == GPIO_V2_LINE_ATTR_ID_FLAGS && (config.attrs[a].mask >> i & 1))
            return config.attrs[a].attr.flags;
    return config.flags;
}

bool outputValueOf(const gpio_v2_line_config& config, unsigned i) {
    for (unsigned a = 0; a < config.num_attrs; ++a)
        if (config.attrs[a].attr.id == GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES && (config.attrs[a].mask >> i & 1))
            return (config.attrs[a].attr.values >> i & 1) != 0;
    return false;
}

bool flagsValid(std::uint64_t flags) {
    const bool in = flags & GPIO_V2_LINE_FLAG_INPUT, out = flags & GPIO_V2_LINE_FLAG_OUTPUT;
    if (in && out) return false;
    if (flags & GPIO_V2_LINE_FLAG_USED) return false;
    if (out && (flags & (GPIO_V2_LINE_FLAG_EDGE_RISING | GPIO_V2_LINE_FLAG_EDGE_FALLING))) return false;
    return true;
}

}  // namespace

FakeGpioChip::FakeGpioChip(std::string chipName, std::string chipLabel, std::vector<std::string> lineNames)
    : name(std::move(chipName)), label(std::move(chipLabel)) {
    for (std::string& lineName : lineNames) {
        Line line;
        line.name = std::move(lineName);
        lines.push_back(std::move(line));
    }
}

std::unique_ptr<FakeGpioChip> FakeGpioChip::raspberryPi() {
    std::vector<std::string> names;
    for (int i = 0; i < 58; ++i) names.push_back("GPIO" + std::to_string(i));
    return std::make_unique<FakeGpioChip>("gpiochip0", "pinctrl-bcm2711", std::move(names));
}

bool FakeGpioChip::physical(unsigned offset) const {
    const Line& line = lines[offset];
    if (line.output) return line.level;
    return inputLevel ? inputLevel(offset) : true;
}

void FakeGpioChip::set(unsigned offset, bool output, bool level) {
    Line& line = lines[offset];
    if (line.output == output && (!output || line.level == level)) return;
    line.output = output;
    if (output) line.level = level;
    if (recordChanges) changes.push_back({offset, output, line.level});
    if (changed) changed(offset);
}

int FakeGpioChip::configure(const std::vector<unsigned>& offsets, const void* argument) {
    const auto& config = *static_cast<const gpio_v2_line_config*>(argument);
    if (config.num_attrs > GPIO_V2_LINE_NUM_ATTRS_MAX || !paddingClear(config)) return EINVAL;
    for (unsigned i = 0; i < offsets.size(); ++i)
        if (!flagsValid(flagsOf(config, i))) return EINVAL;
    // One line after the other, in the order of the request, as the kernel does.
    for (unsigned i = 0; i < offsets.size(); ++i) {
        const std::uint64_t flags = flagsOf(config, i);
        Line& line = lines[offsets[i]];
        line.activeLow = (flags & GPIO_V2_LINE_FLAG_ACTIVE_LOW) != 0;
        if (flags & GPIO_V2_LINE_FLAG_OUTPUT)
            set(offsets[i], true, outputValueOf(config, i) != line.activeLow);
        else if (flags & GPIO_V2_LINE_FLAG_INPUT)
            set(offsets[i], false, line.level);
    }
    return 0;
}

int FakeGpioChip::chipControl(unsigned long request, void* argument) {
    ++ioctls;
    if (request == GPIO_GET_CHIPINFO_IOCTL) {
        auto& info = *static_cast<gpiochip_info*>(argument);
        copyName(info.name, name);
        copyName(info.label, label);
        info.lines = static_cast<std::uint32_t>(lines.size());
        return 0;
    }
    if (request == GPIO_V2_GET_LINEINFO_IOCTL) {
        if (!v2) return EINVAL;
        auto& info = *static_cast<gpio_v2_line_info*>(argument);
        if (info.offset >= lines.size() || !paddingClear(info)) return EINVAL;
        const Line& line = lines[info.offset];
        const unsigned offset = info.offset;
        info = gpio_v2_line_info{};
        info.offset = offset;
        copyName(info.name, line.name);
        copyName(info.consumer, line.consumer);
        info.flags = line.output ? GPIO_V2_LINE_FLAG_OUTPUT : GPIO_V2_LINE_FLAG_INPUT;
        if (!line.consumer.empty()) info.flags |= GPIO_V2_LINE_FLAG_USED;
        if (line.activeLow) info.flags |= GPIO_V2_LINE_FLAG_ACTIVE_LOW;
        return 0;
    }
    if (request == GPIO_V2_GET_LINE_IOCTL) {
        if (!v2) return EINVAL;
        auto& lineRequest = *static_cast<gpio_v2_line_request*>(argument);
        if (lineRequest.num_lines == 0 || lineRequest.num_lines > GPIO_V2_LINES_MAX || !paddingClear(lineRequest))
            return EINVAL;
        std::vector<unsigned> offsets(lineRequest.offsets, lineRequest.offsets + lineRequest.num_lines);
        std::set<unsigned> distinct;
        for (unsigned offset : offsets) {
            if (offset >= lines.size()) return EINVAL;
            if (!lines[offset].consumer.empty() || !distinct.insert(offset).second) return EBUSY;
        }
        if (lineRequest.consumer[0] == '\0') return EINVAL;
        for (unsigned i = 0; i < offsets.size(); ++i)
            if (!flagsValid(flagsOf(lineRequest.config, i))) return EINVAL;
        const int fd = newDescriptor ? newDescriptor() : nextDescriptor_++;
        const std::string consumer(lineRequest.consumer, strnlen(lineRequest.consumer, GPIO_MAX_NAME_SIZE));
        for (unsigned offset : offsets) {
            lines[offset].consumer = consumer;
            lines[offset].request = fd;
        }
        requests_[fd] = offsets;
        configure(offsets, &lineRequest.config);
        lineRequest.fd = fd;
        return 0;
    }
    return ENOTTY;
}

int FakeGpioChip::lineControl(int fd, unsigned long request, void* argument) {
    ++ioctls;
    const auto found = requests_.find(fd);
    if (found == requests_.end()) return EBADF;
    const std::vector<unsigned>& offsets = found->second;
    if (request == GPIO_V2_LINE_SET_CONFIG_IOCTL) return configure(offsets, argument);
    if (request != GPIO_V2_LINE_GET_VALUES_IOCTL && request != GPIO_V2_LINE_SET_VALUES_IOCTL) return ENOTTY;
    auto& values = *static_cast<gpio_v2_line_values*>(argument);
    const std::uint64_t valid = offsets.size() == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << offsets.size()) - 1;
    if (values.mask == 0 || (values.mask & ~valid) != 0) return EINVAL;
    if (request == GPIO_V2_LINE_GET_VALUES_IOCTL) {
        std::uint64_t bits = 0;
        for (unsigned i = 0; i < offsets.size(); ++i)
            if ((values.mask >> i & 1) && physical(offsets[i]) != lines[offsets[i]].activeLow)
                bits |= std::uint64_t{1} << i;
        values.bits = bits;
        return 0;
    }
    for (unsigned i = 0; i < offsets.size(); ++i)
        if ((values.mask >> i & 1) && !lines[offsets[i]].output) return EPERM;
    for (unsigned i = 0; i < offsets.size(); ++i)
        if (values.mask >> i & 1) set(offsets[i], true, (values.bits >> i & 1) != lines[offsets[i]].activeLow);
    return 0;
}

void FakeGpioChip::release(int fd) {
    const auto found = requests_.find(fd);
    if (found == requests_.end()) return;
    for (unsigned offset : found->second) {
        lines[offset].consumer.clear();
        lines[offset].request = -1;
    }
    requests_.erase(found);
    if (descriptorReleased) descriptorReleased(fd);
}

namespace {

class FakeGpioDevice : public GpioDevice {
public:
    explicit FakeGpioDevice(FakeGpioChip& chip) : chip_(chip) {}
    int chipControl(unsigned long request, void* argument) override { return chip_.chipControl(request, argument); }
    int lineControl(int lines, unsigned long request, void* argument) override {
        return chip_.lineControl(lines, request, argument);
    }
    void release(int lines) override { chip_.release(lines); }

private:
    FakeGpioChip& chip_;
};

}  // namespace

std::unique_ptr<GpioDevice> FakeGpioChip::open() { return std::make_unique<FakeGpioDevice>(*this); }

}  // namespace vesparo::test
