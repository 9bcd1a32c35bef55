#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/console.hpp"
#include "link/lines.hpp"

namespace vesparo {
namespace {

// A port that plays back status and data register values (the last one repeats) and
// logs every register access in order.
class ScriptedPort : public Port {
public:
    std::vector<std::uint8_t> status{0x68};
    std::vector<std::uint8_t> data{0xFF};
    std::vector<std::string> log;

    std::uint8_t readData() override { return next(data, dataAt_, "data"); }
    void writeData(std::uint8_t value) override { log.push_back("data<-" + hex(value)); }
    std::uint8_t readStatus() override { return next(status, statusAt_, "status"); }
    void writeControl(std::uint8_t value) override { log.push_back("ctrl<-" + hex(value)); }

    std::vector<std::string> writes() const {
        std::vector<std::string> out;
        for (const auto& entry : log)
            if (entry.find("<-") != std::string::npos) out.push_back(entry);
        return out;
    }

private:
    static std::string hex(std::uint8_t value) {
        char text[3];
        std::snprintf(text, sizeof text, "%02X", value);
        return text;
    }
    std::uint8_t next(const std::vector<std::uint8_t>& script, std::size_t& at, const char* what) {
        log.push_back(std::string("read ") + what);
        const std::uint8_t value = script[std::min(at, script.size() - 1)];
        ++at;
        return value;
    }
    std::size_t dataAt_ = 0, statusAt_ = 0;
};

class Lines : public ::testing::Test {
protected:
    void SetUp() override {
        attachPort(port);
        bLPTctrl = 0xFF;
    }
    void TearDown() override {
        console::interruptRequested = false;
        setTransferInterruptHandler(nullptr);
    }
    ScriptedPort port;
};

TEST_F(Lines, InputRoutinesAnswerTrueWhileTheDriveHoldsTheLineLow) {
    const struct {
        std::uint8_t status;
        bool busy, data, cmd, error;
    } cases[] = {
        {0x68, false, false, false, false},  // all released
        {0x80, true, true, true, true},      // all pulled
        {0xE8, true, false, false, false},
        {0x28, false, true, false, false},
        {0x48, false, false, true, false},
        {0x60, false, false, false, true},
        {0x40, false, false, true, true},    // the connect pattern
        {0x17, false, true, true, true},     // the unused bits mean nothing
    };
    for (const auto& c : cases) {
        port.status = {c.status};
        EXPECT_EQ(fBusyIn(), c.busy) << std::hex << int(c.status);
        EXPECT_EQ(fDataIn(), c.data) << std::hex << int(c.status);
        EXPECT_EQ(fCmdIn(), c.cmd) << std::hex << int(c.status);
        EXPECT_EQ(fErrorIn(), c.error) << std::hex << int(c.status);
    }
}

TEST_F(Lines, OutputRoutinesChangeOneBitAndWriteTheWholeCopy) {
    const struct {
        void (*out)(bool);
        bool level;
        std::uint8_t control;
    } steps[] = {
        {pBusyOut, H, 0xF7}, {pBusyOut, L, 0xFF}, {pCmdOut, H, 0xFD}, {pErrorOut, H, 0xFC},
        {pDataOut, L, 0xF8}, {pDataOut, H, 0xFC}, {pBusyOut, H, 0xF4}, {pCmdOut, L, 0xF6},
    };
    std::vector<std::string> expected;
    for (const auto& step : steps) {
        step.out(step.level);
        EXPECT_EQ(bLPTctrl, step.control);
        char text[16];
        std::snprintf(text, sizeof text, "ctrl<-%02X", step.control);
        expected.push_back(text);
    }
    EXPECT_EQ(port.log, expected) << "nothing is read back";
}

TEST_F(Lines, ConnectionWaitValueIsFBh) {
    ParallelInput();
    pBusyOut(L);
    pCmdOut(H);
    pDataOut(H);
    pErrorOut(H);
    pCmdOut(L);
    pDataOut(L);
    pErrorOut(L);
    EXPECT_EQ(bLPTctrl, 0xFB);
}

TEST_F(Lines, DirectionRoutines) {
    bLPTctrl = 0xDB;
    ParallelInput();
    EXPECT_EQ(port.log, (std::vector<std::string>{"data<-FF", "ctrl<-FB"}));
    port.log.clear();
    ParallelOutput();
    EXPECT_EQ(port.log, (std::vector<std::string>{"ctrl<-DB"}));
}

TEST_F(Lines, ByteInTakesTheByteOnlyWhenTwoReadsAgree) {
    // Data low at once, then two turns still low before the drive releases it.
    port.status = {0x28, 0x28, 0x28, 0x68};
    port.data = {0x12, 0x13, 0x13, 0x13};
    EXPECT_EQ(ByteIn(), 0x13);
    EXPECT_EQ(port.log, (std::vector<std::string>{"read status", "read data", "read data", "read data", "read data",
                                                  "ctrl<-FB", "read status", "read status", "read status",
                                                  "ctrl<-FF"}));
}

TEST_F(Lines, ByteInWaitsForTheDrivesDataLine) {
    port.status = {0x68, 0x68, 0x68, 0x28, 0x68};
    port.data = {0xA5};
    EXPECT_EQ(ByteIn(), 0xA5);
    EXPECT_EQ(port.writes(), (std::vector<std::string>{"ctrl<-FB", "ctrl<-FF"}));
}

TEST_F(Lines, ByteOutDrivesTheLinesOnlyWhileItSends) {
    port.status = {0x28, 0x68, 0x68, 0x28, 0x68};  // drive busy with the last byte, then ready
    ByteOut(0x5A);
    EXPECT_EQ(port.log, (std::vector<std::string>{"read status", "read status", "ctrl<-DF", "data<-5A", "ctrl<-DB",
                                                  "read status", "read status", "ctrl<-DF", "read status",
                                                  "data<-FF", "ctrl<-FF"}));
    EXPECT_EQ(bLPTctrl, 0xFF) << "the data lines are inputs again";
}

// A drive reset in the middle of a job: its connect pattern (status 40h: Busy and Data
// high, Cmd and Error low) where the transfer waits for the Data line.
TEST_F(Lines, TheConnectPatternEndsAWaitingTransfer) {
    port.status = {0x68, 0x68, 0x40};
    EXPECT_THROW(ByteIn(), DriveReconnects);
    EXPECT_TRUE(port.writes().empty()) << "no byte was taken";

    ScriptedPort sending;
    sending.status = {0x68, 0x40};  // ready for the byte, then reset instead of taking it
    attachPort(sending);
    EXPECT_THROW(ByteOut(0x5A), DriveReconnects);
    EXPECT_EQ(sending.writes(), (std::vector<std::string>{"ctrl<-DF", "data<-5A", "ctrl<-DB"}));
}

// Other lines low on their own, or with Busy low, are no connect pattern: the wait goes
// on until the Data line moves.
TEST_F(Lines, OnlyTheWholeConnectPatternEndsATransfer) {
    port.status = {0x48, 0x60, 0xC0, 0x28, 0x68};
    port.data = {0x33};
    EXPECT_EQ(ByteIn(), 0x33);
}

struct Interrupted : std::runtime_error {
    Interrupted() : std::runtime_error("interrupted") {}
};
int interruptCalls = 0;
void stopTransfer() {
    ++interruptCalls;
    throw Interrupted();
}

TEST_F(Lines, InterruptRequestReachesTheHandlerInsideATransfer) {
    interruptCalls = 0;
    setTransferInterruptHandler(stopTransfer);
    console::interruptRequested = true;
    port.status = {0x68};  // the drive never sends
    EXPECT_THROW(ByteIn(), Interrupted);
    port.status = {0x28};  // the drive never takes the byte
    EXPECT_THROW(ByteOut(1), Interrupted);
    EXPECT_EQ(interruptCalls, 2);
}

TEST_F(Lines, WithoutARequestTheHandlerIsNotCalled) {
    port.status = {0x28, 0x68};
    port.data = {0x01};
    interruptCalls = 0;
    setTransferInterruptHandler(stopTransfer);
    EXPECT_EQ(ByteIn(), 0x01);
    EXPECT_EQ(interruptCalls, 0);
}

TEST_F(Lines, WithoutAHandlerARequestedInterruptLetsTheTransferGoOn) {
    port.status = {0x68, 0x68, 0x28, 0x68};
    port.data = {0x77};
    console::interruptRequested = true;
    EXPECT_EQ(ByteIn(), 0x77);
}

// A drive that sends its byte only once the text written before the transfer has
// reached standard output (or, should it never come, after two seconds).
class SlowDrivePort : public Port {
public:
    bool textShownBeforeTheByte = false;

    std::uint8_t readData() override { return 0x5A; }
    void writeData(std::uint8_t) override {}
    std::uint8_t readStatus() override {
        if (sent_) return 0x68;  // Data released: the PC has taken the byte
        const bool shown = bytesOnStdout() > 0;
        if (!shown && std::chrono::steady_clock::now() < giveUpAt_) return 0x68;
        sent_ = true;
        textShownBeforeTheByte = shown;
        return 0x28;  // Data pulled: the byte is on the lines
    }
    void writeControl(std::uint8_t) override {}

private:
    static off_t bytesOnStdout() {
        struct stat info {};
        return ::fstat(STDOUT_FILENO, &info) == 0 ? info.st_size : 0;
    }
    bool sent_ = false;
    std::chrono::steady_clock::time_point giveUpAt_ = std::chrono::steady_clock::now() + std::chrono::seconds(2);
};

TEST_F(Lines, APartLineWrittenBeforeAWaitingTransferShowsWhileItWaits) {
    SlowDrivePort slow;
    attachPort(slow);
    testing::internal::CaptureStdout();
    console::write("  7  Read header: ");
    const std::uint8_t by = ByteIn();
    const std::string shown = testing::internal::GetCapturedStdout();
    EXPECT_EQ(by, 0x5A);
    EXPECT_TRUE(slow.textShownBeforeTheByte) << "the text stayed in the buffer while the transfer waited";
    EXPECT_EQ(shown, "  7  Read header: ");
}

}  // namespace
}  // namespace vesparo
