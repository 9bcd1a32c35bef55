// vesparo --probe --gpio over fake chips: the list of chips and the map's lines.
#include <gtest/gtest.h>

#include <cerrno>
#include <sstream>

#include "main/probe.hpp"
#include "tests/support/fake_gpio_chip.hpp"
#include "tests/support/temp_dir.hpp"

namespace vesparo {
namespace {

class ProbeGpio : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"gpiochip0", "gpiochip1", "gpiochip2", "gpiomem"}) test::writeText(dir.file(name), "");
        places.devRoot = dir.path();
        places.openDevice = [this](const std::string& path, PortError& error) -> std::unique_ptr<GpioDevice> {
            if (path == dir.file("gpiochip0")) return header->open();
            if (path == dir.file("gpiochip1")) return expander.open();
            error.message = gpioOpenAdvice(path, EACCES);
            return nullptr;
        };
    }
    int probe(const std::string& chip, const GpioMap& map = defaultGpioMap()) {
        out.str("");
        return probeGpio(places, chip, map, out);
    }

    test::TempDir dir;
    std::unique_ptr<test::FakeGpioChip> header = test::FakeGpioChip::raspberryPi();
    test::FakeGpioChip expander{"gpiochip1", "raspberrypi-exp-gpio", {"BT_ON", "WL_ON"}};
    GpioPlaces places;
    std::ostringstream out;
};

TEST_F(ProbeGpio, ListsEveryChipAndTheMapsLinesOnTheOneThatHasThem) {
    EXPECT_EQ(probe(""), 0) << out.str();
    const std::string text = out.str();
    EXPECT_EQ(text.find(dir.file("gpiochip0") + "  gpiochip0  \"pinctrl-bcm2711\"  58 lines\n"), 0u) << text;
    EXPECT_NE(text.find(dir.file("gpiochip1") + "  gpiochip1  \"raspberrypi-exp-gpio\"  2 lines\n"),
              std::string::npos);
    EXPECT_NE(text.find(dir.file("gpiochip2") + "  not usable: No permission to open " + dir.file("gpiochip2") +
                        ": join the group gpio"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("gpiomem"), std::string::npos) << "no chip";
    EXPECT_NE(text.find("Line map on " + dir.file("gpiochip0") + ":\n  D0        GPIO16  offset 16, free\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("  ERROR_OUT GPIO12  offset 12, free\n"), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with(dir.file("gpiochip0") + " is usable.\n")) << text;
}

TEST_F(ProbeGpio, AHeldMissingOrTwiceMappedLineMakesTheChipUnusable) {
    header->lines[24].consumer = "w1-gpio";
    GpioMap map = defaultGpioMap();
    std::string problem;
    ASSERT_TRUE(applyGpioMap("DIR=GPIO77,D0=!5", map, problem)) << problem;
    EXPECT_EQ(probe("pinctrl-bcm2711", map), 1);
    const std::string text = out.str();
    EXPECT_NE(text.find("  D0        !5  offset 5, free\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  BUSY_IN   GPIO24  offset 24, held by \"w1-gpio\": end that program or free the line"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("  DATA_OUT  GPIO5  offset 5, already mapped to another signal\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  DIR       GPIO77  missing: the chip has no such line; map DIR with --gpio-map\n"),
              std::string::npos)
        << text;
    EXPECT_TRUE(text.ends_with(" is not usable.\n")) << text;
}

TEST_F(ProbeGpio, NoChipOrAnOldKernelIsNotUsable) {
    EXPECT_EQ(probe("nosuch"), 1);
    EXPECT_NE(out.str().find("No GPIO chip this user can open is named or labelled nosuch. No permission to open " +
                             dir.file("gpiochip2")),
              std::string::npos)
        << out.str();
    header->v2 = false;
    EXPECT_EQ(probe(dir.file("gpiochip0")), 1);
    EXPECT_NE(out.str().find("older than uAPI v2: vesparo needs Linux 5.10 or later"), std::string::npos)
        << out.str();
    places.devRoot = dir.file("empty");
    EXPECT_EQ(probe(""), 1);
    EXPECT_NE(out.str().find("There is no GPIO chip in " + dir.file("empty")), std::string::npos) << out.str();
}

}  // namespace
}  // namespace vesparo
