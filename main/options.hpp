#pragma once
// The command line: the program's own /P, /D and /F arguments, and our options for
// this platform (--cable, --direct-io, --gpio, --gpio-map, --root, --no-sync, --log,
// --swap, --control, --web, --web-token, --probe, --watch-lines, --help, --version),
// which are read apart from them and never upper-cased.
#include <cstdint>
#include <string>
#include <vector>

#include "link/gpio_port.hpp"

namespace vesparo {

struct PlatformOptions {
    std::string cableFile;  // empty: a hardware port
    bool directIo = false;
    bool gpio = false;      // --gpio: the cable on a board's GPIO lines
    std::string gpioChip;   // its chip (path, name or label); empty: the one with the map's lines
    GpioMap gpioMap = defaultGpioMap();
    bool noSync = false;  // written sectors are not synced to the disk
    std::uint16_t directIoBase = 0;  // a port the kernel does not list: port 1 at this base
    std::string root;  // the folder served from; empty: the working folder
    std::string logFile;  // every trace line also goes here, with its time
    std::string swapList;  // a swap list (from the root) whose first image is served
    std::string control;   // the control socket's path; empty: the default; "off": none
    std::string web;       // the web page's [ADDR:]PORT; empty or "off": none
    std::string webToken;  // the file whose first line is the web page's key
    bool probe = false;       // --probe: report the ports instead of serving
    bool watchLines = false;  // --watch-lines: show the drive's lines instead of serving
    bool help = false;
    bool version = false;
    std::string usageError;  // what is wrong with our options; empty when nothing
};

// Splits off our options; the rest are the program's arguments, in their order. An
// argument of neither kind, or none at all, is a usage error; -h, --help, /? and /H
// ask for the usage text.
PlatformOptions splitPlatformOptions(const std::vector<std::string>& args, std::vector<std::string>& programArgs);

// Reads the program's arguments into sDrive, sImage and sPort.
void ReadParameters(const std::vector<std::string>& programArgs);

// Where a help text would belong: prints nothing.
void HelpMessage();

std::string usageText();

}  // namespace vesparo
