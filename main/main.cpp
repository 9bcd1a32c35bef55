// vesparo: serves a Commodore 1541 drive on a parallel port (or a virtual cable) from
// a disk image file.
#include <charconv>
#include <csignal>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "common/console.hpp"
#include "common/text.hpp"
#include "link/lines.hpp"
#include "main/connection.hpp"
#include "main/control.hpp"
#include "main/control_socket.hpp"
#include "main/imagedir.hpp"
#include "main/jobs.hpp"
#include "main/options.hpp"
#include "main/ports.hpp"
#include "main/probe.hpp"
#include "main/served.hpp"
#include "main/startup.hpp"
#include "main/state.hpp"
#include "main/watch.hpp"
#include "main/web.hpp"

namespace {

constexpr int exitUsage = 2;

int usageError(const std::string& problem) {
    std::fprintf(stderr, "vesparo: %s\nRun 'vesparo --help' for usage.\n", problem.c_str());
    return exitUsage;
}

// The port a probe or a watch looks at: the last /P given, else 1; 0 when the number
// is no port number.
int chosenPort(const std::vector<std::string>& programArgs) {
    int number = 1;
    for (const std::string& arg : programArgs) {
        if (vesparo::upper(arg.substr(0, 2)) != "/P") continue;
        const std::string text = arg.substr(2);
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
        if (text.empty() || ec != std::errc() || end != text.data() + text.size() || number < 1 || number > 8)
            return 0;
    }
    return number;
}

// A path named on the command line as one from the working folder at start.
std::string absolutePath(const std::string& given) {
    if (given.empty() || given.front() == '/') return given;
    std::error_code error;
    const std::filesystem::path here = std::filesystem::current_path(error);
    return error ? given : (here / given).string();
}

// The control socket's path as an absolute one; empty for none.
std::string controlSocketPath(const std::string& given) {
    if (given == "off") return {};
    const std::string path = given.empty() ? vesparo::defaultControlPath() : given;
    if (path.empty() || path.front() == '/') return path;
    std::error_code error;
    const std::filesystem::path here = std::filesystem::current_path(error);
    return error ? path : (here / path).string();
}

int serve(const std::vector<std::string>& args) {
    using namespace vesparo;
    std::vector<std::string> programArgs;
    const PlatformOptions options = splitPlatformOptions(args, programArgs);
    if (options.help) {
        std::fputs(usageText().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::puts("vesparo " VESPARO_VERSION);
        return 0;
    }
    if (!options.usageError.empty()) return usageError(options.usageError);
    if (!options.logFile.empty()) {
        std::string error;
        if (!console::openLog(options.logFile, error)) {
            std::fprintf(stderr, "vesparo: %s\n", error.c_str());
            return 1;
        }
    }
    if (options.probe || options.watchLines) {
        const int port = chosenPort(programArgs);
        if (port == 0) return usageError("the port is a number from 1 to 8, e.g. /P1");
        if (options.probe && options.gpio)
            return probeGpio(GpioPlaces{}, options.gpioChip, options.gpioMap, std::cout);
        if (options.probe)
            return options.cableFile.empty() ? probePorts(ProbePlaces{}, port, std::cout)
                                             : probeCable(options.cableFile, port, std::cout);
        console::start();
        return runWatch(options, port);
    }

    // A file-size limit makes a write fail as a full disk does, instead of ending the
    // server in the middle of a job.
    std::signal(SIGXFSZ, SIG_IGN);
    console::start();
    console::setLineListener([](std::string_view line) { control::hub.trace.append(line); });
    setTransferInterruptHandler(checkInterrupt);
    loadPortTable(options);
    // Taken before the start-up enters the root: a relative path is one from here.
    const std::string controlPath = controlSocketPath(options.control);
    const std::string webTokenPath = absolutePath(options.webToken);
    startup(programArgs, options);
    if (!controlPath.empty()) {
        std::string why;
        if (!startControlSocket(controlPath, why)) {
            console::writelnFatal(why);
            throw ProgramExit{1};
        }
        served::startPublishing();
        console::writeln("Control socket " + controlPath);
    } else if (options.control != "off") {
        console::writeln("No control socket: XDG_RUNTIME_DIR is not set; --control PATH makes one");
    }
    if (!options.web.empty() && options.web != "off") {
        WebAddress where;
        std::string why;
        // The token file is named from where the program started, before the root.
        if (!parseWebAddress(options.web, where, why) || !startWeb(where, webTokenPath, why)) {
            console::writelnFatal(why);
            throw ProgramExit{1};
        }
        served::startPublishing();
    }
    for (;;) {
        connectionSequence();
        if (jobLoop() == LoopEnd::Quit) break;
    }
    // The quit job: the disks and their devices go back, device 2 first.
    server.disk2 = Disk{};
    server.disk1 = Disk{};
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    int code = 0;
    try {
        code = serve(args);
    } catch (const vesparo::ProgramExit& exit) {
        code = exit.code;
    } catch (const std::exception& failure) {  // the port went away during the run
        vesparo::console::flush();
        std::fprintf(stderr, "vesparo: %s\n", failure.what());
        code = 1;
    }
    // Requests still waiting for the job loop are answered at once: nothing is left to
    // carry them out.
    vesparo::control::hub.requests.close("the server is ending; nothing was done");
    vesparo::stopWeb();
    vesparo::stopControlSocket();
    vesparo::removeDirectoryImageFolder();
    vesparo::console::stop();
    return code;
}
