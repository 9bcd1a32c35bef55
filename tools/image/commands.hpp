#pragma once
// The commands of vesparo-image, each a function over the Run the driver set up, and
// the arguments each adds after IMAGE and --kind; the table (command_table.cpp) names
// them.
#include "tools/image/tool.hpp"

namespace vesparo::image {

// Whole images, their map and their sectors (image_commands.cpp).
void createArguments(CLI::App& command, Options& o);
int create(Run& run);
int info(Run& run);
int bam(Run& run);
void readArguments(CLI::App& command, Options& o);
int read(Run& run);

// The files of an image (file_commands.cpp).
int dir(Run& run);
void findArguments(CLI::App& command, Options& o);
int find(Run& run);
void addArguments(CLI::App& command, Options& o);
int add(Run& run);
void scratchArguments(CLI::App& command, Options& o);
int scratch(Run& run);

// Files in and out, between images, names, the map checked (transfer_commands.cpp).
void writeArguments(CLI::App& command, Options& o);
int write(Run& run);
void extractArguments(CLI::App& command, Options& o);
int extract(Run& run);
void copyArguments(CLI::App& command, Options& o);
int copy(Run& run);
void renameArguments(CLI::App& command, Options& o);
int rename(Run& run);
void labelArguments(CLI::App& command, Options& o);
int label(Run& run);
void validateArguments(CLI::App& command, Options& o);
Access validateAccess(const Options& o);
int validate(Run& run);

// The image as a folder (mount.cpp). unmount takes a folder, no image: it is added to
// the command line beside the table.
void mountArguments(CLI::App& command, Options& o);
int mount(Run& run);
void addUnmountCommand(CLI::App& app);

}  // namespace vesparo::image
