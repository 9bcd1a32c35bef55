// The server's options beyond serving: the log file, the probe, the line watch, help.
#include <gtest/gtest.h>

#include "main/options.hpp"

namespace vesparo {
namespace {

TEST(OptionModes, LogProbeWatchAndHelpAreSplitOffInEitherForm) {
    std::vector<std::string> rest;
    EXPECT_EQ(splitPlatformOptions({"/P1", "--log", "a b.log", "/FX.D64"}, rest).logFile, "a b.log");
    EXPECT_EQ(rest, (std::vector<std::string>{"/P1", "/FX.D64"})) << "the log's name is no argument";
    EXPECT_EQ(splitPlatformOptions({"--log=trace.log", "/P1"}, rest).logFile, "trace.log");
    EXPECT_TRUE(splitPlatformOptions({"--probe", "/P2"}, rest).probe);
    EXPECT_EQ(rest, (std::vector<std::string>{"/P2"}));
    EXPECT_TRUE(splitPlatformOptions({"--watch-lines", "--cable=c"}, rest).watchLines);
    for (const char* help : {"-h", "--help", "/?", "/h", "/H"}) {
        const PlatformOptions o = splitPlatformOptions({"/Pzz", help, "--bogus"}, rest);
        EXPECT_TRUE(o.help) << help;
        EXPECT_TRUE(o.usageError.empty()) << help << ": help wins over a usage error";
    }
}

TEST(OptionModes, TheFirstProblemIsTheOneReported) {
    std::vector<std::string> rest;
    EXPECT_EQ(splitPlatformOptions({"--zzzzz", "junk"}, rest).usageError, "unknown option --zzzzz");
    EXPECT_EQ(splitPlatformOptions({"--log="}, rest).usageError, "--log needs the log file");
    EXPECT_EQ(splitPlatformOptions({"/P1", "--log"}, rest).usageError, "--log needs the log file");
    EXPECT_EQ(splitPlatformOptions({"--probe", "--direct-io"}, rest).usageError,
              "--probe looks at ppdev ports or a cable file");
    EXPECT_EQ(splitPlatformOptions({"--watch-lines", "--direct-io"}, rest).usageError,
              "--watch-lines reads a ppdev port or a cable file");
}

}  // namespace
}  // namespace vesparo
