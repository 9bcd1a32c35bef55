#pragma once
// The shape of vesparo-image: one table of commands (name, help, arguments, whether
// the command changes the image, its function), and a driver that does the steps every
// command shares once: the image's kind, the working copy of an image to be changed,
// opening the disk, reporting, and putting the changed copy in the image's place. A
// command is a short function over the Disk the driver opened. Every error is one
// line "vesparo-image: IMAGE: what is wrong"; the exit codes are those of the table
// below. A usage error is thrown (usageError) and ends the tool with exit 2.
#include <CLI/CLI.hpp>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "diskimage/disk.hpp"
#include "diskimage/kinds.hpp"

namespace vesparo::image {

inline constexpr int exitDone = 0;
inline constexpr int exitFailed = 1;
inline constexpr int exitUsage = 2;

struct ExitCode {
    int code;
    std::string_view meaning;
};
inline constexpr ExitCode exitCodes[] = {
    {exitDone, "done"},
    {exitFailed, "failed (the drive's status or what is wrong with a file)"},
    {exitUsage, "a usage error"},
};

// Every command's arguments and options; each command fills the ones it has.
struct Options {
    std::string image;     // the image the command works on (copy: DESTINATION)
    std::string kindName;  // --kind
    std::string name;      // a file name or pattern
    std::string newName;   // rename NEW
    std::string type;      // --type
    std::string label;     // create --label, label TEXT
    std::string id;        // --id
    std::string out;       // extract --out
    std::string sourceKind;                 // copy --source-kind
    std::vector<std::string> files;         // write: the PC files
    std::vector<std::string> copyArguments; // copy: SOURCE, the patterns, DESTINATION
    std::string folder;                     // mount FOLDER
    int track = 0;
    int sector = 0;
    int tracks = 0;  // create --tracks; 0: the kind's new image
    bool errorBytes = false;
    bool force = false;
    bool replace = false;
    bool first = false;
    bool fix = false;
    bool readOnly = false;    // mount --read-only
    bool foreground = false;  // mount --foreground
};

// What a command does to its image file.
enum class Access : std::uint8_t {
    read,    // opened for reading, beside a server
    change,  // a working copy is changed and put in the image's place when the command is through
    create,  // a new image is written in the image's place (a working copy when one is replaced)
};

// The tool's one error form: "vesparo-image: FILE: WHAT" on standard error; the result
// is exitFailed.
int failOn(const std::string& file, const std::string& what);

// One command, as the driver sets it up and reports it.
class Run {
public:
    Run(const Options& given, const KindInfo& diskKind) : options(given), kind(diskKind) {}

    const Options& options;
    const KindInfo& kind;
    // The image, opened by the driver (not for create).
    Disk& disk() { return *disk_; }
    // Where create writes the new image.
    const std::string& target() const { return target_; }

    // A line on standard output, now.
    void say(const std::string& line) const;
    // A line on standard output once the command is through: after a change is in the
    // image (never, when it cannot be put there). A command reports only what holds
    // whether or not its change is kept.
    void report(std::string line) { reports_.push_back(std::move(line)); }
    // The one error form (failOn), for the command's image.
    int fail(const std::string& what) const { return failOn(options.image, what); }
    int fail(const DiskError& error) const { return fail(error.text); }
    int failOn(const std::string& file, const std::string& what) const { return image::failOn(file, what); }
    // A line on standard error that follows an error: what to do about it.
    void hint(const std::string& line) const;
    // A report on standard error, where standard output carries a file's bytes.
    void note(const std::string& line) const { hint(line); }
    // A command that failed in part keeps what it changed (the image is replaced).
    void keepChanges() { keep_ = true; }

private:
    friend int runCommand(const struct Command& command, const Options& options);
    std::optional<Disk> disk_;
    std::string target_;
    std::vector<std::string> reports_;
    bool keep_ = false;
};

// What a command needs of the directory chain. The entries beyond a break are out of
// sight: a change would cut them off or take their blocks, and a listing ends there.
enum class Directory : std::uint8_t {
    any,    // the command does not walk the files
    sound,  // a broken chain refuses the command, the image left as it was
    warn,   // the command shows what it reaches, then says where the chain breaks (exit 1)
};

// Where the image the command works on comes on the command line.
enum class ImageArgument : std::uint8_t {
    first,  // IMAGE first, and --kind: the driver adds them
    own,    // the command's arguments name it (copy: its last, DESTINATION)
};

struct Command {
    std::string_view name;
    std::string_view help;
    ImageArgument image;
    void (*arguments)(CLI::App& command, Options& options);  // after IMAGE and --kind
    Access (*access)(const Options& options);
    Directory directory;
    int (*run)(Run& run);
};

// The commands, in the order the help lists them.
std::span<const Command> commands();

// Access of a command that always reads, always changes, or creates its image.
inline Access reads(const Options&) { return Access::read; }
inline Access changes(const Options&) { return Access::change; }
inline Access creates(const Options&) { return Access::create; }

// The shared steps around one command; its exit code.
int runCommand(const Command& command, const Options& options);

// Every command of the table added to the tool's command line.
void addCommands(CLI::App& app);
// Parses the command line and runs the chosen command; returns the exit code.
int runTool(CLI::App& app, int argc, char** argv);

// Ends the command with a usage error: the tool prints it with a hint, exits 2.
[[noreturn]] void usageError(const std::string& message);
// The kind of an image: `kindName` when given (a usage error when it names none), else
// the file's extension.
const KindInfo& imageKind(const std::string& path, const std::string& kindName);
// "1541 1571 1581 ..." and ".d64 .d71 ...": the image kinds of the kind table.
std::string kindNames();
std::string kindExtensions();

// "1 block", "2 blocks"; "1 byte", "2 bytes".
std::string blocksText(std::size_t n);
std::string bytesText(std::size_t n);
// A name in quotes as the directory shows it.
std::string shownName(std::string_view name);

}  // namespace vesparo::image
