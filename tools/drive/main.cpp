// vesparo-drive: a virtual 1541 on the virtual cable. It plays the drive's side of the
// link from a script and prints what the PC sends back.
#include <CLI/CLI.hpp>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <vector>

#include "common/console.hpp"
#include "common/suggest.hpp"
#include "link/cable_drive.hpp"
#include "tools/drive/script.hpp"

namespace {

constexpr int exitUsage = 2;

// What is wrong with the command line; a mistyped option comes with the nearest one.
std::string usageProblem(const CLI::App& app, const CLI::ParseError& e, int argc, char** argv) {
    std::vector<std::string> options;
    for (const CLI::Option* option : app.get_options())
        for (const std::string& name : option->get_lnames()) options.push_back("--" + name);
    const std::string unknown = vesparo::unknownOption(std::vector<std::string>(argv + 1, argv + argc), options);
    return unknown.empty() ? e.what() : unknown;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace vesparo;
    CLI::App app{"The virtual drive: plays a 1541's side of the cable from a script of commands"};
    app.name("vesparo-drive");
    app.set_version_flag("--version", "vesparo-drive " VESPARO_VERSION);
    std::string cablePath;
    std::string scriptPath;
    double timeoutSeconds = 10;
    app.add_option("--cable", cablePath, "the virtual cable file (created when missing)")->required();
    app.add_option("--timeout", timeoutSeconds, "seconds to wait for the PC at each step; 0 waits for ever")
        ->check(CLI::Validator(
            [](std::string& text) {
                char* end = nullptr;
                const double seconds = std::strtod(text.c_str(), &end);
                return end != text.c_str() && *end == '\0' && seconds >= 0
                           ? std::string()
                           : "the timeout is a number of seconds, 0 or more, not '" + text + "'";
            },
            "SECONDS"));
    app.add_option("script", scriptPath, "script file, one command per line (default: standard input)");
    app.footer(
        "Commands: connect | track T S | read | verify | write HEXFILE | write --fill BYTE | move STEPS |\n"
        "format TRACK ID1 ID2 | header B1 ... B11 | id | init NAME | imagedir | raw CODE [BYTE ...] | quit |\n"
        "dir | load NAME OUTFILE | save FILE [NAME] | new NAME,ID | cut BYTES | sleep MS.\n"
        "Numbers in decimal, or hex after $ or 0x.");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
        std::cerr << "vesparo-drive: " << usageProblem(app, e, argc, argv) << "\n"
                  << "Run 'vesparo-drive --help' for usage.\n";
        return exitUsage;
    }

    std::ifstream scriptFile;
    if (!scriptPath.empty()) {
        scriptFile.open(scriptPath);
        if (!scriptFile) {
            std::cerr << "vesparo-drive: cannot open the script " << scriptPath << "\n";
            return 1;
        }
    }
    std::istream& script = scriptPath.empty() ? std::cin : scriptFile;

    PortError error;
    auto cable = CableDrive::open(cablePath, error);
    if (!cable) {
        std::cerr << "vesparo-drive: " << error.message << "\n";
        return 1;
    }
    cable->setTimeout(std::chrono::milliseconds(static_cast<long long>(timeoutSeconds * 1000)));
    // Power-on state of the drive: lines released, data lines not driven.
    cable->undriveData();
    cable->setLines(cableAllReleased);

    DriveJobs drive(*cable);
    int lineNumber = 0;
    try {
        runScript(script, drive, lineNumber);
    } catch (const std::exception& failure) {
        console::flush();
        std::cerr << "vesparo-drive: line " << lineNumber << ": " << failure.what() << "\n";
        return 1;
    }
    return 0;
}
