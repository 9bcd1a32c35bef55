#include "main/startup.hpp"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "common/console.hpp"
#include "common/text.hpp"
#include "link/port_table.hpp"
#include "diskimage/handles.hpp"
#include "diskimage/drive_file.hpp"
#include "diskimage/imagefile.hpp"
#include "diskimage/kinds.hpp"
#include "host/files.hpp"
#include "main/browse.hpp"
#include "main/imagedir.hpp"
#include "main/images.hpp"
#include "main/messages.hpp"
#include "main/ports.hpp"
#include "main/state.hpp"
#include "main/swap.hpp"

namespace vesparo {
namespace {

// The message, and where to look next: the help for a wrong number, the probe for a
// port that is not there.
[[noreturn]] void failWith(std::uint16_t message) {
    console::writelnFatal(zin(message));
    console::writelnFatal(message == msgNoLptPort ? "Run 'vesparo --probe' to see the ports and what they need."
                                                  : zin(msgUseHelp));
    throw ProgramExit{1};
}

// The number in the text, or nothing when the whole text is not a number.
bool parsePortNumber(std::string_view text, int& number) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
    return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::uint16_t BIOSLPT(std::uint16_t LPTNo) { return portTableEntry(portTable(), LPTNo); }

void makeServerDevices() {
    server.disk1 = Disk::onDevice(1, AssignHandle(0, "Dev1_Chan0"));
    server.disk2 = Disk::onDevice(2, AssignHandle(0, "Dev2_Chan0"));
}

namespace {

void showBanner() {
    console::IsVGA();  // a terminal keeps its size
    lib.MaxX = 80;
    console::writeln();
    console::MWriteln(zin(1), lib.MaxX);
    console::MWriteln(zin(2), lib.MaxX);
    console::writeln();
}

void selectPort(const PlatformOptions& options) {
    lib.wIeeeLptAddr = lib.wIeeeLptCtrl = lib.wIeeeLptStat = 0;

    // GPIO lines stand for the port: no /P, no table of ports.
    if (options.gpio) {
        openSelectedPort(options, 0, 0);
        return;
    }
    for (std::uint16_t n = 1; n <= 4 && lib.wIeeeLptAddr == 0; ++n) lib.wIeeeLptAddr = BIOSLPT(n);
    if (lib.wIeeeLptAddr == 0) failWith(msgNoLptPort);

    int portNumber = 0;
    if (!parsePortNumber(server.sPort.view(), portNumber) || portNumber < 0 || portNumber > 3)
        failWith(msgWrongLptNumber);
    lib.wIeeeLptAddr = BIOSLPT(static_cast<std::uint16_t>(portNumber));
    if (lib.wIeeeLptAddr == 0) failWith(msgNoLptPort);
    lib.wIeeeLptStat = static_cast<std::uint16_t>(lib.wIeeeLptAddr + 1);
    lib.wIeeeLptCtrl = static_cast<std::uint16_t>(lib.wIeeeLptAddr + 2);
    console::writeln(options.cableFile.empty() ? "LPT " + Dec2Hex(lib.wIeeeLptAddr, 3)
                                               : "Virtual cable " + options.cableFile);
    console::writeln();
    console::writeln();
    openSelectedPort(options, portNumber, lib.wIeeeLptAddr);
}

void enterRoot(const PlatformOptions& options) {
    // Everything served lies under the root; the names of the run are taken from there.
    if (!options.root.empty() && ::chdir(options.root.c_str()) != 0) {
        console::writelnFatal("The root folder " + options.root + " cannot be entered: " + std::strerror(errno));
        throw ProgramExit{1};
    }
    if (!startBrowsingAtRoot()) {
        console::writelnFatal(std::string("The root folder cannot be found: ") + std::strerror(errno));
        throw ProgramExit{1};
    }
}

// --swap: the list's first usable image is the one served.
void chooseStartSwapList(const PlatformOptions& options) {
    if (options.swapList.empty()) return;
    std::string image, why;
    const TEmutype Emu = server.sDrive == "1541" ? Emu1541 : EmuInActive;
    if (!chooseSwapList(options.swapList, kindInfo(Emu), image, why)) {
        console::writelnFatal(why);
        throw ProgramExit{1};
    }
    console::writeln("Swap list " + plainText(swapping.path) + ": " + plainText(image));
    server.sImage = image;
}

void checkImageNameLimit() {
    // A longer name would be cut to another file's name.
    constexpr std::size_t imageNameLimit = decltype(TEmuDrive::PCfile)::capacity();
    if (server.sImage.size() > imageNameLimit) {
        console::writelnFatal("The image name is longer than " + std::to_string(imageNameLimit) +
                              " characters: " + server.sImage.str());
        throw ProgramExit{1};
    }
}

// Device 1 and its handle for the image of the command line (none without /F).
void attachImageDevice() {
    server.disk1.reattach(server.sDrive == "1541" ? Emu1541 : EmuInActive, server.sImage.view());
    if (const std::string notice = inactiveDriveText(server.sDrive.view(), !server.sImage.empty()); !notice.empty())
        console::writeln(notice);
}

// The image as it is named on disk, opened once and checked as it was opened; a name
// that is not there at all gets a blank disk first. It stays open while it is served,
// held by this server alone. The open comes first: only a name not there as written
// is looked up again, ignoring case.
void openServedImage() {
    if (server.sImage.empty() || !KindOf(server.disk1.handle()).isImage) return;
    host::File file = OpenImageFile(server.sImage.view());
    const std::string name = file.isOpen() ? file.path() : host::resolveName(server.sImage.view());
    TEmuDrive& drive1 = DriveOf(server.disk1.handle());
    drive1.PCfile = name;
    const int dos = file.status().dosError;
    const bool missing = !file.isOpen() && (dos == host::dosFileNotFound || dos == host::dosPathNotFound) &&
                         !host::entryExists(name);
    if (missing) {
        createMissingImage();
        file = OpenImageFile(name);
    }
    // A file that is no image of the drive's kind is never served, nor changed.
    const ImageFileCheck check = checkOpenedImage(file, name, KindOf(server.disk1.handle()));
    if (!check.ok()) {
        console::writelnFatal(!missing ? plainText(check.problem)
                                  : plainText(server.sImage.view()) +
                                        ": no such file, and no blank image can be created there (a folder "
                                        "missing or read-only?)");
        throw ProgramExit{1};
    }
    const host::Status held = server.disk1.adopt(std::move(file), name, Disk::Mode::change);
    if (held.dosError == host::dosSharingViolation) {
        console::writelnFatal("The image " + plainText(name) + " is " + held.text);
        throw ProgramExit{1};
    }
}

}  // namespace

void startup(const std::vector<std::string>& programArgs, const PlatformOptions& options) {
    showBanner();
    server.iTrack = 18;
    server.bSector = 0;
    makeServerDevices();
    ReadParameters(programArgs);
    selectPort(options);
    enterRoot(options);
    chooseStartSwapList(options);
    checkImageNameLimit();
    attachImageDevice();
    server.boSync = !options.noSync;
    openServedImage();
    setUpDirectoryImageDevice();
}

}  // namespace vesparo
