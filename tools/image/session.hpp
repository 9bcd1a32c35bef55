#pragma once
// What every command of vesparo-image needs: the kind of an image, device 1 set up to
// serve it the way the server sets up its devices, mounting, the drive's count of
// blocks free, the device's status text, and the tool's exit codes (0 done, 1 a
// drive status, 2 a usage error).
#include <CLI/CLI.hpp>

#include <memory>
#include <string>
#include <string_view>

#include "common/text.hpp"
#include "diskimage/kinds.hpp"
#include "diskimage/model.hpp"

namespace vesparo::image {

inline constexpr int exitDone = 0;
inline constexpr int exitDriveStatus = 1;
inline constexpr int exitUsage = 2;

// Device 1 whose drive 0 serves one image file, and a handle on that drive. One
// session at a time: the library's state is global and starts afresh with each.
class ImageSession {
public:
    ImageSession(const std::string& path, const KindInfo& kind);
    ~ImageSession();
    ImageSession(const ImageSession&) = delete;
    ImageSession& operator=(const ImageSession&) = delete;

    const KindInfo& kind() const { return kind_; }
    const std::string& path() const { return path_; }
    std::uint8_t handle() const { return handle_; }
    TEmuDrive& drive() { return device_->Drv[0]; }

    // Mounts the image; false when the file is no image of the kind (a folder, a
    // device, unreadable, of a size the kind does not have) or the library reported a
    // drive status.
    bool mount();
    // The command is about to change the image: the session holds it alone from now
    // on. False, after saying so, when a running server (or another change) holds it.
    bool takeForChange();
    // The track's free count as the drive keeps it (its count byte; its free bits
    // where the kind keeps no counts).
    int freeCount(int track);
    // Blocks free as a drive reports them: every track but the directory track.
    int blocksFree();
    // True when the library has reported a drive status during this session.
    bool statusReported() const;
    // Prints why the file is no image, or else the device's status text, on standard
    // error; returns exitDriveStatus.
    int reportStatus() const;

private:
    std::unique_ptr<TEmuDevice> device_;
    const KindInfo& kind_;
    std::string path_;
    std::string notAnImage_;
    std::uint8_t handle_ = 1;
};

// Adds the positional IMAGE and the --kind option shared by every command.
void addImageArguments(CLI::App& command, std::string& path, std::string& kindName);
// The kind of an image: --kind when given, else the file's extension.
const KindInfo& imageKind(const std::string& path, const std::string& kindName);

// Ends the command with a usage error: the tool prints it with a hint, exits 2.
[[noreturn]] void usageError(const std::string& message);
// Makes a command's result the tool's exit code.
void finish(int exitCode);

// What is wrong with the command line, for the usage error's line: a mistyped command
// or option comes with the nearest valid one.
std::string usageProblem(const CLI::App& app, const CLI::ParseError& e, int argc, char** argv);

// Parses the command line and runs the chosen command; returns the exit code.
int runTool(CLI::App& app, int argc, char** argv);

}  // namespace vesparo::image
