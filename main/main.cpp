// vesparo: serves a Commodore 1541 drive on a parallel port (or a virtual cable) from
// a disk image file.
#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "common/console.hpp"
#include "link/lines.hpp"
#include "main/connection.hpp"
#include "main/jobs.hpp"
#include "main/options.hpp"
#include "main/ports.hpp"
#include "main/startup.hpp"
#include "main/state.hpp"

namespace {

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
    if (!options.usageError.empty()) {
        std::fprintf(stderr, "vesparo: %s (see vesparo --help)\n", options.usageError.c_str());
        return 2;
    }

    // A file-size limit makes a write fail as a full disk does, instead of ending the
    // server in the middle of a job.
    std::signal(SIGXFSZ, SIG_IGN);
    console::start();
    setTransferInterruptHandler(checkInterrupt);
    loadPortTable(options);
    startup(programArgs, options);
    for (;;) {
        connectionSequence();
        if (jobLoop() == LoopEnd::Quit) break;
    }
    // The quit job: device records go back, device 2 first.
    lib.Device[2] = nullptr;
    server.device2.reset();
    lib.Device[1] = nullptr;
    server.device1.reset();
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
    vesparo::console::stop();
    return code;
}
