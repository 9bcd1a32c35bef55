#include "main/probe.hpp"

#include <sys/ioctl.h>
#include <linux/parport.h>
#include <linux/ppdev.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <utility>
#include <vector>

#include "common/text.hpp"
#include "link/cable.hpp"

namespace vesparo {
namespace {

namespace fs = std::filesystem;

constexpr int portsLooked = 8;  // parport0 .. parport7

std::string firstWord(const fs::path& file) {
    std::ifstream in(file);
    std::string word;
    in >> word;
    return word;
}

// The mode bits ppdev reports, by the names the kernel's port list uses.
std::string modeNames(unsigned int modes) {
    static const std::pair<unsigned int, const char*> names[] = {
        {PARPORT_MODE_PCSPP, "PCSPP"}, {PARPORT_MODE_TRISTATE, "TRISTATE"}, {PARPORT_MODE_EPP, "EPP"},
        {PARPORT_MODE_ECP, "ECP"},     {PARPORT_MODE_COMPAT, "COMPAT"},     {PARPORT_MODE_DMA, "DMA"},
    };
    std::string text;
    for (const auto& [bit, name] : names)
        if (modes & bit) {
            if (!text.empty()) text += ',';
            text += name;
        }
    return text.empty() ? "none" : text;
}

struct PortReport {
    std::string device;
    std::string base;   // as the kernel lists it, in hex; empty when not listed
    std::string modes;  // empty when unknown
    bool usable = false;
    std::string problem;
};

PortReport probeOne(const ProbePlaces& places, int index) {
    PortReport report;
    report.device = places.devRoot + "/parport" + std::to_string(index);
    const fs::path listed = fs::path(places.procRoot) / "sys/dev/parport" / ("parport" + std::to_string(index));
    const std::string base = firstWord(listed / "base-addr");
    if (!base.empty()) {
        try {
            report.base = Dec2Hex(std::stoi(base), 0) + "h";
        } catch (const std::exception&) {
            report.base = base;
        }
    }
    report.modes = firstWord(listed / "modes");
    std::error_code ec;
    if (!fs::exists(report.device, ec)) {
        report.problem = "the kernel lists the port but there is no " + report.device +
                         ": load the kernel module ppdev (sudo modprobe ppdev).";
        return report;
    }
    PortError error;
    auto device = places.openDevice(report.device, error);
    if (!device) {
        report.problem = error.message;
        return report;
    }
    unsigned int modes = 0;
    if (report.modes.empty() && device->control(PPGETMODES, &modes) == 0) report.modes = modeNames(modes);
    const std::string name = "parallel port " + std::to_string(index + 1) + " (" + report.device + ")";
    report.usable = PpdevPort::attach(std::move(device), name, error, PpdevPort::Use::look) != nullptr;
    if (!report.usable) report.problem = error.message;
    return report;
}

}  // namespace

int probePorts(const ProbePlaces& places, int chosenPort, std::ostream& out) {
    std::set<int> known;
    std::error_code ec;
    for (int i = 0; i < portsLooked; ++i) {
        const std::string index = std::to_string(i);
        if (fs::exists(places.devRoot + "/parport" + index, ec) ||
            fs::exists(fs::path(places.procRoot) / "sys/dev/parport" / ("parport" + index), ec))
            known.insert(i);
    }
    if (known.empty()) {
        out << "The kernel lists no parallel port (no " << places.devRoot << "/parport*, nothing in "
            << places.procRoot << "/sys/dev/parport).\n"
            << "Load the drivers (sudo modprobe parport_pc ppdev); if still none shows, enable the port in\n"
            << "the BIOS setup, or name its base address with --direct-io=BASE.\n";
        return 1;
    }
    bool chosenUsable = false;
    for (const int i : known) {
        const PortReport report = probeOne(places, i);
        out << "/P" << i + 1 << "  " << report.device << "  base " << (report.base.empty() ? "?" : report.base)
            << "  modes " << (report.modes.empty() ? "?" : report.modes) << "\n";
        if (report.usable)
            out << "     usable: this user can open and claim it\n";
        else
            out << "     not usable: " << report.problem << "\n";
        if (i + 1 == chosenPort) chosenUsable = report.usable;
    }
    if (known.count(chosenPort - 1) == 0) out << "There is no port /P" << chosenPort << ".\n";
    out << "/P" << chosenPort << (chosenUsable ? " is usable.\n" : " is not usable.\n");
    return chosenUsable ? 0 : 1;
}

int probeCable(const std::string& cableFile, int chosenPort, std::ostream& out) {
    std::error_code ec;
    if (!fs::exists(cableFile, ec)) {
        out << "There is no cable file " << cableFile
            << " yet: the first program to use it creates it, with port /P1 at 378h.\n";
        return chosenPort == 1 ? 0 : 1;
    }
    PortError error;
    const auto cable = CableFile::open(cableFile, CableSide::none, error);
    if (!cable) {
        out << error.message << "\n";
        return 1;
    }
    const PortTable table = cable->lptBase();
    for (std::size_t i = 0; i < table.size(); ++i)
        if (table[i] != 0) out << "/P" << i + 1 << "  " << cableFile << "  base " << Dec2Hex(table[i], 0) << "h\n";
    // The PC's end, taken for a moment when it is free: the same test a server makes.
    PortError held;
    const bool pcEndFree = CableFile::open(cableFile, CableSide::pc, held) != nullptr;
    out << "PC end: " << (pcEndFree ? "free" : held.message) << "\n";
    const std::uint32_t drive = cable->pid(CableSide::drive);
    out << "drive end: " << (drive != 0 ? "attached (process " + std::to_string(drive) + ")" : std::string("free"))
        << "\n";
    const bool listed = chosenPort >= 1 && chosenPort <= static_cast<int>(table.size()) && table[chosenPort - 1] != 0;
    if (!listed) out << "The cable's table has no port /P" << chosenPort << ".\n";
    const bool usable = listed && pcEndFree;
    out << "/P" << chosenPort << (usable ? " is usable.\n" : " is not usable.\n");
    return usable ? 0 : 1;
}

int probeGpio(const GpioPlaces& places, const std::string& chip, const GpioMap& map, std::ostream& out) {
    std::vector<std::string> paths = gpioChipPaths(places);
    if (chip.find('/') != std::string::npos && std::find(paths.begin(), paths.end(), chip) == paths.end())
        paths.push_back(chip);
    for (const std::string& path : paths) {
        PortError error;
        const auto device = places.openDevice(path, error);
        const std::optional<GpioChipInfo> info = device ? gpioChipInfo(*device) : std::nullopt;
        if (info)
            out << path << "  " << info->name << "  \"" << info->label << "\"  " << info->lines << " lines\n";
        else
            out << path << "  not usable: " << (device ? path + " is no GPIO chip." : error.message) << "\n";
    }
    if (paths.empty()) out << "There is no GPIO chip in " << places.devRoot << ".\n";
    std::string path;
    PortError error;
    const auto device = findGpioChip(places, chip, map, path, error);
    if (!device) {
        if (!paths.empty()) out << error.message << "\n";
        out << "The GPIO lines are not usable.\n";
        return 1;
    }
    GpioLineInfo first;
    if (const int err = gpioLineInfo(*device, 0, first); err == EINVAL || err == ENOTTY) {
        out << "The kernel's GPIO interface is older than uAPI v2: vesparo needs Linux 5.10 or later.\n"
            << path << " is not usable.\n";
        return 1;
    }
    out << "Line map on " << path << ":\n";
    bool usable = true;
    std::set<unsigned> taken;
    for (std::size_t i = 0; i < gpioSignalCount; ++i) {
        const GpioLineChoice& choice = map[i];
        const char* signal = gpioSignalName(static_cast<GpioSignal>(i));
        std::string line = std::string("  ") + signal;
        line.resize(12, ' ');
        line += (choice.inverted ? "!" : "") + choice.line;
        const std::optional<unsigned> offset = findGpioLine(*device, choice.line);
        GpioLineInfo info;
        if (!offset) {
            line += "  missing: the chip has no such line; map " + std::string(signal) + " with --gpio-map";
            usable = false;
        } else if (!taken.insert(*offset).second) {
            line += "  offset " + std::to_string(*offset) + ", already mapped to another signal";
            usable = false;
        } else if (gpioLineInfo(*device, *offset, info) != 0) {
            line += "  offset " + std::to_string(*offset) + ", no line information";
            usable = false;
        } else if (info.used) {
            line += "  offset " + std::to_string(*offset) + ", held by " +
                    (info.consumer.empty() ? std::string("the kernel") : "\"" + info.consumer + "\"") +
                    ": end that program or free the line (a device tree overlay may claim it)";
            usable = false;
        } else {
            line += "  offset " + std::to_string(*offset) + ", free";
        }
        out << line << "\n";
    }
    out << path << (usable ? " is usable.\n" : " is not usable.\n");
    return usable ? 0 : 1;
}

}  // namespace vesparo
