// vesparo-image: the disk image library from the shell.
#include <CLI/CLI.hpp>

#include <csignal>
#include <cstdio>

#include "common/console.hpp"
#include "host/files.hpp"
#include "tools/image/commands.hpp"
#include "tools/image/tool.hpp"

int main(int argc, char** argv) {
    // A shell tool opens, creates and replaces exactly the file it is given.
    vesparo::host::takeNamesExactly(true);
    // Standard output carries only what was asked for; the library's own reports of
    // sectors it could not read or write go with the errors.
    vesparo::console::setStream(stderr);
    // A write past the file-size limit (ulimit -f) fails with an error the command
    // reports, dropping its working copy, instead of killing the tool midway.
    std::signal(SIGXFSZ, SIG_IGN);
    CLI::App app{"Creates and inspects Commodore disk images."};
    app.name("vesparo-image");
    app.set_version_flag("--version", "vesparo-image " VESPARO_VERSION);
    app.require_subcommand(1);
    vesparo::image::addCommands(app);
    vesparo::image::addUnmountCommand(app);
    return vesparo::image::runTool(app, argc, argv);
}
