#include "tools/image/session.hpp"

#include <iostream>
#include <vector>

#include "common/suggest.hpp"
#include "common/text.hpp"
#include "diskimage/attach.hpp"
#include "diskimage/bam.hpp"
#include "diskimage/direntry.hpp"
#include "diskimage/drive_file.hpp"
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
    lib.DriveHandles[handle_].hFilename = "VESPARO-IMAGE";
    if (!AttachImage(handle_, deviceNumber, *device_, kind.kind, path))
        usageError("the image name is longer than " + std::to_string(decltype(TEmuDrive::PCfile)::capacity()) +
                   " characters: " + path);
}

ImageSession::~ImageSession() { resetLibrary(); }

bool ImageSession::mount() {
    const ImageFileCheck check = checkImageFile(path_, kind_);
    if (!check.ok()) {
        notAnImage_ = check.problem;
        return false;
    }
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
    if (!notAnImage_.empty()) {
        std::cerr << notAnImage_ << "\n";
        return exitDriveStatus;
    }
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

std::string usageProblem(const CLI::App& app, const CLI::ParseError& e, int argc, char** argv) {
    const auto chosen = app.get_subcommands();
    if (chosen.empty()) {
        std::vector<std::string> names;
        for (const CLI::App* command : app.get_subcommands({})) names.push_back(command->get_name());
        for (int i = 1; i < argc; ++i) {
            const std::string word = argv[i];
            if (word.empty() || word.front() == '-') continue;
            return "unknown command '" + word + "'" + didYouMean(word, names);
        }
    }
    const CLI::App& command = chosen.empty() ? app : *chosen.front();
    std::vector<std::string> options;
    for (const CLI::Option* option : command.get_options())
        for (const std::string& name : option->get_lnames()) options.push_back("--" + name);
    const std::string unknown = unknownOption(std::vector<std::string>(argv + 1, argv + argc), options);
    return unknown.empty() ? e.what() : unknown;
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
        std::cerr << app.get_name() << ": " << usageProblem(app, e, argc, argv) << "\n"
                  << "Run '" << command << " --help' for usage.\n";
        return exitUsage;
    }
    return exitDone;
}

}  // namespace vesparo::image
