// The GPIO options of the server: the chip, the line map, and what they exclude.
#include <gtest/gtest.h>

#include "main/options.hpp"

namespace vesparo {
namespace {

TEST(OptionsGpio, ChipAndMapAreTakenInPlaceOfAPort) {
    std::vector<std::string> rest;
    PlatformOptions o = splitPlatformOptions({"--gpio", "/D1541", "/FX.D64"}, rest);
    EXPECT_TRUE(o.gpio);
    EXPECT_EQ(o.gpioChip, "");
    EXPECT_EQ(o.usageError, "");
    o = splitPlatformOptions({"--gpio=pinctrl-bcm2711", "--gpio-map=D0=!5,DIR=GPIO2", "/D1541", "/FX.D64"}, rest);
    EXPECT_EQ(o.gpioChip, "pinctrl-bcm2711");
    EXPECT_EQ(o.gpioMap[0].line, "5");
    EXPECT_TRUE(o.gpioMap[0].inverted);
    EXPECT_EQ(o.gpioMap[static_cast<int>(GpioSignal::dir)].line, "GPIO2");
    EXPECT_EQ(o.usageError, "");
    EXPECT_EQ(rest, (std::vector<std::string>{"/D1541", "/FX.D64"}));
    EXPECT_TRUE(splitPlatformOptions({"--probe", "--gpio"}, rest).usageError.empty());
    EXPECT_TRUE(splitPlatformOptions({"--watch-lines", "--gpio=/dev/gpiochip4"}, rest).usageError.empty());
}

TEST(OptionsGpio, UsageErrors) {
    const struct {
        std::vector<std::string> args;
        const char* problem;
    } cases[] = {
        {{"--gpio", "--cable=c", "/D1541", "/FX"}, "--gpio and --cable exclude each other"},
        {{"--gpio", "--direct-io", "/D1541", "/FX"}, "--gpio and --direct-io exclude each other"},
        {{"--gpio", "/P1", "/D1541", "/FX"}, "--gpio replaces /P: leave /P out"},
        {{"/P1", "--gpio-map=D0=GPIO2", "/D1541", "/FX"}, "--gpio-map needs --gpio"},
        {{"--gpio=", "/D1541", "/FX"}, "--gpio= needs the chip: a path, name or label"},
        {{"--gpio", "--gpio-map", "/D1541", "/FX"}, "--gpio-map needs the map: --gpio-map=SIGNAL=LINE,..."},
        {{"--gpio", "--gpio-map=D0=GPIO17", "/D1541", "/FX"}, "--gpio-map: line GPIO17 is named for both D0 and D1"},
        {{"--gpio", "--gpio-map=DAT_OUT=2", "/D1541", "/FX"},
         "--gpio-map: unknown signal DAT_OUT; did you mean 'DATA_OUT'?"},
        {{"--gpoi", "/D1541", "/FX"}, "unknown option --gpoi; did you mean '--gpio'?"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> rest;
        const std::string problem = splitPlatformOptions(c.args, rest).usageError;
        EXPECT_EQ(problem.rfind(c.problem, 0), 0u) << c.args[0] << " " << c.args[1] << ": " << problem;
    }
}

}  // namespace
}  // namespace vesparo
