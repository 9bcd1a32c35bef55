#include "tools/image/session.hpp"

#include <iostream>

#include "common/text.hpp"
#include "diskimage/bam.hpp"
#include "diskimage/direntry.hpp"
#include "diskimage/imagefile.hpp"
#include "diskimage/mount.hpp"
#include "diskimage/sectors.hpp"

namespace vesparo::image {
namespace {

constexpr int deviceNumber = 1;

std::string kindNames() {
    std::string names;
    for (int k = 0; k < coEmuKinds; ++k) {
        const KindInfo& info = kindInfo(static_cast<TEmutype>(k));
        if (!info.isImage) continue;
        names += (names.empty() ? "" : " ") + std::string(info.name);
    }
    return names;
}

}  // namespace

ImageSession::ImageSession(const std::string& path, const KindInfo& kind)
    : device_(std::make_unique<TEmuDevice>()), kind_(kind), path_(path) {
    resetLibrary();
    device_->FStype = kind.kind;
    device_->dErrorMsg = "73, VESPARO IMAGE, 0, 0\r";
    device_->BufFree.fill(true);
    TEmuDrive& drv = device_->Drv[0];
    drv.sDirPath = std::string(1, chCsep);
    drv.PCfile = path;
    drv.InUse = true;
    drv.DosDrive = 255;
    lib.Device[deviceNumber] = device_.get();
    TDriveHandle& h = lib.DriveHandles[handle_];
    h.hFilename = "VESPARO-IMAGE";
    h.hDrvNum = 1;
    h.hbDevNo = deviceNumber;
    h.hbDrvNo = 0;
    h.hdTrack = DIRtrack(deviceNumber);
    h.hdSector = DIRsector(deviceNumber);
}

ImageSession::~ImageSession() { resetLibrary(); }

bool ImageSession::mount() {
    InitDxx(handle_);
    return !statusReported();
}

bool ImageSession::takeForChange() {
    const host::Status held = LockImage(handle_);
    if (held.dosError != host::dosSharingViolation) return true;
    std::cerr << "vesparo-image: '" << path_ << "' is in use by another program (a running server?); "
              << "it is left unchanged\n";
    return false;
}

int ImageSession::freeCount(int track) {
    MapSpot spot{};
    if (!locateInMap(kind_, drive().dTrack, MaxTracks(handle_), track, 0, spot)) return 0;
    if (spot.hasCount) {
        ReadSector(handle_, spot.countTrack, spot.countSector);
        return drive().dDatablock[spot.countByte];
    }
    int free = 0;
    for (int s = 0; s < sectorCount(kind_, track); ++s)
        free += SectorIsFree(handle_, static_cast<std::uint8_t>(track), static_cast<std::uint8_t>(s));
    return free;
}

int ImageSession::blocksFree() {
    int free = 0;
    for (int t = 1; t <= MaxTracks(handle_); ++t)
        if (t != kind_.dirTrack) free += freeCount(t);
    return free;
}

bool ImageSession::statusReported() const { return lib.boError; }

int ImageSession::reportStatus() const {
    std::string text = device_->dErrorMsg.str();
    if (!text.empty() && text.back() == '\r') text.pop_back();
    std::cerr << text << "\n";
    return exitDriveStatus;
}

void addImageArguments(CLI::App& command, std::string& path, std::string& kindName) {
    command.add_option("IMAGE", path, "Image file (.d64 .d71 .d81 .d80 .d82 .d30 .d16)")->required();
    command.add_option("--kind", kindName, "Image kind, when the extension does not tell: " + kindNames());
}

const KindInfo& imageKind(const std::string& path, const std::string& kindName) {
    if (!kindName.empty()) {
        const KindInfo* info = kindByName(kindName);
        if (info == nullptr) usageError("unknown kind '" + kindName + "'; the kinds are " + kindNames());
        return *info;
    }
    const KindInfo* info = kindByExtension(path);
    if (info == nullptr) usageError("cannot tell the kind of '" + path + "' from its extension; give --kind");
    return *info;
}

void usageError(const std::string& message) { throw CLI::ParseError(message, exitUsage); }

void finish(int exitCode) {
    if (exitCode != exitDone) throw CLI::RuntimeError(exitCode);
}

int runTool(CLI::App& app, int argc, char** argv) {
    try {
        app.parse(argc, argv);
    } catch (const CLI::RuntimeError& e) {
        return e.get_exit_code();
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == exitDone) return app.exit(e);  // --help
        const auto chosen = app.get_subcommands();
        const std::string command = app.get_name() + (chosen.empty() ? "" : " " + chosen.front()->get_name());
        std::cerr << app.get_name() << ": " << e.what() << "\n"
                  << "Run '" << command << " --help' for usage.\n";
        return exitUsage;
    }
    return exitDone;
}

}  // namespace vesparo::image
