// write, extract, copy, rename, label and validate: files into and out of an image and
// between images, names and the label changed, the map checked against the files'
// chains.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "common/text.hpp"
#include "diskimage/patterns.hpp"
#include "tools/image/commands.hpp"
#include "tools/image/entries.hpp"
#include "tools/image/names.hpp"

namespace vesparo::image {
namespace {

constexpr const char* patternHelp = "File name; '*' any run of characters, '?' any one";

std::string place(const BlockPlace& p) { return std::to_string(p.track) + "/" + std::to_string(p.sector); }

// The type a PC file's ending names: ".prg", ".seq", ".usr" in any case; 0 for none.
std::uint8_t typeOfEnding(const std::string& base) {
    if (base.size() <= 4 || base[base.size() - 4] != '.') return 0;
    const std::string ending = upper(base.substr(base.size() - 3));
    for (const std::uint8_t type : {ftPRG, ftSEQ, ftUSR})
        if (ending == typeText(type)) return type;
    return 0;
}

std::uint8_t typeToWrite(const std::string& text, std::uint8_t fallback) {
    if (text.empty()) return fallback;
    const std::uint8_t type = Txt2FType(text);
    if (type == ftREL)
        usageError("REL files cannot be written: their records need side sectors, which this tool does not build");
    if (type != ftPRG && type != ftSEQ && type != ftUSR) usageError("--type is PRG, SEQ or USR, not '" + text + "'");
    return type;
}

// A regular file's bytes; false with the reason in `error`.
bool readPcFile(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error) {
    std::error_code code;
    if (!std::filesystem::is_regular_file(path, code)) {
        error = code ? code.message() : std::string("not a regular file");
        return false;
    }
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    error = std::strerror(errno);
    if (!in) return false;
    bytes.resize(static_cast<std::size_t>(in.tellg()));
    in.seekg(0);
    return static_cast<bool>(in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())));
}

// What to do about a file the disk refused to take.
void hintRefusedWrite(const Run& run, const DiskError& error) {
    if (error.status == 63)
        run.hint(run.options.replace ? "The existing file has another type: scratch it first."
                                     : "Use --replace to put the new file in its place.");
    if (error.status == 80) run.hint("The existing file is locked: unlock it or scratch it with --force first.");
}

std::string damageText(const FileContents& file) {
    switch (file.damage) {
        case ChainDamage::loops: return "its chain loops back to block " + place(file.badLink);
        case ChainDamage::leavesDisk: return "its chain links to " + place(file.badLink) + ", which the disk lacks";
        case ChainDamage::unreadable: return "its block " + place(file.badLink) + " cannot be read";
        case ChainDamage::none: break;
    }
    return {};
}

// Writes the PC file; false with what is wrong in `error` (the caller names the file).
bool writePcFile(const std::string& path, const std::vector<std::uint8_t>& bytes, bool force, std::string& error) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (force ? O_TRUNC : O_EXCL), 0666);
    if (fd < 0) {
        error = errno == EEXIST ? "exists; use --force to replace it"
                                : std::string("cannot be written: ") + std::strerror(errno);
        return false;
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (put <= 0) break;
        done += static_cast<std::size_t>(put);
    }
    const bool closed = ::close(fd) == 0;
    if (done != bytes.size() || !closed) {
        error = std::string("cannot be written: ") + std::strerror(errno);
        return false;
    }
    return true;
}

bool writeOutput(const std::vector<std::uint8_t>& bytes, std::string& error) {
    std::cout.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    std::cout.flush();
    if (std::cout) return true;
    error = "cannot be written";
    return false;
}

}  // namespace

void writeArguments(CLI::App& command, Options& o) {
    command.add_option("FILE", o.files, "The PC files")->required();
    command.add_option("--name", o.name, "Name on the disk (one FILE only); default FILE's name without folder and "
                                         ".prg/.seq/.usr");
    command.add_option("--type", o.type, "PRG, SEQ or USR; default from FILE's ending, else PRG");
    command.add_flag("--replace", o.replace, "Replace an existing file of the name and type");
}

// Every file or none: the image changes only when each file is written.
int write(Run& run) {
    const Options& o = run.options;
    if (o.files.size() > 1 && !o.name.empty())
        usageError("--name names one file, and " + std::to_string(o.files.size()) + " files are given");
    std::vector<std::string> wrote;
    for (const std::string& file : o.files) {
        const std::string base = file.substr(file.rfind('/') + 1);
        const std::uint8_t endingType = typeOfEnding(base);
        const std::string typed = !o.name.empty() ? o.name : endingType != 0 ? base.substr(0, base.size() - 4) : base;
        const std::string name = fileName(typed);
        const std::uint8_t type = typeToWrite(o.type, endingType != 0 ? endingType : ftPRG);
        std::vector<std::uint8_t> data;
        if (std::string error; !readPcFile(file, data, error)) return run.failOn(file, "cannot be read: " + error);
        Result<WrittenFile> written = run.disk().writeFile(name, type, data, o.replace);
        if (!written) {
            run.fail(written.error());
            hintRefusedWrite(run, written.error());
            return exitFailed;
        }
        Result<int> free = run.disk().blocksFree();
        if (!free) return run.fail(free.error());
        wrote.push_back("Wrote " + shownName(name) + " " + typeText(type) + ", " + blocksText(written->blocks) + " (" +
                        bytesText(data.size()) + "), " + std::to_string(*free) + " blocks free");
    }
    for (std::string& line : wrote) run.report(std::move(line));
    return exitDone;
}

void extractArguments(CLI::App& command, Options& o) {
    command.add_option("PATTERN", o.name, patternHelp)->required();
    command.add_option("--out", o.out,
                       "PC file, '-' for standard output; default the name in lower case with .prg, .seq, .usr, "
                       ".rel or .del");
    command.add_option("--type", o.type, "File type, or any");
    command.add_flag("--force", o.force, "Replace an existing PC file");
    command.add_flag("--first", o.first, "Only the first file that matches");
}

int extract(Run& run) {
    const Options& o = run.options;
    Disk& disk = run.disk();
    Result<std::vector<DiskEntry>> hits = disk.find(namePattern(o.name), wantedType(o.type, true, ftAny));
    if (!hits) return run.fail(hits.error());
    if (hits->empty()) return run.fail("no file matches \"" + o.name + "\"");
    if (o.first) hits->resize(1);
    if (hits->size() > 1 && !o.out.empty())
        usageError(std::to_string(hits->size()) + " files match and --out names one file; add --first");
    const std::vector<std::string> targets = pcNamesOf(*hits);
    // "-": the bytes go to standard output, and the report with the errors.
    const bool toOutput = o.out == "-";
    int result = exitDone;
    for (std::size_t i = 0; i < hits->size(); ++i) {
        const DiskEntry& hit = (*hits)[i];
        Result<FileContents> file = disk.readFile(hit);
        if (!file) {
            result = run.fail(file.error());
            continue;
        }
        const std::string target = o.out.empty() ? targets[i] : toOutput ? std::string("standard output") : o.out;
        std::string error;
        if (toOutput ? !writeOutput(file->data, error) : !writePcFile(target, file->data, o.force, error)) {
            result = run.failOn(target, error);
            continue;
        }
        const std::string report = "Extracted " + shownName(hit.name) + " " + typeText(hit.type) + ", " +
                                   blocksText(file->blocks) + " (" + bytesText(file->data.size()) + ") to " + target;
        if (toOutput)
            run.note(report);
        else
            run.say(report);
        if (file->damage != ChainDamage::none)
            result = run.fail(shownName(hit.name) + " is damaged: " + damageText(*file) + "; " + target +
                              " holds what was read before");
        else if (file->blocks != hit.blocks)
            result = run.fail(shownName(hit.name) + " lists " + blocksText(hit.blocks) + " but its chain holds " +
                              blocksText(file->blocks));
    }
    return result;
}

void copyArguments(CLI::App& command, Options& o) {
    command.add_option("SOURCE", o.copyArguments, "SOURCE image, then the name PATTERNs, then DESTINATION image")
        ->required()
        ->expected(3, CLI::detail::expected_max_vector_size)
        ->option_text("PATTERN... DESTINATION");
    command.add_option("--kind", o.kindName, "DESTINATION's kind, when its extension does not tell: " + kindNames());
    command.add_option("--source-kind", o.sourceKind, "SOURCE's kind, when its extension does not tell");
    command.add_flag("--replace", o.replace, "Replace an existing file of the name and type");
    command.parse_complete_callback([&o] { o.image = o.copyArguments.back(); });
}

namespace {

// The entries the patterns name, each once, in the source's directory order; none
// after an error reported.
std::optional<std::vector<DiskEntry>> filesToCopy(const Run& run, Disk& source, const std::string& sourcePath) {
    const Options& o = run.options;
    const auto refuse = [&](const std::string& what) {
        run.failOn(sourcePath, what);
        return std::nullopt;
    };
    std::vector<DiskEntry> files;
    for (auto pattern = o.copyArguments.begin() + 1; pattern + 1 != o.copyArguments.end(); ++pattern) {
        Result<std::vector<DiskEntry>> hits = source.find(namePattern(*pattern), ftAny);
        if (!hits) return refuse(hits.error().text);
        if (hits->empty())
            return refuse("no file matches \"" + *pattern + "\"; nothing was copied");
        for (const DiskEntry& hit : *hits)
            if (std::none_of(files.begin(), files.end(), [&](const DiskEntry& f) { return f.slot == hit.slot; }))
                files.push_back(hit);
    }
    return files;
}

// Puts one file of the source on the destination; the line that reports it, or none
// after an error reported.
std::optional<std::string> copyFile(const Run& run, Disk& source, const std::string& sourcePath,
                                    Disk& destination, const DiskEntry& file) {
    const auto refuse = [&](const std::string& what) {
        run.failOn(sourcePath, what);
        return std::nullopt;
    };
    const std::string shown = shownName(file.name) + " " + typeText(file.type);
    if ((file.type & ftKindBits) > (ftUSR & ftKindBits))  // REL, DIR and the kinds no drive writes
        return refuse(shown + " cannot be copied: its entry needs sectors besides its chain (side sectors, a "
                              "partition), which this tool does not build; nothing was copied");
    Result<FileContents> contents = source.readFile(file);
    if (!contents) return refuse(contents.error().text);
    if (contents->damage != ChainDamage::none)
        return refuse(shown + " is damaged: " + damageText(*contents) + "; nothing was copied");
    std::size_t blocks = 0;
    std::optional<DiskError> refused;
    std::optional<DiskEntry> placed;
    // An entry without a chain stays one: 0 blocks, as the source lists it.
    if (file.first.track == 0) {
        Result<DiskEntry> added = destination.addEntry(file.name, file.type, run.options.replace);
        if (added) placed = *added;
        else refused = added.error();
    } else {
        Result<WrittenFile> written = destination.writeFile(file.name, file.type, contents->data, run.options.replace);
        if (written) {
            placed = written->entry;
            blocks = written->blocks;
        } else {
            refused = written.error();
        }
    }
    // What follows the name's first $A0 comes across too.
    if (placed && placed->nameField != file.nameField)
        if (Outcome named = destination.setNameField(*placed, file.nameField); !named) refused = named.error();
    if (refused) {
        run.fail(*refused);
        hintRefusedWrite(run, *refused);
        return std::nullopt;
    }
    return "Copied " + shown + ", " + blocksText(blocks) + " (" + bytesText(contents->data.size()) + ")";
}

}  // namespace

// Every file or none: the destination changes only when each file is in it.
int copy(Run& run) {
    const std::string& sourcePath = run.options.copyArguments.front();
    Result<Disk> source = Disk::open(sourcePath, imageKind(sourcePath, run.options.sourceKind), Disk::Mode::read);
    if (!source) return run.failOn(sourcePath, source.error().text);
    if (const DirChainCheck chain = source->directoryChain(); !chain.sound())
        return run.failOn(sourcePath, "the directory is broken: " + dirChainText(chain) + "; nothing was copied");
    const std::optional<std::vector<DiskEntry>> files = filesToCopy(run, *source, sourcePath);
    if (!files) return exitFailed;
    std::vector<std::string> copied;
    for (const DiskEntry& file : *files) {
        std::optional<std::string> line = copyFile(run, *source, sourcePath, run.disk(), file);
        if (!line) return exitFailed;
        copied.push_back(std::move(*line));
    }
    Result<int> free = run.disk().blocksFree();
    if (!free) return run.fail(free.error());
    for (std::string& line : copied) run.report(std::move(line));
    run.report(std::to_string(files->size()) + (files->size() == 1 ? " file" : " files") + " copied, " +
               std::to_string(*free) + " blocks free");
    return exitDone;
}

void renameArguments(CLI::App& command, Options& o) {
    command.add_option("OLD", o.name, "The file's name (a pattern: the first match)")->required();
    command.add_option("NEW", o.newName, "The new name; no file may have it")->required();
}

int rename(Run& run) {
    const Options& o = run.options;
    const std::string pattern = namePattern(o.name);
    const std::string name = fileName(o.newName);
    Result<std::optional<DiskEntry>> hit = run.disk().lookUp(pattern, ftAny);
    if (!hit) return run.fail(hit.error());
    if (!*hit) return run.fail("no file matches \"" + o.name + "\"");
    if (Outcome renamed = run.disk().rename(**hit, name); !renamed) return run.fail(renamed.error());
    run.report("Renamed " + shownName((*hit)->name) + " to " + shownName(name));
    return exitDone;
}

void labelArguments(CLI::App& command, Options& o) {
    command.add_option("TEXT", o.label, "Disk name, at most 16 characters")->required();
    command.add_option("--id", o.id, "Disk ID, two characters");
}

int label(Run& run) {
    const Options& o = run.options;
    const std::string text = diskLabel(o.label);
    std::optional<std::string> id;
    if (!o.id.empty()) {
        id = diskBytes(o.id, "the ID");
        if (id->size() != 2) usageError("a disk ID has two characters: '" + o.id + "'");
        if (run.kind.blank == nullptr || run.kind.blank->idFieldSize < 5)
            usageError("a " + std::string(run.kind.name) + " disk keeps no disk ID in its header");
    }
    if (Outcome done = run.disk().relabel(text, id); !done) return run.fail(done.error());
    run.report("Labelled " + shownName(text) + (id ? " " + screenText(*id) : ""));
    return exitDone;
}

namespace {

std::string problemText(const Problem& p) {
    const std::string file = shownName(p.file);
    switch (p.finding) {
        case Finding::crossLinked:
            return "block " + place(p.place) + " of " + file + " is also in " +
                   (p.otherFile.empty() ? std::string("a system sector") : shownName(p.otherFile));
        case Finding::fileBlockFree: return "block " + place(p.place) + " of " + file + " is marked free";
        case Finding::lostBlock: return "block " + place(p.place) + " is marked in use, but no file holds it";
        case Finding::systemBlockFree:
            return "block " + place(p.place) + " of the header, map or directory is marked free";
        case Finding::chainLoops: return "the chain of " + file + " loops back to block " + place(p.place);
        case Finding::chainLeavesDisk:
            return "the chain of " + file + " links to " + place(p.place) + ", which the disk lacks";
        case Finding::chainUnreadable: return "block " + place(p.place) + " of " + file + " cannot be read";
        case Finding::wrongBlockCount:
            return file + " lists " + blocksText(static_cast<std::size_t>(p.found)) + ", its chain holds " +
                   std::to_string(p.expected);
        case Finding::wrongFreeCount:
            return "track " + std::to_string(p.place.track) + " counts " + std::to_string(p.found) +
                   " free, its bitmap " + std::to_string(p.expected);
        case Finding::directoryBroken: return "the directory is broken: " + dirChainText(p.directory);
    }
    return {};
}

}  // namespace

void validateArguments(CLI::App& command, Options& o) {
    command.add_flag("--fix", o.fix, "Rebuild the map from the files' chains");
}

Access validateAccess(const Options& o) { return o.fix ? Access::change : Access::read; }

int validate(Run& run) {
    Disk& disk = run.disk();
    Result<std::vector<Problem>> problems = disk.validate();
    if (!problems) return run.fail(problems.error());
    for (const Problem& p : *problems) run.say(problemText(p));
    if (problems->empty()) {
        Result<int> free = disk.blocksFree();
        if (!free) return run.fail(free.error());
        run.say("No problems, " + std::to_string(*free) + " blocks free.");
        return exitDone;
    }
    if (!run.options.fix) {
        run.say(std::to_string(problems->size()) + (problems->size() == 1 ? " problem." : " problems."));
        return exitFailed;
    }
    // Entries beyond the break are not seen: a map rebuilt without them frees their blocks.
    const auto broken = [](const Problem& p) { return p.finding == Finding::directoryBroken; };
    if (const auto it = std::find_if(problems->begin(), problems->end(), broken); it != problems->end())
        return run.fail("the directory is broken: " + dirChainText(it->directory) +
                        "; the map is not rebuilt, since the files beyond the break would lose their blocks; the "
                        "image is left as it was");
    if (Outcome rebuilt = disk.rebuildMap(); !rebuilt) return run.fail(rebuilt.error());
    Result<std::vector<Problem>> remaining = disk.validate();
    Result<int> free = disk.blocksFree();
    if (!remaining) return run.fail(remaining.error());
    if (!free) return run.fail(free.error());
    run.report("Map rebuilt from the files' chains, " + std::to_string(*free) + " blocks free.");
    if (remaining->empty()) return exitDone;
    run.keepChanges();
    run.report("Left for the user (the fix changes no file's data):");
    for (const Problem& p : *remaining) run.report(problemText(p));
    return exitFailed;
}

}  // namespace vesparo::image
