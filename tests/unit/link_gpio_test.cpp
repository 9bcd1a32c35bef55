#include <gtest/gtest.h>
#include <linux/gpio.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>

#include "link/gpio_port.hpp"
#include "tests/support/fake_gpio_chip.hpp"
#include "tests/support/gpio_cable_bridge.hpp"
#include "tests/support/temp_dir.hpp"

namespace vesparo {
namespace {

using test::FakeGpioChip;

unsigned offsetOf(const char* name) { return static_cast<unsigned>(std::stoi(std::string(name).substr(4))); }

TEST(GpioMap, DefaultIsTheRaspberryPiHeaderAndChangesApplyWithInversion) {
    GpioMap map = defaultGpioMap();
    EXPECT_EQ(map[0].line, "GPIO16");
    EXPECT_EQ(map[7].line, "GPIO23");
    EXPECT_EQ(map[static_cast<int>(GpioSignal::busyIn)].line, "GPIO24");
    EXPECT_EQ(map[static_cast<int>(GpioSignal::errorOut)].line, "GPIO12");
    EXPECT_EQ(map[static_cast<int>(GpioSignal::dir)].line, "GPIO13");
    std::string problem;
    ASSERT_TRUE(applyGpioMap("busy_in=!GPIO2,DIR=3", map, problem)) << problem;
    EXPECT_EQ(map[static_cast<int>(GpioSignal::busyIn)].line, "GPIO2");
    EXPECT_TRUE(map[static_cast<int>(GpioSignal::busyIn)].inverted);
    EXPECT_EQ(map[static_cast<int>(GpioSignal::dir)].line, "3");
    EXPECT_FALSE(map[static_cast<int>(GpioSignal::dir)].inverted);
}

TEST(GpioMap, FaultsNameTheSignalOrLine) {
    const struct {
        const char* text;
        const char* problem;
    } cases[] = {
        {"DAT_IN=GPIO2", "--gpio-map: unknown signal DAT_IN; did you mean 'DATA_IN'?"},
        {"D0=", "--gpio-map: D0 has no line"},
        {"D0=!", "--gpio-map: D0 has no line"},
        {"GPIO2", "--gpio-map: 'GPIO2' names no signal"},
        {"=GPIO2", "--gpio-map: '=GPIO2' names no signal"},
        {"D0=GPIO17", "--gpio-map: line GPIO17 is named for both D0 and D1"},
        {"DIR=GPIO4", "--gpio-map: line GPIO4 is named for both BUSY_OUT and DIR"},
    };
    for (const auto& c : cases) {
        GpioMap map = defaultGpioMap();
        std::string problem;
        EXPECT_FALSE(applyGpioMap(c.text, map, problem)) << c.text;
        EXPECT_EQ(problem.rfind(c.problem, 0), 0u) << c.text << ": " << problem;
    }
}

class GpioPortTest : public ::testing::Test {
protected:
    std::unique_ptr<GpioPort> attach(GpioPort::Use use = GpioPort::Use::serve) {
        GpioLines lines = test::GpioCableBridge::wire(*chip, map);
        PortError error;
        auto port = GpioPort::attach(chip->open(), "GPIO chip /dev/gpiochip0", lines, error, use);
        message = error.message;
        return port;
    }
    const FakeGpioChip::Line& line(const char* name) { return chip->lines[offsetOf(name)]; }
    void setInput(const char* name, bool level) { inputs[offsetOf(name)] = level; }

    std::unique_ptr<FakeGpioChip> chip = FakeGpioChip::raspberryPi();
    GpioMap map = defaultGpioMap();
    std::map<unsigned, bool> inputs;
    std::string message;

    void SetUp() override {
        chip->inputLevel = [this](unsigned offset) {
            const auto found = inputs.find(offset);
            return found == inputs.end() || found->second;
        };
    }
};

TEST_F(GpioPortTest, AttachRequestsThreeGroupsAtTheConnectionsStartLevels) {
    auto port = attach();
    ASSERT_TRUE(port) << message;
    EXPECT_EQ(chip->requestsOpen(), 3u);
    for (const char* name : {"GPIO16", "GPIO23", "GPIO24", "GPIO27", "GPIO4", "GPIO12", "GPIO13"})
        EXPECT_EQ(line(name).consumer, "vesparo") << name;
    EXPECT_FALSE(line("GPIO16").output);
    EXPECT_TRUE(line("GPIO13").output);
    EXPECT_FALSE(line("GPIO13").level) << "DIR low: the drive's side is not driven";
    // Control FFh: Busy, Cmd and Error low, Data high.
    EXPECT_FALSE(line("GPIO4").level);
    EXPECT_TRUE(line("GPIO5").level);
    EXPECT_FALSE(line("GPIO6").level);
    EXPECT_FALSE(line("GPIO12").level);
    port.reset();
    EXPECT_EQ(chip->requestsOpen(), 0u);
    EXPECT_EQ(line("GPIO16").consumer, "");
}

TEST_F(GpioPortTest, RegistersReadAndWriteAsAParallelPort) {
    auto port = attach();
    ASSERT_TRUE(port) << message;
    // Busy low, Data high, Cmd low, Error high: 80h set for Busy low, 40h and 08h set.
    setInput("GPIO24", false);
    setInput("GPIO26", false);
    EXPECT_EQ(port->readStatus(), bitBusyIn | bitDataIn | bitErrorIn);
    for (int bit = 0; bit < 8; ++bit) setInput(("GPIO" + std::to_string(16 + bit)).c_str(), (0xA5 >> bit) & 1);
    EXPECT_EQ(port->readData(), 0xA5);
    // Busy and Cmd bits clear: high; Data bit clear: low; Error bit set: low.
    port->writeControl(0xF1);
    EXPECT_TRUE(line("GPIO4").level);
    EXPECT_FALSE(line("GPIO5").level);
    EXPECT_TRUE(line("GPIO6").level);
    EXPECT_FALSE(line("GPIO12").level);
    // A byte written while the lines are inputs is driven once they turn to output.
    port->writeData(0x3C);
    EXPECT_FALSE(line("GPIO18").output);
    port->writeControl(0xD1);
    for (int bit = 0; bit < 8; ++bit) {
        const auto& data = chip->lines[16 + bit];
        EXPECT_TRUE(data.output);
        EXPECT_EQ(data.level, ((0x3C >> bit) & 1) != 0) << bit;
    }
    port->writeData(0xC3);
    EXPECT_EQ(port->readData(), 0xC3);
}

TEST_F(GpioPortTest, InvertedLinesReadAndWriteTheSameRegisters) {
    std::string problem;
    ASSERT_TRUE(applyGpioMap("BUSY_IN=!GPIO24,DATA_OUT=!GPIO5,D0=!GPIO16,DIR=!GPIO13", map, problem)) << problem;
    auto port = attach();
    ASSERT_TRUE(port) << message;
    EXPECT_TRUE(line("GPIO13").level) << "DIR low at the bus driver, through the transistor";
    EXPECT_FALSE(line("GPIO5").level) << "Data high at the connector";
    setInput("GPIO24", true);  // the connector's Busy is low
    setInput("GPIO16", false);
    EXPECT_EQ(port->readStatus() & bitBusyIn, bitBusyIn);
    EXPECT_EQ(port->readData(), 0xFF);
    port->writeData(0xFE);
    port->writeControl(0xDF);
    EXPECT_FALSE(line("GPIO13").level) << "DIR high at the bus driver";
    EXPECT_TRUE(line("GPIO16").level) << "D0 low at the connector";
}

// The order of direction changes: to output DIR goes high first, to input the data
// lines turn first; DIR never drops while the data lines turn.
TEST_F(GpioPortTest, TheBusTurnsWithoutBothSidesDriving) {
    auto port = attach();
    ASSERT_TRUE(port) << message;
    chip->changes.clear();
    port->writeControl(0xDF);
    std::vector<FakeGpioChip::Change> toOutput = {{13, true, true}};
    for (unsigned d = 16; d < 24; ++d) toOutput.push_back({d, true, true});
    EXPECT_EQ(chip->changes, toOutput);
    chip->changes.clear();
    port->writeControl(0xFF);
    std::vector<FakeGpioChip::Change> toInput;
    for (unsigned d = 16; d < 24; ++d) toInput.push_back({d, false, true});
    toInput.push_back({13, true, false});
    EXPECT_EQ(chip->changes, toInput);
    // A control write that keeps the direction turns nothing.
    chip->changes.clear();
    const std::size_t before = chip->ioctls;
    port->writeControl(0xFF);
    EXPECT_TRUE(chip->changes.empty());
    EXPECT_EQ(chip->ioctls, before);
}

// What each register access costs in ioctls: the data lines and the drive's lines one
// each, a line change one, a turn of the bus two, an unchanged control write none.
TEST_F(GpioPortTest, EachRegisterAccessIsAsFewIoctlsAsItNeeds) {
    auto port = attach();
    ASSERT_TRUE(port) << message;
    const auto cost = [this](const std::function<void()>& access) {
        const std::size_t before = chip->ioctls;
        access();
        return chip->ioctls - before;
    };
    EXPECT_EQ(cost([&] { port->readStatus(); }), 1u);
    EXPECT_EQ(cost([&] { port->readData(); }), 1u);
    EXPECT_EQ(cost([&] { port->writeData(0x12); }), 0u) << "kept while the lines are inputs";
    EXPECT_EQ(cost([&] { port->writeControl(0xF7); }), 1u) << "Busy high";
    EXPECT_EQ(cost([&] { port->writeControl(0xD7); }), 2u) << "DIR high, then the lines";
    EXPECT_EQ(cost([&] { port->writeData(0x34); }), 1u);
    EXPECT_EQ(cost([&] { port->writeControl(0xD3); }), 1u) << "Data low";
    EXPECT_EQ(cost([&] { port->writeControl(0xD3); }), 0u);
    EXPECT_EQ(cost([&] { port->writeControl(0xF3); }), 2u) << "the lines, then DIR low";
}

TEST_F(GpioPortTest, TheEndTurnsTheDataLinesToInputThenDirLowAndFreesEveryLine) {
    auto port = attach();
    ASSERT_TRUE(port) << message;
    port->writeControl(0xDF);
    chip->changes.clear();
    port.reset();
    ASSERT_EQ(chip->changes.size(), 9u);
    EXPECT_EQ(chip->changes.back(), (FakeGpioChip::Change{13, true, false}));
    EXPECT_EQ(chip->requestsOpen(), 0u);
}

TEST_F(GpioPortTest, WatchingRequestsNoOutputAndDrivesNothing) {
    auto port = attach(GpioPort::Use::look);
    ASSERT_TRUE(port) << message;
    EXPECT_EQ(chip->requestsOpen(), 2u);
    EXPECT_EQ(line("GPIO4").consumer, "");
    EXPECT_THROW(port->writeControl(0xDF), PortFailure);
    EXPECT_FALSE(line("GPIO16").output);
}

TEST_F(GpioPortTest, AHeldLineIsNamedWithItsHolder) {
    chip->lines[25].consumer = "spi0";
    EXPECT_FALSE(attach());
    EXPECT_NE(message.find("GPIO25 (DATA_IN) by spi0"), std::string::npos) << message;
    EXPECT_NE(message.find("--gpio-map"), std::string::npos) << message;
    EXPECT_EQ(chip->requestsOpen(), 0u) << "the requests made before are freed";
}

TEST(FakeGpioChip, RefusesAsTheKernelDoes) {
    auto chip = FakeGpioChip::raspberryPi();
    auto device = chip->open();
    gpio_v2_line_request request{};
    request.offsets[0] = 17;
    request.num_lines = 1;
    std::strcpy(request.consumer, "test");
    request.config.flags = GPIO_V2_LINE_FLAG_INPUT;
    ASSERT_EQ(device->chipControl(GPIO_V2_GET_LINE_IOCTL, &request), 0);
    const int fd = request.fd;
    EXPECT_EQ(device->chipControl(GPIO_V2_GET_LINE_IOCTL, &request), EBUSY) << "a line held twice";
    gpio_v2_line_values values{1, 1};
    EXPECT_EQ(device->lineControl(fd, GPIO_V2_LINE_SET_VALUES_IOCTL, &values), EPERM) << "a value on an input";
    request.offsets[0] = 58;
    EXPECT_EQ(device->chipControl(GPIO_V2_GET_LINE_IOCTL, &request), EINVAL) << "an unknown line";
    gpio_v2_line_info info{};
    info.offset = 17;
    ASSERT_EQ(device->chipControl(GPIO_V2_GET_LINEINFO_IOCTL, &info), 0);
    EXPECT_STREQ(info.name, "GPIO17");
    EXPECT_STREQ(info.consumer, "test");
    EXPECT_TRUE(info.flags & GPIO_V2_LINE_FLAG_USED);
    device->release(fd);
    EXPECT_EQ(device->lineControl(fd, GPIO_V2_LINE_GET_VALUES_IOCTL, &values), EBADF);
    chip->v2 = false;
    EXPECT_EQ(device->chipControl(GPIO_V2_GET_LINEINFO_IOCTL, &info), EINVAL);
}

class GpioOpen : public ::testing::Test {
protected:
    void SetUp() override {
        test::writeText(dir.file("gpiochip0"), "");
        test::writeText(dir.file("gpiochip1"), "");
        places.devRoot = dir.path();
        places.openDevice = [this](const std::string& path, PortError& error) -> std::unique_ptr<GpioDevice> {
            if (path == dir.file("gpiochip0")) return expander.open();
            if (path == dir.file("gpiochip1")) return header->open();
            error.message = "There is no GPIO chip " + path;
            return nullptr;
        };
    }
    std::unique_ptr<Port> open(const std::string& chip, const GpioMap& map = defaultGpioMap()) {
        PortError error;
        auto port = openGpioPort(places, chip, map, error);
        message = error.message;
        usage = error.usage;
        return port;
    }

    test::TempDir dir;
    FakeGpioChip expander{"gpiochip0", "raspberrypi-exp-gpio", {"BT_ON", "WL_ON", "PWR_LED_OFF"}};
    std::unique_ptr<FakeGpioChip> header = FakeGpioChip::raspberryPi();
    GpioPlaces places;
    std::string message;
    bool usage = false;
};

TEST_F(GpioOpen, TheChipIsFoundByPathNameLabelOrItsLines) {
    for (const std::string& chip : {std::string(), dir.file("gpiochip1"), std::string("pinctrl-bcm2711")}) {
        EXPECT_TRUE(open(chip)) << chip << ": " << message;
        EXPECT_EQ(header->requestsOpen(), 0u);
    }
    header->name = "gpiochip4";
    EXPECT_TRUE(open("gpiochip4")) << message;
}

TEST_F(GpioOpen, RefusalsSayWhatToDo) {
    EXPECT_FALSE(open("nosuch"));
    EXPECT_EQ(message, "No GPIO chip is named or labelled nosuch: 'vesparo --probe --gpio' lists the chips.");
    EXPECT_FALSE(usage);

    EXPECT_FALSE(open("gpiochip0"));
    EXPECT_NE(message.find("The chip has no line GPIO16 for D0"), std::string::npos) << message;
    EXPECT_TRUE(usage);

    GpioMap map = defaultGpioMap();
    std::string problem;
    ASSERT_TRUE(applyGpioMap("D0=17,D1=GPIO16", map, problem));
    EXPECT_TRUE(open(dir.file("gpiochip1"), map)) << message;
    ASSERT_TRUE(applyGpioMap("D0=16", map, problem));
    EXPECT_FALSE(open(dir.file("gpiochip1"), map));
    EXPECT_NE(message.find("is mapped to both D0 and D1"), std::string::npos) << message;
    EXPECT_TRUE(usage);

    header->v2 = false;
    EXPECT_FALSE(open(dir.file("gpiochip1")));
    EXPECT_NE(message.find("older than uAPI v2: vesparo needs Linux 5.10 or later"), std::string::npos) << message;
    EXPECT_FALSE(usage);
}

TEST(GpioDeviceFile, MissingChipAndNoPermissionSayWhatToDo) {
    PortError error;
    EXPECT_FALSE(openGpioDevice("/nonexistent/gpiochip7", error));
    EXPECT_EQ(error.message, "There is no GPIO chip /nonexistent/gpiochip7: 'vesparo --probe --gpio' lists the chips.");
    for (const int err : {EACCES, EPERM}) {
        const std::string advice = gpioOpenAdvice("/dev/gpiochip0", err);
        EXPECT_EQ(advice.rfind("No permission to open /dev/gpiochip0: join the group gpio (sudo usermod -aG gpio", 0),
                  0u)
            << advice;
        EXPECT_NE(advice.find("udev rule (SUBSYSTEM==\"gpio\""), std::string::npos) << advice;
    }
}

}  // namespace
}  // namespace vesparo
