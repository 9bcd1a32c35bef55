#include "main/startup.hpp"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "common/console.hpp"
#include "common/text.hpp"
#include "link/port_table.hpp"
#include "diskimage/attach.hpp"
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
    console::writeln(zin(message));
    console::writeln(message == msgNoLptPort ? "Run 'vesparo --probe' to see the ports and what they need."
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
    server.device1 = std::make_unique<TEmuDevice>();
    server.device2 = std::make_unique<TEmuDevice>();
    lib.Device[1] = server.device1.get();
    lib.Device[2] = server.device2.get();
    server.bHandle1 = static_cast<std::uint8_t>(AssignHandle(0, "Dev1_Chan0"));
    server.bHandle2 = static_cast<std::uint8_t>(AssignHandle(0, "Dev2_Chan0"));
}

void startup(const std::vector<std::string>& programArgs, const PlatformOptions& options) {
    console::IsVGA();  // a terminal keeps its size
    lib.MaxX = 80;
    console::writeln();
    console::MWriteln(zin(1), lib.MaxX);
    console::MWriteln(zin(2), lib.MaxX);
    console::writeln();
    server.iTrack = 18;
    server.bSector = 0;

    makeServerDevices();

    ReadParameters(programArgs);
    lib.wIeeeLptAddr = lib.wIeeeLptCtrl = lib.wIeeeLptStat = 0;

    for (std::uint16_t n = 1; n <= 4 && lib.wIeeeLptAddr == 0; ++n) lib.wIeeeLptAddr = BIOSLPT(n);
    if (lib.wIeeeLptAddr == 0) failWith(msgNoLptPort);

    TDriveHandle& handle1 = lib.DriveHandles[server.bHandle1];
    // An empty name would mark the handle free, and a temporary handle taken later
    // could then be this one; without an image the handle keeps its start-up name.
    if (!server.sImage.empty()) handle1.hFilename = server.sImage.view();
    handle1.hbDevNo = 1;
    handle1.hbDrvNo = 0;
    TEmutype Emu = EmuInActive;

    int portNumber = 0;
    if (!parsePortNumber(server.sPort.view(), portNumber) || portNumber < 0 || portNumber > 3)
        failWith(msgWrongLptNumber);
    lib.wIeeeLptAddr = BIOSLPT(static_cast<std::uint16_t>(portNumber));
    if (lib.wIeeeLptAddr == 0) failWith(msgNoLptPort);
    lib.wIeeeLptStat = static_cast<std::uint16_t>(lib.wIeeeLptAddr + 1);
    lib.wIeeeLptCtrl = static_cast<std::uint16_t>(lib.wIeeeLptAddr + 2);
    console::writeln("LPT " + Dec2Hex(lib.wIeeeLptAddr, 3));
    console::writeln();
    console::writeln();
    openSelectedPort(options, portNumber, lib.wIeeeLptAddr);

    if (server.sDrive == "1541") Emu = Emu1541;

    // Everything served lies under the root; the names of the run are taken from there.
    if (!options.root.empty() && ::chdir(options.root.c_str()) != 0) {
        console::writeln("The root folder " + options.root + " cannot be entered: " + std::strerror(errno));
        throw ProgramExit{1};
    }
    if (!startBrowsingAtRoot()) {
        console::writeln(std::string("The root folder cannot be found: ") + std::strerror(errno));
        throw ProgramExit{1};
    }

    if (!options.swapList.empty()) {
        std::string image, why;
        if (!chooseSwapList(options.swapList, kindInfo(Emu), image, why)) {
            console::writeln(why);
            throw ProgramExit{1};
        }
        console::writeln("Swap list " + plainText(swapping.path) + ": " + plainText(image));
        server.sImage = image;
        handle1.hFilename = server.sImage.view();
    }

    // A longer name would be cut to another file's name.
    constexpr std::size_t imageNameLimit = decltype(TEmuDrive::PCfile)::capacity();
    if (server.sImage.size() > imageNameLimit) {
        console::writeln("The image name is longer than " + std::to_string(imageNameLimit) +
                         " characters: " + server.sImage.str());
        throw ProgramExit{1};
    }
    AttachImage(server.bHandle1, handle1.hbDevNo, *server.device1, Emu, server.sImage.view());

    const bool imageWasThere = host::entryExists(server.sImage.view());
    createMissingImage();
    // The image as it is named on disk, found once: it stays open while it is served,
    // held by this server alone.
    TEmuDrive& drive1 = lib.Device[1]->Drv[0];
    drive1.PCfile = host::resolveName(server.sImage.view());
    server.boSync = !options.noSync;
    if (!server.sImage.empty() && KindOf(server.bHandle1).isImage) {
        // A file that is no image of the drive's kind is never served, nor changed.
        const ImageFileCheck check = checkImageFile(drive1.PCfile.view(), KindOf(server.bHandle1));
        if (!check.ok()) {
            console::writeln(imageWasThere ? plainText(check.problem)
                                           : plainText(server.sImage.view()) +
                                                 ": no such file, and no blank image can be created there (a "
                                                 "folder missing or read-only?)");
            throw ProgramExit{1};
        }
        const host::Status held = LockImage(server.bHandle1);
        if (held.dosError == host::dosSharingViolation) {
            console::writeln("The image " + plainText(drive1.PCfile.view()) + " is " + held.text);
            throw ProgramExit{1};
        }
    }
    setUpDirectoryImageDevice();
}

}  // namespace vesparo
