// vesparo-image: the disk image library from the shell.
#include <CLI/CLI.hpp>

#include "host/files.hpp"
#include "tools/image/commands.hpp"
#include "tools/image/session.hpp"

int main(int argc, char** argv) {
    // A shell tool opens, creates and replaces exactly the file it is given.
    vesparo::host::takeNamesExactly(true);
    CLI::App app{"Creates and inspects Commodore disk images."};
    app.name("vesparo-image");
    app.require_subcommand(1);
    vesparo::image::addImageCommands(app);
    vesparo::image::addFileCommands(app);
    return vesparo::image::runTool(app, argc, argv);
}
