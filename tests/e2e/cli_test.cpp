// One command-line convention for the four programs: help, version, usage errors
// (one line naming the fault, one hint, exit 2, nothing on standard output), the
// nearest valid word for a mistyped one, and only the requested output on stdout.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/process.hpp"
#include "tests/support/temp_dir.hpp"

namespace vesparo::test {
namespace {

using namespace std::chrono_literals;

ProcessResult program(const std::string& name, const std::vector<std::string>& args, const std::string& input = {}) {
    std::vector<std::string> argv{binary(name)};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, input, {}, 10s);
}

TEST(CommandLine, HelpAndVersionOnEachProgram) {
    const struct {
        const char* name;
        std::vector<std::vector<std::string>> help;
    } programs[] = {
        {"vesparo", {{"-h"}, {"--help"}, {"/?"}, {"/P1", "/D1541", "/FX.D64", "--help"}}},
        {"vesparo-image", {{"-h"}, {"--help"}}},
        {"vesparo-drive", {{"-h"}, {"--help"}}},
        {"vesparo-ctl", {{"-h"}, {"--help"}}},
    };
    for (const auto& p : programs) {
        for (const auto& args : p.help) {
            const ProcessResult r = program(p.name, args);
            EXPECT_EQ(r.exitCode, 0) << p.name << " " << args.front();
            EXPECT_NE(r.out.find("Usage"), std::string::npos) << p.name << " " << args.front() << ": " << r.out;
            EXPECT_EQ(r.err, "") << p.name;
        }
        const ProcessResult v = program(p.name, {"--version"});
        EXPECT_EQ(v.exitCode, 0) << p.name;
        EXPECT_EQ(v.out, std::string(p.name) + " 1.0.0\n");
    }
}

TEST(CommandLine, AUsageErrorIsOneLineWithAHintOnStderrAndExit2) {
    const struct {
        const char* name;
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {"vesparo", {}, "vesparo: nothing to serve"},
        {"vesparo", {"--cabel=x.cable", "/P1"}, "vesparo: unknown option --cabel; did you mean '--cable'?"},
        {"vesparo", {"--prob"}, "did you mean '--probe'?"},
        {"vesparo", {"p1", "/D1541", "/FX.D64"}, "unknown argument p1; did you mean '/p1'?"},
        {"vesparo", {"/X1"}, "unknown argument /X1"},
        {"vesparo", {"--cable"}, "--cable needs the cable file"},
        {"vesparo", {"--log"}, "--log needs the log file"},
        {"vesparo", {"--probe", "/P0"}, "the port is a number from 1 to 8"},
        {"vesparo", {"--probe", "--watch-lines"}, "exclude each other"},
        {"vesparo-image", {}, "vesparo-image: no command given; the commands are create, info"},
        {"vesparo-image", {"crate", "x.d64"}, "vesparo-image: unknown command 'crate'; did you mean 'create'?"},
        {"vesparo-image", {"create", "x.d64", "--forse"}, "unknown option --forse; did you mean '--force'?"},
        {"vesparo-drive", {}, "vesparo-drive: --cable is required"},
        {"vesparo-drive", {"--cabel=x"}, "vesparo-drive: unknown option --cabel; did you mean '--cable'?"},
        {"vesparo-drive", {"--cable=x", "--timeout", "-1"}, "the timeout is a number of seconds"},
        {"vesparo", {"--swap"}, "--swap needs the swap list"},
        {"vesparo", {"--control"}, "--control needs the socket's path, or off"},
        {"vesparo", {"--swap=G.LST", "/P1", "/D1541", "/FX.D64"}, "--swap and /F both name the disk to serve"},
        {"vesparo", {"--probe", "--control=off"}, "--swap, --control, --web and --web-token do not apply"},
        {"vesparo", {"--watch-lines", "--web", "8080"}, "--web and --web-token do not apply"},
        {"vesparo", {"--contrl=x"}, "did you mean '--control'?"},
        {"vesparo-ctl", {}, "vesparo-ctl: no command given; the commands are status, images"},
        {"vesparo-ctl", {"stauts"}, "vesparo-ctl: unknown command 'stauts'; did you mean 'status'?"},
        {"vesparo-ctl", {"mount"}, "NAME is required"},
        {"vesparo-ctl", {"next", "x"}, "The following argument was not expected: x"},
        {"vesparo-ctl", {"--jsn", "status"}, "unknown option --jsn; did you mean '--json'?"},
    };
    for (const auto& c : cases) {
        const ProcessResult r = program(c.name, c.args);
        std::string shown = c.name;
        for (const auto& a : c.args) shown += " " + a;
        EXPECT_EQ(r.exitCode, 2) << shown;
        EXPECT_EQ(r.out, "") << shown;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << shown << ": " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << shown << ": " << r.err;
        EXPECT_NE(r.err.find("Run '"), std::string::npos) << shown << ": " << r.err;
        EXPECT_NE(r.err.find(" --help' for usage.\n"), std::string::npos) << shown << ": " << r.err;
    }
}

TEST(CommandLine, AMistypedDriveScriptCommandNamesTheNearestOne) {
    TempDir dir;
    const ProcessResult r = program("vesparo-drive", {"--cable=" + dir.file("c.cable")}, "conect\n");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("line 1: unknown command 'conect'; did you mean 'connect'?"), std::string::npos) << r.err;
}

TEST(CommandLine, ImageToolKeepsTheLibrarysReportsOffStandardOutput) {
    TempDir dir;
    const ProcessResult r = program("vesparo-image", {"dir", dir.file("missing.d64")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("missing.d64: no such file"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace vesparo::test
