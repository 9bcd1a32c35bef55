#include "main/options.hpp"

#include <algorithm>
#include <charconv>

#include "common/suggest.hpp"
#include "common/text.hpp"
#include "main/state.hpp"
#include "main/web.hpp"

namespace vesparo {

namespace {

// A port base address in decimal, or hex after 0x or $.
bool parseBase(std::string text, std::uint16_t& base) {
    int radix = 10;
    if (text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0) {
        text = text.substr(2);
        radix = 16;
    } else if (text.rfind('$', 0) == 0) {
        text = text.substr(1);
        radix = 16;
    }
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, radix);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value == 0 || value > 0xFFFC)
        return false;
    base = static_cast<std::uint16_t>(value);
    return true;
}

}  // namespace

namespace {

// The options that take a value, as "--name VALUE" or "--name=VALUE".
struct ValueOption {
    std::string_view name;
    std::string PlatformOptions::*value;
    std::string_view missing;  // the usage error for an empty value
};

constexpr ValueOption valueOptions[] = {
    {"--log", &PlatformOptions::logFile, "--log needs the log file"},
    {"--root", &PlatformOptions::root, "--root needs a folder"},
    {"--swap", &PlatformOptions::swapList, "--swap needs the swap list"},
    {"--control", &PlatformOptions::control, "--control needs the socket's path, or off"},
    {"--web", &PlatformOptions::web, "--web needs [ADDR:]PORT, or off"},
    {"--web-token", &PlatformOptions::webToken, "--web-token needs the file that holds the key"},
};

// Takes args[i] (and the value after it) when it is one of the value options.
bool takeValueOption(const std::vector<std::string>& args, std::size_t& i, PlatformOptions& options,
                     std::string& problem) {
    const std::string& arg = args[i];
    for (const ValueOption& option : valueOptions) {
        const std::string name(option.name);
        std::string& value = options.*option.value;
        if (arg == name) {
            if (i + 1 < args.size()) value = args[++i];
        } else if (arg.rfind(name + "=", 0) == 0) {
            value = arg.substr(name.size() + 1);
        } else {
            continue;
        }
        if (value.empty()) problem = std::string(option.missing);
        return true;
    }
    return false;
}

// What the options say together: ways to the drive that exclude each other, options
// that do not apply, a web page that needs a key.
std::string combinationProblem(const PlatformOptions& options, bool portGiven, bool gpioMapGiven,
                               const std::vector<std::string>& programArgs) {
    if (options.directIo && !options.cableFile.empty()) return "--cable and --direct-io exclude each other";
    if (options.gpio && !options.cableFile.empty()) return "--gpio and --cable exclude each other";
    if (options.gpio && options.directIo) return "--gpio and --direct-io exclude each other";
    if (options.gpio && portGiven) return "--gpio replaces /P: leave /P out";
    if (gpioMapGiven && !options.gpio) return "--gpio-map needs --gpio";
    if (options.probe && options.watchLines) return "--probe and --watch-lines exclude each other";
    if (options.probe && options.directIo) return "--probe looks at ppdev ports or a cable file";
    if (options.watchLines && options.directIo) return "--watch-lines reads a ppdev port or a cable file";
    if ((options.probe || options.watchLines) && (!options.root.empty() || options.noSync || !options.swapList.empty() ||
                                                  !options.control.empty() || !options.web.empty() ||
                                                  !options.webToken.empty()))
        return std::string(options.probe ? "--probe" : "--watch-lines") +
               " serves no images: --root, --no-sync, --swap, --control, --web and --web-token do not apply";
    if (!options.web.empty() && options.web != "off") {
        WebAddress where;
        std::string why;
        if (!parseWebAddress(options.web, where, why)) return why;
        if (!isLoopback(where.address) && options.webToken.empty())
            return "--web " + options.web + " can be reached from other machines: it needs --web-token FILE";
    } else if (!options.webToken.empty()) {
        return "--web-token is the key of the web page: it needs --web [ADDR:]PORT";
    }
    if (!options.swapList.empty() &&
        std::any_of(programArgs.begin(), programArgs.end(), [](const std::string& a) { return upper(a.substr(0, 2)) == "/F"; }))
        return "--swap and /F both name the disk to serve: give one of them";
    return {};
}

}  // namespace

PlatformOptions splitPlatformOptions(const std::vector<std::string>& args, std::vector<std::string>& programArgs) {
    PlatformOptions options;
    programArgs.clear();
    const auto usage = [&options](const std::string& problem) {
        if (options.usageError.empty()) options.usageError = problem;
    };
    bool portGiven = false;
    bool gpioMapGiven = false;
    if (args.empty()) usage("nothing to serve: give the port, the drive type and the image, e.g. /P1 /D1541 /FGAMES.D64");
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const std::string programForm = upper(arg.substr(0, 2));
        std::string problem;
        if (arg == "-h" || arg == "/?" || upper(arg) == "/H") {
            options.help = true;
        } else if (takeValueOption(args, i, options, problem)) {
            if (!problem.empty()) usage(problem);
        } else if (arg == "--probe") {
            options.probe = true;
        } else if (arg == "--watch-lines") {
            options.watchLines = true;
        } else if (programForm == "/P" || programForm == "/D" || programForm == "/F") {
            programArgs.push_back(arg);
            portGiven = portGiven || programForm == "/P";
        } else if (arg.rfind("-", 0) != 0) {
            const bool slashMissing = programForm.find_first_of("PDF") == 0;
            usage("unknown argument " + arg + (slashMissing ? "; did you mean '/" + arg + "'?" : std::string()) +
                  " (the arguments are /P<port>, /D<drive type>, /F<image>)");
        } else if (arg == "--gpio" || arg.rfind("--gpio=", 0) == 0) {
            options.gpio = true;
            if (arg != "--gpio") options.gpioChip = arg.substr(7);
            if (arg != "--gpio" && options.gpioChip.empty()) usage("--gpio= needs the chip: a path, name or label");
        } else if (arg == "--gpio-map" || arg.rfind("--gpio-map=", 0) == 0) {
            gpioMapGiven = true;
            if (arg == "--gpio-map") usage("--gpio-map needs the map: --gpio-map=SIGNAL=LINE,...");
            else if (!applyGpioMap(arg.substr(11), options.gpioMap, problem)) usage(problem);
        } else if (arg == "--cable") {
            usage("--cable needs the cable file: --cable=FILE");
        } else if (arg.rfind("--cable=", 0) == 0) {
            options.cableFile = arg.substr(8);
            if (options.cableFile.empty()) usage("--cable= needs the cable file");
        } else if (arg == "--direct-io") {
            options.directIo = true;
        } else if (arg.rfind("--direct-io=", 0) == 0) {
            options.directIo = true;
            if (!parseBase(arg.substr(12), options.directIoBase))
                usage("--direct-io= needs a port base address such as 0x378");
        } else if (arg == "--no-sync") {
            options.noSync = true;
        } else if (arg == "--help") {
            options.help = true;
        } else if (arg == "--version") {
            options.version = true;
        } else {
            const std::string name = arg.substr(0, arg.find('='));
            usage("unknown option " + name +
                  didYouMean(name, {"--cable", "--direct-io", "--gpio", "--gpio-map", "--root", "--no-sync", "--log",
                                    "--swap", "--control", "--web", "--web-token", "--probe", "--watch-lines",
                                    "--help", "--version"}));
        }
    }
    if (const std::string problem = combinationProblem(options, portGiven, gpioMapGiven, programArgs); !problem.empty())
        usage(problem);
    if (options.help || options.version) options.usageError.clear();
    return options;
}

void HelpMessage() {}

void ReadParameters(const std::vector<std::string>& programArgs) {
    if (programArgs.empty()) HelpMessage();
    bool unknownForm = false;
    for (const std::string& raw : programArgs) {
        const std::string arg = upper(raw);
        const std::string option = arg.substr(0, 2);
        const std::string value = arg.size() > 2 ? arg.substr(2) : std::string();
        if (option == "/D")
            server.sDrive = value;
        else if (option == "/F")
            server.sImage = value;
        else if (option == "/P")
            server.sPort = value;
        else if (arg == "/?" || arg == "/H")
            HelpMessage();
        else
            unknownForm = true;
    }
    if (unknownForm || server.sPort.empty() || server.sImage.empty() || server.sDrive.empty()) HelpMessage();
}

std::string usageText() {
    return R"(Usage: vesparo /P<port> /D1541 {/F<image> | --swap LIST} [--cable=FILE] [--direct-io]
                                 [--root FOLDER] [--log FILE] [--no-sync] [--control PATH|off]
                                 [--web [ADDR:]PORT [--web-token FILE]]
       vesparo --gpio[=CHIP] [--gpio-map=SIGNAL=LINE,...] /D1541 {/F<image> | --swap LIST} [...]
       vesparo --probe [/P<port> | --cable=FILE | --gpio[=CHIP]]
       vesparo --watch-lines [/P<port> | --cable=FILE | --gpio[=CHIP]]

Serves a Commodore 1541 drive, wired to a parallel port, from a disk image file:
every seek, read, write and format of the drive is answered from the image.

  /P<n>         parallel port number 1 to 3 (/P1 is the first port)
  /D<type>      drive type; 1541 serves .D64 images
  /F<image>     the image file; a missing one is created blank ("VESPARO", ID "ZK")
  --cable=FILE  use a virtual cable file instead of a hardware port
  --direct-io   reach the port with inb/outb at its base address instead of
                /dev/parportN (x86; root or CAP_SYS_RAWIO)
  --direct-io=BASE  the same for a port the kernel does not list: port 1 is at
                BASE (for example 0x378)
  --gpio[=CHIP]  the cable on a board's GPIO lines instead of /P (Raspberry Pi
                header: data GPIO16-23, from the drive GPIO24-27, to the drive
                GPIO4, 5, 6, 12, bus direction GPIO13); CHIP is a path such as
                /dev/gpiochip0 or a chip's name or label (default: the chip that
                has those lines)
  --gpio-map=SIGNAL=LINE,...  other lines for D0..D7, BUSY_IN, DATA_IN, CMD_IN,
                ERROR_IN, BUSY_OUT, DATA_OUT, CMD_OUT, ERROR_OUT, DIR: a line name
                or offset, !LINE for a line a transistor stage inverts
  --root FOLDER serve images from FOLDER and the folders under it (nothing
                above it); /F is found there. Default: the working folder
  --log FILE    append every trace line to FILE with the local time (ms)
  --swap LIST   serve the first image of the swap list LIST (a .LST file under
                the root, one image a line); next and prev step through it
  --control PATH  the control socket for vesparo-ctl (made 0660). Default:
                $XDG_RUNTIME_DIR/vesparo.sock, or /run/vesparo/vesparo.sock
                under systemd; --control=off makes none
  --web [ADDR:]PORT  a web page for the served disk, its folder and the trace
                (default address 127.0.0.1; port 0: any free one); off by default,
                --web=off makes none
  --web-token FILE  the page's key, the first line of FILE, asked once by each
                browser; needed for an address other machines can reach
  --probe       list the parallel ports (or the cable's), what they offer and
                whether they can be used; exit 0 when the chosen port (default
                /P1) is usable
  --watch-lines show each change of the drive's lines and the data lines with
                the time, until a key or Ctrl-C; drives no line itself
  --no-sync     do not wait until each written sector is on the disk
  -h, --help, /?  this text
  --version     the program's version

The program's arguments are read in capitals: /fgames.d64 serves GAMES.D64
(found ignoring case). A key press ends the program between jobs (exit 0) or while
it waits for the drive (exit 1); Ctrl-C ends it at once (exit 255). A usage error
ends it with exit 2.

Examples:
  vesparo /P1 /D1541 /FGAMES.D64                  a drive on the first port (ppdev)
  vesparo /P1 /D1541 /FGAMES.D64 --direct-io      the same through port I/O
  vesparo /P1 /D1541 /FGAMES.D64 --direct-io=0xD010  a port card at D010h
  vesparo /P1 /D1541 /FDEMO.D64 --cable=demo.cable  with vesparo-drive --cable=demo.cable
  vesparo --gpio /D1541 /FGAMES.D64                a drive on a Raspberry Pi's header
  vesparo --probe                                  why does the drive not connect?
)";
}

}  // namespace vesparo
