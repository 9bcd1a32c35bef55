#pragma once
// The commands of vesparo-image, added to the tool's command line by group.
#include <CLI/CLI.hpp>

namespace vesparo::image {

// create, info, bam, read: whole images, their map and their sectors.
void addImageCommands(CLI::App& app);
// dir, find, add, scratch: the files of an image.
void addFileCommands(CLI::App& app);
// write, extract, rename, label, validate: files in and out, names, the map checked.
void addTransferCommands(CLI::App& app);
// mount, unmount: the image as a folder.
void addMountCommands(CLI::App& app);

}  // namespace vesparo::image
