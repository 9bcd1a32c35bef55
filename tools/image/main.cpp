// vesparo-image: the disk image library from the shell.
#include <CLI/CLI.hpp>

#include "tools/image/commands.hpp"
#include "tools/image/session.hpp"

int main(int argc, char** argv) {
    CLI::App app{"Creates and inspects Commodore disk images."};
    app.name("vesparo-image");
    app.require_subcommand(1);
    vesparo::image::addImageCommands(app);
    vesparo::image::addFileCommands(app);
    vesparo::image::addTransferCommands(app);
    return vesparo::image::runTool(app, argc, argv);
}
