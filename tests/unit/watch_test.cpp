#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "main/watch.hpp"

namespace vesparo {
namespace {

// A port whose registers read from a script of samples, one per poll; it counts writes.
class ScriptedPort : public Port {
public:
    struct Sample {
        std::uint8_t status, data;
    };
    explicit ScriptedPort(std::vector<Sample> samples) : samples_(std::move(samples)) {}
    std::uint8_t readStatus() override { return samples_[std::min(next_, samples_.size() - 1)].status; }
    std::uint8_t readData() override { return samples_[std::min(next_++, samples_.size() - 1)].data; }
    void writeData(std::uint8_t) override { ++writes; }
    void writeControl(std::uint8_t) override { ++writes; }
    bool done() const { return next_ >= samples_.size(); }
    int writes = 0;

private:
    std::vector<Sample> samples_;
    std::size_t next_ = 0;
};

TEST(Watch, OneLinePerChangeOfTheFourLinesOrTheDataAndNoneForNoise) {
    // Status bits as a standard port shows them: 80h set while Busy is low, 40h, 20h and
    // 08h clear while Data, Cmd and Error are low; the other bits are not lines.
    ScriptedPort port({{0x68, 0xFF},   // all high
                       {0x68, 0xFF},   // unchanged
                       {0x6F, 0xFF},   // only non-line bits move
                       {0x40, 0xFF},   // Cmd and Error low: the connect pattern
                       {0xE8, 0xFF},   // Busy low
                       {0xA8, 0xFF},   // Busy and Data low
                       {0x68, 0x7E},   // the data lines
                       {0x68, 0x7E}});
    std::ostringstream out;
    watchLines(port, out, [&] { return port.done(); });
    std::vector<std::string> lines;
    std::istringstream in(out.str());
    for (std::string line; std::getline(in, line);) lines.push_back(line.substr(line.find("  ") + 2));
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Busy H  Data H  Cmd H  Error H  data FF",
                         "Busy H  Data H  Cmd L  Error L  data FF",
                         "Busy L  Data H  Cmd H  Error H  data FF",
                         "Busy L  Data L  Cmd H  Error H  data FF",
                         "Busy H  Data H  Cmd H  Error H  data 7E",
                     }));
    EXPECT_EQ(port.writes, 0) << "the watch drives no line";
}

}  // namespace
}  // namespace vesparo
