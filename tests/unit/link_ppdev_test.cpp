#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <linux/parport.h>
#include <linux/ppdev.h>

#include <cerrno>
#include <map>
#include <vector>

#include "link/open_port.hpp"
#include "link/ppdev_port.hpp"

namespace vesparo {
namespace {

struct Call {
    unsigned long request;
    int value;  // the byte or flag passed or returned; -1 when the call has none
    bool operator==(const Call&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Call& call) {
    return out << "{" << std::hex << call.request << ", " << call.value << "}";
}

// Stands for the ioctls of an open /dev/parportN and records them.
class FakePpdev : public PpdevDevice {
public:
    struct State {
        std::vector<Call> calls;
        unsigned int modes = PARPORT_MODE_PCSPP | PARPORT_MODE_TRISTATE | PARPORT_MODE_EPP;
        unsigned char status = 0;
        unsigned char data = 0;
        std::map<unsigned long, int> failures;  // request -> errno
    };
    explicit FakePpdev(State& state) : state_(state) {}

    int control(unsigned long request, void* argument) override {
        int value = -1;
        if (request == PPGETMODES) *static_cast<unsigned int*>(argument) = state_.modes;
        if (request == PPRSTATUS) *static_cast<unsigned char*>(argument) = state_.status;
        if (request == PPRDATA) *static_cast<unsigned char*>(argument) = state_.data;
        if (request == PPWCONTROL || request == PPWDATA || request == PPRSTATUS || request == PPRDATA)
            value = *static_cast<unsigned char*>(argument);
        if (request == PPDATADIR) value = *static_cast<int*>(argument);
        state_.calls.push_back({request, value});
        const auto failure = state_.failures.find(request);
        return failure == state_.failures.end() ? 0 : failure->second;
    }

private:
    State& state_;
};

class Ppdev : public ::testing::Test {
protected:
    std::unique_ptr<PpdevPort> attach() {
        PortError error;
        auto port = PpdevPort::attach(std::make_unique<FakePpdev>(state), "parallel port 1 (/dev/parport0)", error);
        message = error.message;
        return port;
    }
    FakePpdev::State state;
    std::string message;
};

TEST_F(Ppdev, AttachTakesThePortExclusivelyAndWritesTheControlRegisterAtOnce) {
    auto port = attach();
    ASSERT_TRUE(port) << message;
    EXPECT_EQ(state.calls, (std::vector<Call>{{PPEXCL, -1}, {PPGETMODES, -1}, {PPCLAIM, -1},
                                              {PPDATADIR, 1}, {PPWCONTROL, 0x0F}}));
    port.reset();
    EXPECT_EQ(state.calls.back(), (Call{PPRELEASE, -1}));
}

TEST_F(Ppdev, ALookAtThePortTurnsItsDataLinesToInputAndWritesNoControlRegister) {
    PortError error;
    auto port = PpdevPort::attach(std::make_unique<FakePpdev>(state), "parallel port 1 (/dev/parport0)", error,
                                  PpdevPort::Use::look);
    ASSERT_TRUE(port) << error.message;
    EXPECT_EQ(state.calls, (std::vector<Call>{{PPEXCL, -1}, {PPGETMODES, -1}, {PPCLAIM, -1}, {PPDATADIR, 1}}));
    state.calls.clear();
    state.status = 0x58;
    state.data = 0x7E;
    EXPECT_EQ(port->readStatus(), 0x58);
    EXPECT_EQ(port->readData(), 0x7E);
    EXPECT_EQ(state.calls, (std::vector<Call>{{PPRSTATUS, 0x58}, {PPRDATA, 0x7E}}));
}

TEST_F(Ppdev, PortWithoutBidirectionalModeIsRefusedBeforeItIsClaimed) {
    state.modes = PARPORT_MODE_PCSPP | PARPORT_MODE_COMPAT;
    EXPECT_FALSE(attach());
    EXPECT_NE(message.find("PS/2 or EPP/ECP"), std::string::npos) << message;
    EXPECT_NE(message.find("BIOS"), std::string::npos) << message;
    EXPECT_EQ(state.calls, (std::vector<Call>{{PPEXCL, -1}, {PPGETMODES, -1}}));
}

TEST_F(Ppdev, FailuresToTakeThePortSayWhatToDo) {
    const struct {
        unsigned long request;
        int err;
        const char* says;
    } cases[] = {
        {PPEXCL, EINVAL, "rmmod lp"},
        {PPCLAIM, ENXIO, "rmmod lp"},
        {PPCLAIM, EBUSY, "rmmod lp"},
        {PPGETMODES, ENODEV, "modprobe parport_pc ppdev"},
    };
    for (const auto& c : cases) {
        state = {};
        state.failures[c.request] = c.err;
        EXPECT_FALSE(attach());
        EXPECT_NE(message.find(c.says), std::string::npos) << message;
        EXPECT_NE(message.find("/dev/parport0"), std::string::npos) << message;
    }
}

TEST_F(Ppdev, ControlWritesSplitIntoLineBitsAndDirection) {
    auto port = attach();
    ASSERT_TRUE(port) << message;
    const struct {
        std::uint8_t control;
        std::vector<Call> calls;
    } steps[] = {
        {0xFF, {{PPWCONTROL, 0x0F}}},                   // direction unchanged: not touched
        {0xDF, {{PPDATADIR, 0}, {PPWCONTROL, 0x0F}}},   // ParallelOutput
        {0xDB, {{PPWCONTROL, 0x0B}}},                   // Data line low while sending
        {0xD3, {{PPWCONTROL, 0x03}}},                   // bits 10h, 40h, 80h never reach the port
        {0xFB, {{PPDATADIR, 1}, {PPWCONTROL, 0x0B}}},   // ParallelInput
        {0x20, {{PPWCONTROL, 0x00}}},
    };
    for (const auto& step : steps) {
        state.calls.clear();
        port->writeControl(step.control);
        EXPECT_EQ(state.calls, step.calls) << std::hex << int(step.control);
    }
}

TEST_F(Ppdev, RegisterReadsAndDataWritesAreSingleIoctls) {
    auto port = attach();
    ASSERT_TRUE(port) << message;
    state.calls.clear();
    state.status = 0x87;  // raw: BUSY still inverted, low bits as the port has them
    EXPECT_EQ(port->readStatus(), 0x87);
    state.data = 0x42;
    EXPECT_EQ(port->readData(), 0x42);
    port->writeData(0xA5);
    EXPECT_EQ(state.calls, (std::vector<Call>{{PPRSTATUS, 0x87}, {PPRDATA, 0x42}, {PPWDATA, 0xA5}}));
}

TEST_F(Ppdev, AFailingRegisterAccessThrows) {
    auto port = attach();
    ASSERT_TRUE(port) << message;
    state.failures[PPRSTATUS] = EIO;
    EXPECT_THROW(port->readStatus(), PortFailure);
}

TEST(PpdevOpen, AdviceNamesTheFix) {
    const struct {
        int err;
        const char* says;
    } cases[] = {
        {ENOENT, "modprobe parport_pc ppdev"},
        {ENODEV, "modprobe parport_pc ppdev"},
        {EACCES, "group lp"},
        {EPERM, "group lp"},
        {EBUSY, "rmmod lp"},
    };
    for (const auto& c : cases) {
        const std::string advice = ppdevOpenAdvice("/dev/parport1", c.err);
        EXPECT_NE(advice.find(c.says), std::string::npos) << advice;
        EXPECT_NE(advice.find("/dev/parport1"), std::string::npos) << advice;
    }
}

TEST(PpdevOpen, PortNumbersOutsideOneToFourAreRefused) {
    for (const int number : {0, 5, -1}) {
        PortError error;
        EXPECT_FALSE(openPpdevPort(number, error));
        EXPECT_NE(error.message.find("1 to 4"), std::string::npos) << error.message;
    }
}

TEST(DirectPort, BaseAddressZeroIsRefused) {
    PortError error;
    EXPECT_FALSE(openDirectPort(0, error));
    EXPECT_FALSE(error.message.empty());
}

}  // namespace
}  // namespace vesparo
