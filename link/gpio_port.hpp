#pragma once
// The cable on a board's GPIO lines (a Raspberry Pi's header and the like) through the
// kernel's GPIO character device, /dev/gpiochipN, line requests of uAPI v2. The lines
// read and write as a PC's parallel port registers do, so the line routines run over
// it unchanged. Every ioctl goes through GpioDevice, so the translation can be checked
// without a board. Errors: PortError when opening (with what to do), PortFailure on a
// failed access.
//
// Three line requests: the eight data lines with the direction line of the bus driver
// (DIR high: the board drives the drive's data lines), the drive's four lines, and the
// board's four lines to the drive. The direction changes so that the board and the
// drive never drive the bus at once: to input, the data lines turn to input before DIR
// goes low; to output, DIR goes high before the data lines turn to output.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "link/port.hpp"

namespace vesparo {

// The cable's signals, in the order of a line map.
enum class GpioSignal : std::uint8_t {
    d0, d1, d2, d3, d4, d5, d6, d7,
    busyIn, dataIn, cmdIn, errorIn,
    busyOut, dataOut, cmdOut, errorOut,
    dir,
};
inline constexpr std::size_t gpioSignalCount = 17;

// "D0".."D7", "BUSY_IN" ... "ERROR_OUT", "DIR".
const char* gpioSignalName(GpioSignal signal);

// The line a signal is wired to: a line name or an offset on the chip (all digits), and
// whether a transistor stage between the line and the connector inverts it.
struct GpioLineChoice {
    std::string line;
    bool inverted = false;
};
using GpioMap = std::array<GpioLineChoice, gpioSignalCount>;

// The Raspberry Pi header: data GPIO16..23, from the drive GPIO24..27, to the drive
// GPIO4, 5, 6, 12, DIR GPIO13.
GpioMap defaultGpioMap();

// Applies "SIGNAL=LINE,..." (a leading ! on LINE: inverted) to `map`. False and
// `problem` (naming the signal or line) for an unknown signal, a signal without a line,
// or a line named for two signals.
bool applyGpioMap(const std::string& text, GpioMap& map, std::string& problem);

// An open GPIO chip.
class GpioDevice {
public:
    virtual ~GpioDevice() = default;
    // One ioctl on the chip (chip info, line info, line request): 0 or the errno.
    virtual int chipControl(unsigned long request, void* argument) = 0;
    // One ioctl on a line request's descriptor (from GPIO_V2_GET_LINE_IOCTL).
    virtual int lineControl(int lines, unsigned long request, void* argument) = 0;
    // Closes a line request's descriptor; the kernel frees its lines.
    virtual void release(int lines) = 0;
};

// Opens the chip's device file; null and `error` (with what to do) when it cannot.
std::unique_ptr<GpioDevice> openGpioDevice(const std::string& path, PortError& error);

// What to tell the user when `path` cannot be opened with `err`.
std::string gpioOpenAdvice(const std::string& path, int err);

// Where the chips are (<devRoot>/gpiochipN) and how one is opened.
struct GpioPlaces {
    std::string devRoot = "/dev";
    std::function<std::unique_ptr<GpioDevice>(const std::string& path, PortError& error)> openDevice = openGpioDevice;
};

// The chip device files under the places' folder, in the order of their numbers.
std::vector<std::string> gpioChipPaths(const GpioPlaces& places);

struct GpioChipInfo {
    std::string name;
    std::string label;
    unsigned lines = 0;
};
std::optional<GpioChipInfo> gpioChipInfo(GpioDevice& device);

// One line as the chip describes it.
struct GpioLineInfo {
    std::string name;
    std::string consumer;  // who holds it; empty when free
    bool used = false;
};
// 0 or the errno (EINVAL or ENOTTY from a kernel without uAPI v2).
int gpioLineInfo(GpioDevice& device, unsigned offset, GpioLineInfo& info);

// The offset of `line` (a name or an offset) on the chip; nothing when it has no such
// line.
std::optional<unsigned> findGpioLine(GpioDevice& device, const std::string& line);

// The lines of a map resolved on a chip.
struct GpioLines {
    std::array<unsigned, gpioSignalCount> offset{};
    std::array<bool, gpioSignalCount> inverted{};
};

class GpioPort : public Port {
public:
    // As for the parallel port: serving requests every line, the outputs at the levels
    // the connection starts from (control FFh: Busy, Cmd and Error low, Data high),
    // the data lines as inputs and DIR low; looking (a watch of the lines) requests the
    // data lines as inputs with DIR low and the drive's lines, and changes no line.
    enum class Use { serve, look };

    // Requests the lines (consumer "vesparo"). `name` names the chip in messages; null
    // and `error` when a request fails.
    static std::unique_ptr<GpioPort> attach(std::unique_ptr<GpioDevice> device, const std::string& name,
                                            const GpioLines& lines, PortError& error, Use use = Use::serve);
    // Turns the data lines to input, DIR low, and frees every line.
    ~GpioPort() override;

    std::uint8_t readData() override;
    // While the data lines are inputs the byte is kept and driven when they turn to
    // output.
    void writeData(std::uint8_t value) override;
    std::uint8_t readStatus() override;
    // The four lines to the drive, and the direction bit 20h (only when it changes).
    void writeControl(std::uint8_t value) override;

private:
    GpioPort(std::unique_ptr<GpioDevice> device, std::string name, const GpioLines& lines);
    void lineCall(int lines, unsigned long request, void* argument, const char* what);
    void setValues(int lines, std::uint64_t bits, std::uint64_t mask, const char* what);
    std::uint64_t getValues(int lines, std::uint64_t mask, const char* what);
    void configureBus(bool dataOutput);
    void turnDataLines(bool input);

    std::unique_ptr<GpioDevice> device_;
    std::string name_;
    GpioLines lines_;
    int bus_ = -1;      // D0..D7, DIR
    int inputs_ = -1;   // BUSY_IN, DATA_IN, CMD_IN, ERROR_IN
    int outputs_ = -1;  // BUSY_OUT, DATA_OUT, CMD_OUT, ERROR_OUT
    std::uint8_t data_ = 0xFF;          // the last byte written to the data register
    bool dataInput_ = true;
    std::optional<std::uint8_t> outputLevels_;  // the levels last set on the outputs
};

// Opens `chip` (a path, a chip's name or label; empty: the chip that has the map's
// first line by name), resolves the map on it and requests the lines for serving.
// `error.usage` is set when the map is at fault (a line the chip lacks, one line for
// two signals).
std::unique_ptr<Port> openGpioPort(const GpioPlaces& places, const std::string& chip, const GpioMap& map,
                                   PortError& error, GpioPort::Use use = GpioPort::Use::serve);

// The chip `chip` names (as openGpioPort finds it) and its path; null and `error`.
std::unique_ptr<GpioDevice> findGpioChip(const GpioPlaces& places, const std::string& chip, const GpioMap& map,
                                         std::string& path, PortError& error);

// The map's lines on the chip; false and `error` (with `usage` set) when a line is not
// there or one line serves two signals.
bool resolveGpioMap(GpioDevice& device, const GpioMap& map, GpioLines& lines, PortError& error);

}  // namespace vesparo
