// The commands of vesparo-image, one row each: name, help, the arguments after IMAGE,
// what it does to the image, what it needs of the directory, its function.
#include "tools/image/commands.hpp"

namespace vesparo::image {
namespace {

void none(CLI::App&, Options&) {}

constexpr Command table[] = {
    {"create", "Create a blank, formatted image",
     createArguments, creates, Directory::any, create},
    {"info", "Kind, variant, label, disk ID, DOS type, blocks free and error bytes",
     none, reads, Directory::any, info},
    {"bam", "The block availability map, track by track",
     none, reads, Directory::any, bam},
    {"read", "One sector as a hex dump",
     readArguments, reads, Directory::any, read},
    {"dir", "The directory as a Commodore lists it",
     none, reads, Directory::warn, dir},
    {"find", "The first file matching a pattern",
     findArguments, reads, Directory::warn, find},
    {"add", "A new directory entry of 0 blocks",
     addArguments, changes, Directory::sound, add},
    {"scratch", "Delete every file matching a pattern",
     scratchArguments, changes, Directory::sound, scratch},
    {"write", "Put PC files into the image as new files",
     writeArguments, changes, Directory::sound, write},
    {"extract", "Copy the files matching a pattern out of the image",
     extractArguments, reads, Directory::warn, extract},
    {"copy", "Copy the files matching the patterns from one image into another",
     copyArguments, changes, Directory::sound, copy},
    {"rename", "Give a file a new name",
     renameArguments, changes, Directory::sound, rename},
    {"label", "Give the disk a new name, and ID",
     labelArguments, changes, Directory::sound, label},
    {"validate", "Check the files' chains against the map",
     validateArguments, validateAccess, Directory::any, validate},
    {"mount", "Show the image as a folder of PC files until it is unmounted",
     mountArguments, reads, Directory::any, mount},
};

}  // namespace

std::span<const Command> commands() { return table; }

}  // namespace vesparo::image
