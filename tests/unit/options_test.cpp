#include <gtest/gtest.h>

#include "common/console.hpp"
#include "main/messages.hpp"
#include "main/options.hpp"
#include "main/state.hpp"

namespace vesparo {
namespace {

class Options : public ::testing::Test {
protected:
    void SetUp() override { server = ServerState{}; }
};

TEST_F(Options, ArgumentsAreReadInCapitalsAndTheLastOneWins) {
    ReadParameters({"/p2", "/d1541", "/fgames.d64", "/Fother.d64"});
    EXPECT_EQ(server.sPort, "2");
    EXPECT_EQ(server.sDrive, "1541");
    EXPECT_EQ(server.sImage, "OTHER.D64");
}

TEST_F(Options, UnknownFormsAndMissingValuesChangeNothing) {
    ReadParameters({"/?", "junk", "/X1", "/H"});
    EXPECT_TRUE(server.sPort.empty());
    EXPECT_TRUE(server.sImage.empty());
    ReadParameters({"/D12345678901234567890123456789"});
    EXPECT_EQ(server.sDrive.size(), 23u) << "a long drive type is cut to 23 characters";
}

TEST_F(Options, PlatformOptionsAreSplitOffUntouched) {
    std::vector<std::string> rest;
    const PlatformOptions o = splitPlatformOptions({"/P1", "--cable=Some/Path.cable", "/fx.d64"}, rest);
    EXPECT_EQ(o.cableFile, "Some/Path.cable");
    EXPECT_FALSE(o.directIo);
    EXPECT_FALSE(o.noSync);
    EXPECT_TRUE(o.usageError.empty());
    EXPECT_EQ(rest, (std::vector<std::string>{"/P1", "/fx.d64"}));
    EXPECT_EQ(splitPlatformOptions({"--direct-io=0x3BC"}, rest).directIoBase, 0x3BC);
    EXPECT_EQ(splitPlatformOptions({"--direct-io=$278"}, rest).directIoBase, 0x278);
    EXPECT_EQ(splitPlatformOptions({"--direct-io=888"}, rest).directIoBase, 888);
    EXPECT_EQ(splitPlatformOptions({"--root", "My Images", "/P1"}, rest).root, "My Images");
    EXPECT_EQ(rest, (std::vector<std::string>{"/P1"}));
    EXPECT_EQ(splitPlatformOptions({"--root=/srv/d64"}, rest).root, "/srv/d64");
    EXPECT_TRUE(splitPlatformOptions({"/P1", "--no-sync"}, rest).noSync);
    EXPECT_EQ(rest, (std::vector<std::string>{"/P1"}));
    // The loopback needs no key; any other address does.
    const PlatformOptions loopback = splitPlatformOptions({"/P1", "--web", "8080"}, rest);
    EXPECT_EQ(loopback.web, "8080");
    EXPECT_TRUE(loopback.usageError.empty()) << loopback.usageError;
    const PlatformOptions reachable = splitPlatformOptions({"--web=0.0.0.0:8080", "--web-token", "my key", "/P1"}, rest);
    EXPECT_EQ(reachable.webToken, "my key");
    EXPECT_TRUE(reachable.usageError.empty()) << reachable.usageError;
    EXPECT_EQ(rest, (std::vector<std::string>{"/P1"}));
}

TEST_F(Options, BadPlatformOptionsAreUsageErrors) {
    std::vector<std::string> rest;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--bogus"}, {"--cable="}, {"--cable=x", "--direct-io"}, {"--direct-io=0xZZ"},
          {"--direct-io=0"}, {"--direct-io="}, {"--root"}, {"--root="}, {"--web"}, {"--web="}, {"--web", "70000"},
          {"--web", "board.local:80"}, {"--web", "0.0.0.0:8080"}, {"--web=[::]:8080"}, {"--web-token", "key"},
          {"--web=off", "--web-token", "key"}})
        EXPECT_FALSE(splitPlatformOptions(args, rest).usageError.empty()) << args.front();
}

TEST_F(Options, TheFirstUsageErrorIsTheOneReported) {
    std::vector<std::string> rest;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--bogus", "--cable="}, {"--bogus", "--direct-io=0xZZ"}}) {
        const std::string error = splitPlatformOptions(args, rest).usageError;
        EXPECT_NE(error.find("--bogus"), std::string::npos) << args.back() << ": " << error;
    }
}

TEST(Messages, NumberedTable) {
    EXPECT_EQ(zin(1), "Floppy simulator for Commodores with IEC-bus");
    EXPECT_EQ(zin(4), "Connection with 1541 is OK!");
    EXPECT_EQ(zin(7), "Wrong LPT port number !!!");
    EXPECT_EQ(zin(9), "No LPT port detected !!!");
    EXPECT_EQ(zin(11), "???");
}

TEST(Messages, AnInactiveDriveIsNamedByWhatIsMissing) {
    const struct {
        const char* driveType;
        bool imageGiven;
        const char* text;
    } cases[] = {
        {"1541", true, ""},
        {"1571", true, "Drive type 1571 is not served (only 1541 is): the drive is served no disk"},
        {"", true, "No drive type given (/D): the drive is served no disk"},
        {"1541", false, "No image given (/F): the drive is served no disk"},
        {"", false, "No drive type given (/D) and no image given (/F): the drive is served no disk"},
    };
    for (const auto& c : cases) EXPECT_EQ(inactiveDriveText(c.driveType, c.imageGiven), c.text) << c.driveType;
}

TEST(Console, MWritelnCentresByPaddingToTheColumn) {
    testing::internal::CaptureStdout();
    console::MWriteln(zin(1), 80);  // 44 characters start in column 18
    console::MWriteln(std::string(79, 'x'), 80);
    console::MWriteln(std::string(90, 'y'), 80);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, std::string(17, ' ') + zin(1) + "\n" + std::string(79, 'x') + "\n" + std::string(80, 'y') + "\n");
}

}  // namespace
}  // namespace vesparo
