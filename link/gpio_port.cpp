#include "link/gpio_port.hpp"

#include <fcntl.h>
#include <linux/gpio.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>

#include "common/suggest.hpp"
#include "common/text.hpp"

namespace vesparo {

namespace {

constexpr const char* consumerName = "vesparo";

constexpr const char* signalNames[gpioSignalCount] = {
    "D0", "D1", "D2", "D3", "D4", "D5", "D6", "D7",
    "BUSY_IN", "DATA_IN", "CMD_IN", "ERROR_IN",
    "BUSY_OUT", "DATA_OUT", "CMD_OUT", "ERROR_OUT",
    "DIR",
};

// Bit numbers in the requests: the bus request holds D0..D7 and DIR, the other two
// their four lines in the order Busy, Data, Cmd, Error.
constexpr unsigned dirBit = 8;
constexpr std::uint64_t dirMask = std::uint64_t{1} << dirBit;
constexpr std::uint64_t dataMask = 0xFF;
constexpr std::uint64_t lineBusy = 0x1, lineData = 0x2, lineCmd = 0x4, lineError = 0x8;
constexpr std::uint64_t allFour = lineBusy | lineData | lineCmd | lineError;

// The control register as written after a claim: data lines input, Busy, Cmd and Error
// low, Data high.
constexpr std::uint8_t startControl = 0xFF;

std::size_t index(GpioSignal signal) { return static_cast<std::size_t>(signal); }

bool allDigits(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string describe(int err) { return std::strerror(err); }

std::string fieldText(const char (&field)[GPIO_MAX_NAME_SIZE]) {
    return std::string(field, strnlen(field, sizeof field));
}

class GpioChipFile : public GpioDevice {
public:
    explicit GpioChipFile(int fd) : fd_(fd) {}
    ~GpioChipFile() override { ::close(fd_); }
    int chipControl(unsigned long request, void* argument) override {
        return ::ioctl(fd_, request, argument) == 0 ? 0 : errno;
    }
    int lineControl(int lines, unsigned long request, void* argument) override {
        return ::ioctl(lines, request, argument) == 0 ? 0 : errno;
    }
    void release(int lines) override { ::close(lines); }

private:
    int fd_;
};

}  // namespace

std::string gpioOpenAdvice(const std::string& path, int err) {
    switch (err) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return "There is no GPIO chip " + path + ": 'vesparo --probe --gpio' lists the chips.";
    case EACCES:
    case EPERM:
        return "No permission to open " + path +
               ": join the group gpio (sudo usermod -aG gpio $USER, then log in again), or give the chips to a "
               "group of yours with a udev rule (SUBSYSTEM==\"gpio\", KERNEL==\"gpiochip*\", GROUP=\"gpio\", "
               "MODE=\"0660\").";
    default:
        return "Cannot open " + path + ": " + describe(err) + ".";
    }
}

namespace {

// A line configuration from each line's flags: the first line's as the default, the
// others as attributes, and the output values of the output lines.
gpio_v2_line_config lineConfig(const std::vector<std::uint64_t>& flags, std::uint64_t values) {
    gpio_v2_line_config config{};
    config.flags = flags.front();
    std::map<std::uint64_t, std::uint64_t> masks;  // flags -> the lines that have them
    std::uint64_t outputs = 0;
    for (std::size_t i = 0; i < flags.size(); ++i) {
        if (flags[i] != config.flags) masks[flags[i]] |= std::uint64_t{1} << i;
        if (flags[i] & GPIO_V2_LINE_FLAG_OUTPUT) outputs |= std::uint64_t{1} << i;
    }
    for (const auto& [lineFlags, mask] : masks) {
        gpio_v2_line_config_attribute& attribute = config.attrs[config.num_attrs++];
        attribute.attr.id = GPIO_V2_LINE_ATTR_ID_FLAGS;
        attribute.attr.flags = lineFlags;
        attribute.mask = mask;
    }
    if (outputs != 0) {
        gpio_v2_line_config_attribute& attribute = config.attrs[config.num_attrs++];
        attribute.attr.id = GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES;
        attribute.attr.values = values;
        attribute.mask = outputs;
    }
    return config;
}

std::uint64_t lineFlags(bool output, bool inverted) {
    const std::uint64_t direction = output ? GPIO_V2_LINE_FLAG_OUTPUT : GPIO_V2_LINE_FLAG_INPUT;
    return direction | (inverted ? GPIO_V2_LINE_FLAG_ACTIVE_LOW : 0);
}

struct LineGroup {
    std::vector<GpioSignal> signals;
    std::vector<bool> output;
};

const LineGroup busGroup = {
    {GpioSignal::d0, GpioSignal::d1, GpioSignal::d2, GpioSignal::d3, GpioSignal::d4, GpioSignal::d5, GpioSignal::d6,
     GpioSignal::d7, GpioSignal::dir},
    {false, false, false, false, false, false, false, false, true}};
const LineGroup inputGroup = {{GpioSignal::busyIn, GpioSignal::dataIn, GpioSignal::cmdIn, GpioSignal::errorIn},
                              {false, false, false, false}};
const LineGroup outputGroup = {{GpioSignal::busyOut, GpioSignal::dataOut, GpioSignal::cmdOut, GpioSignal::errorOut},
                               {true, true, true, true}};

std::vector<std::uint64_t> groupFlags(const LineGroup& group, const GpioLines& lines, bool dataOutput = false) {
    std::vector<std::uint64_t> flags;
    for (std::size_t i = 0; i < group.signals.size(); ++i)
        flags.push_back(lineFlags(group.output[i] || dataOutput, lines.inverted[index(group.signals[i])]));
    return flags;
}

// The board's four lines for a control register value, as levels: bit set = high.
std::uint8_t outputLevels(std::uint8_t control) {
    std::uint8_t levels = 0;
    if (!(control & bitBusyOut)) levels |= lineBusy;
    if (control & bitDataOut) levels |= lineData;
    if (!(control & bitCmdOut)) levels |= lineCmd;
    if (!(control & bitErrorOut)) levels |= lineError;
    return levels;
}

std::vector<GpioLineInfo> allLineInfo(GpioDevice& device, unsigned count, int& err) {
    std::vector<GpioLineInfo> lines(count);
    err = 0;
    for (unsigned offset = 0; offset < count && err == 0; ++offset) err = gpioLineInfo(device, offset, lines[offset]);
    return lines;
}

}  // namespace

const char* gpioSignalName(GpioSignal signal) { return signalNames[index(signal)]; }

GpioMap defaultGpioMap() {
    GpioMap map;
    for (int i = 0; i < 8; ++i) map[i].line = "GPIO" + std::to_string(16 + i);
    const char* lines[] = {"GPIO24", "GPIO25", "GPIO26", "GPIO27", "GPIO4", "GPIO5", "GPIO6", "GPIO12", "GPIO13"};
    for (std::size_t i = 0; i < std::size(lines); ++i) map[8 + i].line = lines[i];
    return map;
}

bool applyGpioMap(const std::string& mapText, GpioMap& map, std::string& problem) {
    std::vector<std::string> known(std::begin(signalNames), std::end(signalNames));
    std::size_t start = 0;
    while (start <= mapText.size()) {
        std::size_t end = mapText.find(',', start);
        if (end == std::string::npos) end = mapText.size();
        const std::string term = mapText.substr(start, end - start);
        start = end + 1;
        const std::size_t equals = term.find('=');
        if (equals == std::string::npos || equals == 0) {
            problem = "--gpio-map: '" + term + "' names no signal (SIGNAL=LINE, e.g. D0=GPIO16)";
            return false;
        }
        const std::string signal = upper(term.substr(0, equals));
        const auto found = std::find(known.begin(), known.end(), signal);
        if (found == known.end()) {
            problem = "--gpio-map: unknown signal " + term.substr(0, equals) + didYouMean(signal, known) +
                      " (the signals: D0..D7, BUSY_IN, DATA_IN, CMD_IN, ERROR_IN, BUSY_OUT, DATA_OUT, CMD_OUT, "
                      "ERROR_OUT, DIR)";
            return false;
        }
        GpioLineChoice choice;
        choice.line = term.substr(equals + 1);
        if (choice.line.rfind('!', 0) == 0) {
            choice.inverted = true;
            choice.line.erase(0, 1);
        }
        if (choice.line.empty()) {
            problem = "--gpio-map: " + signal + " has no line (" + signal + "=LINE, a line name or offset)";
            return false;
        }
        map[static_cast<std::size_t>(found - known.begin())] = choice;
        if (end == mapText.size()) break;
    }
    for (std::size_t i = 0; i < gpioSignalCount; ++i)
        for (std::size_t j = i + 1; j < gpioSignalCount; ++j)
            if (map[i].line == map[j].line) {
                problem = "--gpio-map: line " + map[i].line + " is named for both " + signalNames[i] + " and " +
                          signalNames[j];
                return false;
            }
    return true;
}

std::unique_ptr<GpioDevice> openGpioDevice(const std::string& path, PortError& error) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        error.message = gpioOpenAdvice(path, errno);
        return nullptr;
    }
    return std::make_unique<GpioChipFile>(fd);
}

std::vector<std::string> gpioChipPaths(const GpioPlaces& places) {
    std::vector<std::pair<unsigned long, std::string>> chips;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(places.devRoot, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("gpiochip", 0) != 0 || !allDigits(name.substr(8)) || name.size() > 17) continue;
        chips.emplace_back(std::stoul(name.substr(8)), entry.path().string());
    }
    std::sort(chips.begin(), chips.end());
    std::vector<std::string> paths;
    for (const auto& chip : chips) paths.push_back(chip.second);
    return paths;
}

std::optional<GpioChipInfo> gpioChipInfo(GpioDevice& device) {
    gpiochip_info info{};
    if (device.chipControl(GPIO_GET_CHIPINFO_IOCTL, &info) != 0) return std::nullopt;
    return GpioChipInfo{fieldText(info.name), fieldText(info.label), info.lines};
}

int gpioLineInfo(GpioDevice& device, unsigned offset, GpioLineInfo& info) {
    gpio_v2_line_info line{};
    line.offset = offset;
    if (const int err = device.chipControl(GPIO_V2_GET_LINEINFO_IOCTL, &line); err != 0) return err;
    info.name = fieldText(line.name);
    info.consumer = fieldText(line.consumer);
    info.used = (line.flags & GPIO_V2_LINE_FLAG_USED) != 0;
    return 0;
}

std::optional<unsigned> findGpioLine(GpioDevice& device, const std::string& line) {
    const std::optional<GpioChipInfo> chip = gpioChipInfo(device);
    if (!chip) return std::nullopt;
    if (allDigits(line)) {
        const unsigned long offset = line.size() > 9 ? chip->lines : std::stoul(line);
        if (offset < chip->lines) return static_cast<unsigned>(offset);
        return std::nullopt;
    }
    GpioLineInfo info;
    for (unsigned offset = 0; offset < chip->lines; ++offset)
        if (gpioLineInfo(device, offset, info) == 0 && info.name == line) return offset;
    return std::nullopt;
}

bool resolveGpioMap(GpioDevice& device, const GpioMap& map, GpioLines& lines, PortError& error) {
    const std::optional<GpioChipInfo> chip = gpioChipInfo(device);
    int err = 0;
    const std::vector<GpioLineInfo> infos = chip ? allLineInfo(device, chip->lines, err) : std::vector<GpioLineInfo>{};
    for (std::size_t i = 0; i < gpioSignalCount; ++i) {
        const std::string& line = map[i].line;
        std::optional<unsigned> offset;
        if (allDigits(line)) {
            if (line.size() <= 9 && std::stoul(line) < infos.size()) offset = static_cast<unsigned>(std::stoul(line));
        } else {
            for (unsigned o = 0; o < infos.size() && !offset; ++o)
                if (infos[o].name == line) offset = o;
        }
        if (!offset) {
            error.message = "The chip has no line " + line + " for " + signalNames[i] +
                            ": map it to a line the chip has with --gpio-map=" + signalNames[i] +
                            "=LINE ('vesparo --probe --gpio' lists the map's lines).";
            error.usage = true;
            return false;
        }
        for (std::size_t j = 0; j < i; ++j)
            if (lines.offset[j] == *offset) {
                error.message = "Line " + line + " (offset " + std::to_string(*offset) + ") is mapped to both " +
                                signalNames[j] + " and " + signalNames[i] + ": give each signal a line of its own.";
                error.usage = true;
                return false;
            }
        lines.offset[i] = *offset;
        lines.inverted[i] = map[i].inverted;
    }
    return true;
}

GpioPort::GpioPort(std::unique_ptr<GpioDevice> device, std::string name, const GpioLines& lines)
    : device_(std::move(device)), name_(std::move(name)), lines_(lines) {}

std::unique_ptr<GpioPort> GpioPort::attach(std::unique_ptr<GpioDevice> device, const std::string& name,
                                           const GpioLines& lines, PortError& error, Use use) {
    std::unique_ptr<GpioPort> port(new GpioPort(std::move(device), name, lines));
    const auto request = [&](const LineGroup& group, std::uint64_t values, int& fd) {
        gpio_v2_line_request lineRequest{};
        for (std::size_t i = 0; i < group.signals.size(); ++i)
            lineRequest.offsets[i] = lines.offset[index(group.signals[i])];
        std::strncpy(lineRequest.consumer, consumerName, sizeof lineRequest.consumer - 1);
        lineRequest.config = lineConfig(groupFlags(group, lines), values);
        lineRequest.num_lines = static_cast<std::uint32_t>(group.signals.size());
        const int err = port->device_->chipControl(GPIO_V2_GET_LINE_IOCTL, &lineRequest);
        if (err == 0) {
            fd = lineRequest.fd;
            return true;
        }
        if (err == EBUSY) {
            std::string held;
            for (GpioSignal signal : group.signals) {
                GpioLineInfo info;
                if (gpioLineInfo(*port->device_, lines.offset[index(signal)], info) == 0 && info.used)
                    held += std::string(held.empty() ? "" : ", ") + (info.name.empty() ? "line" : info.name) + " (" +
                            gpioSignalName(signal) + ") by " + (info.consumer.empty() ? "the kernel" : info.consumer);
            }
            error.message = name + ": a line is held by another program or driver" +
                            (held.empty() ? std::string() : " (" + held + ")") +
                            ": end that program, free the line (a device tree overlay such as SPI or I2C may "
                            "claim it), or map the signal to another line with --gpio-map.";
        } else {
            error.message = name + ": the line request failed: " + describe(err) + ".";
        }
        return false;
    };
    // DIR low and the data lines inputs; the outputs at the connection's start levels.
    if (!request(busGroup, 0, port->bus_) || !request(inputGroup, 0, port->inputs_)) return nullptr;
    if (use == Use::serve) {
        const std::uint8_t levels = outputLevels(startControl);
        if (!request(outputGroup, levels, port->outputs_)) return nullptr;
        port->outputLevels_ = levels;
    }
    return port;
}

GpioPort::~GpioPort() {
    try {
        if (!dataInput_) turnDataLines(true);
    } catch (const PortFailure&) {
        // The chip went away; the kernel frees the lines all the same.
    }
    for (int lines : {outputs_, inputs_, bus_})
        if (lines >= 0) device_->release(lines);
}

void GpioPort::lineCall(int lines, unsigned long request, void* argument, const char* what) {
    if (const int err = device_->lineControl(lines, request, argument); err != 0)
        throw PortFailure(name_ + ": " + what + " failed: " + describe(err));
}

void GpioPort::setValues(int lines, std::uint64_t bits, std::uint64_t mask, const char* what) {
    gpio_v2_line_values values{};
    values.bits = bits;
    values.mask = mask;
    lineCall(lines, GPIO_V2_LINE_SET_VALUES_IOCTL, &values, what);
}

std::uint64_t GpioPort::getValues(int lines, std::uint64_t mask, const char* what) {
    gpio_v2_line_values values{};
    values.mask = mask;
    lineCall(lines, GPIO_V2_LINE_GET_VALUES_IOCTL, &values, what);
    return values.bits;
}

// The bus request reconfigured while DIR is high: DIR stays an output at high level
// (a line left out of the output values would drop to low), the data lines turn.
void GpioPort::configureBus(bool dataOutput) {
    std::vector<std::uint64_t> flags = groupFlags(busGroup, lines_, dataOutput);
    gpio_v2_line_config config = lineConfig(flags, data_ | dirMask);
    lineCall(bus_, GPIO_V2_LINE_SET_CONFIG_IOCTL, &config, "turning the data lines");
}

void GpioPort::turnDataLines(bool input) {
    if (input) {
        configureBus(false);
        setValues(bus_, 0, dirMask, "setting DIR low");
    } else {
        setValues(bus_, dirMask, dirMask, "setting DIR high");
        configureBus(true);
    }
    dataInput_ = input;
}

std::uint8_t GpioPort::readData() {
    return static_cast<std::uint8_t>(getValues(bus_, dataMask, "reading the data lines"));
}

void GpioPort::writeData(std::uint8_t value) {
    if (outputs_ < 0) throw PortFailure(name_ + ": the lines are only watched");
    data_ = value;
    if (!dataInput_) setValues(bus_, value, dataMask, "setting the data lines");
}

std::uint8_t GpioPort::readStatus() {
    const std::uint64_t levels = getValues(inputs_, allFour, "reading the drive's lines");
    std::uint8_t status = 0;
    if (!(levels & lineBusy)) status |= bitBusyIn;
    if (levels & lineData) status |= bitDataIn;
    if (levels & lineCmd) status |= bitCmdIn;
    if (levels & lineError) status |= bitErrorIn;
    return status;
}

void GpioPort::writeControl(std::uint8_t value) {
    if (outputs_ < 0) throw PortFailure(name_ + ": the lines are only watched");
    const bool input = (value & bitBiDir) != 0;
    if (input != dataInput_) turnDataLines(input);
    const std::uint8_t levels = outputLevels(value);
    if (levels != outputLevels_) {
        setValues(outputs_, levels, allFour, "setting the lines to the drive");
        outputLevels_ = levels;
    }
}

std::unique_ptr<GpioDevice> findGpioChip(const GpioPlaces& places, const std::string& chip, const GpioMap& map,
                                         std::string& path, PortError& error) {
    if (chip.find('/') != std::string::npos) {
        path = chip;
        return places.openDevice(chip, error);
    }
    const std::vector<std::string> paths = gpioChipPaths(places);
    if (paths.empty()) {
        error.message = "There is no GPIO chip (nothing at " + places.devRoot +
                        "/gpiochip*): this needs a board with GPIO lines and a kernel with the GPIO character "
                        "device (CONFIG_GPIO_CDEV).";
        return nullptr;
    }
    const std::string& firstLine = map[0].line;
    PortError openFailure;
    for (const std::string& candidate : paths) {
        PortError failure;
        auto device = places.openDevice(candidate, failure);
        if (!device) {
            if (openFailure.message.empty()) openFailure = failure;
            continue;
        }
        const std::optional<GpioChipInfo> info = gpioChipInfo(*device);
        if (!info) continue;
        const bool chosen = chip.empty() ? (allDigits(firstLine) || findGpioLine(*device, firstLine).has_value())
                                         : info->name == chip || info->label == chip;
        if (chosen) {
            path = candidate;
            return device;
        }
    }
    const std::string which = openFailure.message.empty() ? "No GPIO chip" : "No GPIO chip this user can open";
    error.message = chip.empty() ? which + " has a line named " + firstLine
                                 : which + " is named or labelled " + chip;
    // A chip that cannot be opened may be the one: say why it cannot.
    const std::string listed = "'vesparo --probe --gpio' lists the chips";
    if (!openFailure.message.empty())
        error.message += ". " + openFailure.message;
    else
        error.message += chip.empty() ? ": name the chip with --gpio=CHIP (" + listed + ")." : ": " + listed + ".";
    return nullptr;
}

std::unique_ptr<Port> openGpioPort(const GpioPlaces& places, const std::string& chip, const GpioMap& map,
                                   PortError& error, GpioPort::Use use) {
    std::string path;
    auto device = findGpioChip(places, chip, map, path, error);
    if (!device) return nullptr;
    const std::optional<GpioChipInfo> info = gpioChipInfo(*device);
    if (!info) {
        error.message = path + " is no GPIO chip (it does not answer the chip's info request).";
        return nullptr;
    }
    GpioLineInfo first;
    if (const int err = info->lines > 0 ? gpioLineInfo(*device, 0, first) : 0; err == EINVAL || err == ENOTTY) {
        error.message = "The kernel's GPIO interface at " + path +
                        " is older than uAPI v2: vesparo needs Linux 5.10 or later (a newer kernel, e.g. "
                        "sudo apt full-upgrade on Raspberry Pi OS).";
        return nullptr;
    }
    GpioLines lines;
    if (!resolveGpioMap(*device, map, lines, error)) return nullptr;
    const std::string name =
        "GPIO chip " + path + " (" + info->name + (info->label.empty() ? "" : ", " + info->label) + ")";
    return GpioPort::attach(std::move(device), name, lines, error, use);
}

}  // namespace vesparo
