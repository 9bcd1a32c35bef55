#include "main/startup.hpp"

#include <charconv>

#include "common/console.hpp"
#include "common/text.hpp"
#include "link/port_table.hpp"
#include "diskimage/handles.hpp"
#include "diskimage/imagefile.hpp"
#include "diskimage/kinds.hpp"
#include "host/files.hpp"
#include "main/imagedir.hpp"
#include "main/images.hpp"
#include "main/messages.hpp"
#include "main/ports.hpp"
#include "main/state.hpp"

namespace vesparo {
namespace {

[[noreturn]] void failWith(std::uint16_t message) {
    console::writeln(zin(message));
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

void setUpDevice(TEmuDevice& device, TEmutype Emu) {
    device = TEmuDevice{};
    device.bLastDrive = 0;
    device.FStype = Emu;
    device.wDirSize = 0;
    device.wDirPtr = 0;
    device.Drv[0].InUse = false;
    device.Drv[1].InUse = false;
    for (int c = 0; c < 16; ++c) {
        device.BufFree[c] = true;
        device.Channel[c].cHandle = 0;
        device.Channel[c].Opened = false;
        device.Channel[c].Command = "";
    }
    device.dErrorMsg = "73, VESPARO V1.0, 00, 00\r";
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

    server.device1 = std::make_unique<TEmuDevice>();
    server.device2 = std::make_unique<TEmuDevice>();
    lib.Device[1] = server.device1.get();
    lib.Device[2] = server.device2.get();
    server.bHandle1 = static_cast<std::uint8_t>(AssignHandle(0, "Dev1_Chan0"));
    server.bHandle2 = static_cast<std::uint8_t>(AssignHandle(0, "Dev2_Chan0"));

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

    // A longer name would be cut to another file's name.
    constexpr std::size_t imageNameLimit = decltype(TEmuDrive::PCfile)::capacity();
    if (server.sImage.size() > imageNameLimit) {
        console::writeln("The image name is longer than " + std::to_string(imageNameLimit) +
                         " characters: " + server.sImage.str());
        throw ProgramExit{1};
    }
    TEmuDevice& device1 = *lib.Device[handle1.hbDevNo];
    setUpDevice(device1, Emu);
    TEmuDrive& drive1 = device1.Drv[handle1.hbDrvNo];
    drive1.PCfile = server.sImage.view();
    drive1.LastTrack = 0;
    drive1.InUse = true;
    drive1.sDirPath = std::string(1, chCsep);
    drive1.DosDrive = 255;

    createMissingImage();
    // The image as it is named on disk, found once: it stays open while it is served,
    // held by this server alone.
    drive1.PCfile = host::resolveName(server.sImage.view());
    server.boSync = !options.noSync;
    if (!server.sImage.empty() && KindOf(server.bHandle1).isImage) {
        const host::Status held = LockImage(server.bHandle1);
        if (held.dosError == host::dosSharingViolation) {
            console::writeln("The image " + screenText(drive1.PCfile.view()) + " is " + held.text);
            throw ProgramExit{1};
        }
    }
    setUpDirectoryImageDevice();
}

}  // namespace vesparo
