// The commands of vesparo-image, one row each: name, help, where its image is named,
// the arguments after IMAGE, what it does to the image, what it needs of the
// directory, its function.
#include "tools/image/commands.hpp"

namespace vesparo::image {
namespace {

void none(CLI::App&, Options&) {}

constexpr Command table[] = {
    {"create", "Create a blank, formatted image",
     ImageArgument::first, createArguments, creates, Directory::any, create},
    {"info", "Kind, variant, label, disk ID, DOS type, blocks free and error bytes",
     ImageArgument::first, none, reads, Directory::any, info},
    {"bam", "The block availability map, track by track",
     ImageArgument::first, none, reads, Directory::any, bam},
    {"read", "One sector as a hex dump",
     ImageArgument::first, readArguments, reads, Directory::any, read},
    {"dir", "The directory as a Commodore lists it",
     ImageArgument::first, none, reads, Directory::warn, dir},
    {"find", "The first file matching a pattern",
     ImageArgument::first, findArguments, reads, Directory::warn, find},
    {"add", "A new directory entry of 0 blocks",
     ImageArgument::first, addArguments, changes, Directory::sound, add},
    {"scratch", "Delete every file matching a pattern",
     ImageArgument::first, scratchArguments, changes, Directory::sound, scratch},
    {"write", "Put PC files into the image as new files",
     ImageArgument::first, writeArguments, changes, Directory::sound, write},
    {"extract", "Copy the files matching a pattern out of the image",
     ImageArgument::first, extractArguments, reads, Directory::warn, extract},
    {"copy", "Copy the files matching the patterns from one image into another",
     ImageArgument::own, copyArguments, changes, Directory::sound, copy},
    {"rename", "Give a file a new name",
     ImageArgument::first, renameArguments, changes, Directory::sound, rename},
    {"label", "Give the disk a new name, and ID",
     ImageArgument::first, labelArguments, changes, Directory::sound, label},
    {"validate", "Check the files' chains against the map",
     ImageArgument::first, validateArguments, validateAccess, Directory::any, validate},
    {"mount", "Show the image as a folder of PC files until it is unmounted",
     ImageArgument::first, mountArguments, reads, Directory::any, mount},
};

}  // namespace

std::span<const Command> commands() { return table; }

}  // namespace vesparo::image
