#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "link/direct_port.hpp"

namespace vesparo {
namespace {

// A port's data register: with the direction bit set a bidirectional port reads the
// lines (its own driver off), an output-only one keeps driving them; the drive's side
// pulls lines with `driveLines` (wired-AND).
class DataRegisterPort : public Port {
public:
    bool bidirectional = true;
    std::uint8_t driveLines = 0xFF;
    std::uint8_t data = 0, control = 0;
    std::vector<std::string> log;

    std::uint8_t readData() override {
        log.push_back("read data");
        const bool pcDrives = !(bidirectional && (control & 0x20));
        return static_cast<std::uint8_t>((pcDrives ? data : 0xFF) & driveLines);
    }
    void writeData(std::uint8_t value) override {
        data = value;
        log.push_back("data<-" + hex(value));
    }
    std::uint8_t readStatus() override { return 0; }
    void writeControl(std::uint8_t value) override {
        control = value;
        log.push_back("ctrl<-" + hex(value));
    }

private:
    static std::string hex(std::uint8_t value) {
        char text[3];
        std::snprintf(text, sizeof text, "%02X", value);
        return text;
    }
};

TEST(DirectPortProbe, OnlyAPortWhoseDataLinesFollowTheDirectionBitIsTaken) {
    const struct {
        bool bidirectional;
        std::uint8_t driveLines;
        bool readable;
    } cases[] = {
        {true, 0xFF, true},    // the lines float high
        {true, 0x0F, true},    // the drive pulls some of them
        {true, 0x00, true},
        {false, 0xFF, false},  // output-only: the PC's own byte comes back
    };
    for (const auto& c : cases) {
        DataRegisterPort port;
        port.bidirectional = c.bidirectional;
        port.driveLines = c.driveLines;
        EXPECT_EQ(dataLinesReadable(port), c.readable) << c.bidirectional << " " << int(c.driveLines);
        EXPECT_EQ(port.log, (std::vector<std::string>{"ctrl<-FF", "data<-55", "read data", "data<-AA", "read data",
                                                      "data<-FF"}));
    }
}

}  // namespace
}  // namespace vesparo
