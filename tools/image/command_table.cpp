// The commands of vesparo-image: one row each.
#include "tools/image/commands.hpp"

namespace vesparo::image {
namespace {

void none(CLI::App&, Options&) {}

constexpr Command table[] = {
    {"create", "Create a blank, formatted image", createArguments, creates, create},
    {"info", "Kind, variant, label, disk ID, DOS type, blocks free and error bytes", none, reads, info},
    {"bam", "The block availability map, track by track", none, reads, bam},
    {"read", "One sector as a hex dump", readArguments, reads, read},
    {"dir", "The directory as a Commodore lists it", none, reads, dir},
    {"find", "The first file matching a pattern", findArguments, reads, find},
    {"add", "A new directory entry of 0 blocks", addArguments, changes, add},
    {"scratch", "Delete every file matching a pattern", scratchArguments, changes, scratch},
    {"write", "Put PC files into the image as new files", writeArguments, changes, write},
    {"extract", "Copy the files matching a pattern out of the image", extractArguments, reads, extract},
    {"copy", "Copy the files matching the patterns from one image into another", copyArguments, changes, copy},
    {"rename", "Give a file a new name", renameArguments, changes, rename},
    {"label", "Give the disk a new name, and ID", labelArguments, changes, label},
    {"validate", "Check the files' chains against the map", validateArguments, validateAccess, validate},
};

}  // namespace

std::span<const Command> commands() { return table; }

}  // namespace vesparo::image
