// The driver of vesparo-image: each command of the table on the command line, and the
// steps they share around the command's own function.
#include <algorithm>
#include <cctype>
#include <iostream>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "common/suggest.hpp"
#include "common/text.hpp"
#include "host/files.hpp"
#include "tools/image/entries.hpp"
#include "tools/image/help.hpp"
#include "tools/image/image_copy.hpp"
#include "tools/image/tool.hpp"

namespace vesparo::image {
namespace {

// Every image kind of the kind table, in its order.
template <class Visit>
void forEachImageKind(Visit visit) {
    for (int k = 0; k < coEmuKinds; ++k)
        if (const KindInfo& info = kindInfo(static_cast<TEmutype>(k)); info.isImage) visit(info);
}

std::string exitCodesText() {
    std::string text = "Exit status:";
    for (const ExitCode& row : exitCodes)
        text += std::string(&row == exitCodes ? " " : ", ") + std::to_string(row.code) + " " + std::string(row.meaning);
    return text + ".";
}

// Words users bring from other tools, and the command that does what they mean.
struct CommonWord {
    std::string_view word;
    std::string_view command;
};
constexpr CommonWord commonWords[] = {
    {"ls", "dir"},      {"list", "dir"},  {"cat", "dir"},       {"rm", "scratch"}, {"del", "scratch"},
    {"delete", "scratch"}, {"new", "create"}, {"format", "create"}, {"mv", "rename"},  {"cp", "copy"},
    {"put", "write"},   {"get", "extract"},
};

std::string suggestionFor(const std::string& word, const std::vector<std::string>& names) {
    for (const CommonWord& common : commonWords)
        if (upper(word) == upper(common.word)) return "; did you mean '" + std::string(common.command) + "'?";
    return didYouMean(word, names);
}

// The option library's messages in the tool's own words.
std::string reworded(const std::string& message, const CLI::App& command, const std::vector<std::string>& commandNames) {
    static const std::regex required(R"(^(\S+) is required$)");
    static const std::regex notExpected(R"(^The following arguments? (?:was|were) not expected: (.*)$)");
    static const std::regex tooFew(R"(^(\S+): At least (\d+) required but received (\d+)$)");
    static const std::regex noValue(R"(^(\S+): \d+ required \S+ missing$)");
    static const std::regex outOfRange(R"(^(\S+): Value (.*) not in range (\S+) to (\S+)$)");
    std::smatch m;
    if (message == "A subcommand is required") {
        std::string names;
        for (const std::string& name : commandNames) names += (names.empty() ? "" : ", ") + name;
        return "no command given; the commands are " + names;
    }
    if (std::regex_match(message, m, required)) return m[1].str() + " is missing";
    if (std::regex_match(message, m, notExpected)) {
        std::string extra;
        for (const std::string& word : command.remaining()) extra += (extra.empty() ? "'" : ", '") + word + "'";
        return "more arguments than the command takes: " + extra;
    }
    if (std::regex_match(message, m, tooFew)) {
        const CLI::Option* option = command.get_option_no_throw(m[1].str());
        const std::string words = option != nullptr && !option->get_option_text().empty()
                                      ? m[1].str() + " " + option->get_option_text()
                                      : m[1].str();
        return words + " takes " + m[2].str() + " arguments at least, not " + m[3].str();
    }
    if (std::regex_match(message, m, noValue)) return m[1].str() + " needs a value";
    if (std::regex_match(message, m, outOfRange))
        return m[1].str() + " is a number from " + m[3].str() + " to " + m[4].str() + ", not '" + m[2].str() + "'";
    return message;
}

// What is wrong with the command line, for the usage error's line: a mistyped command
// or option comes with the nearest valid one.
std::string usageProblem(const CLI::App& app, const CLI::ParseError& e, int argc, char** argv) {
    const auto chosen = app.get_subcommands();
    std::vector<std::string> names;
    for (const CLI::App* command : app.get_subcommands({})) names.push_back(command->get_name());
    if (chosen.empty()) {
        for (int i = 1; i < argc; ++i) {
            const std::string word = argv[i];
            if (word.empty() || word.front() == '-') continue;
            return "unknown command '" + word + "'" + suggestionFor(word, names);
        }
    }
    const CLI::App& command = chosen.empty() ? app : *chosen.front();
    std::vector<std::string> options;
    for (const CLI::Option* option : command.get_options())
        for (const std::string& name : option->get_lnames()) options.push_back("--" + name);
    const std::string unknown = unknownOption(std::vector<std::string>(argv + 1, argv + argc), options);
    return unknown.empty() ? reworded(e.what(), command, names) : unknown;
}

// Says where the directory chain breaks, and for a sector that cannot be read the
// drive's status; exitFailed.
int reportBrokenDirectory(Run& run, const DirChainCheck& chain, const std::string& consequence) {
    run.fail("the directory is broken: " + dirChainText(chain) + "; " + consequence);
    if (chain.fault == DirChainFault::unreadable)
        if (Result<Block256> sector = run.disk().readSector(chain.fromTrack, chain.fromSector); !sector)
            run.fail(sector.error());
    return exitFailed;
}

// The image opened for the command, or the refusal reported.
int openImage(Run& run, std::optional<Disk>& disk, const std::string& path, Disk::Mode mode) {
    Result<Disk> opened = Disk::open(path, run.kind, mode);
    if (!opened) return run.fail(opened.error());
    disk.emplace(std::move(*opened));
    return exitDone;
}

}  // namespace

void Run::say(const std::string& line) const { std::cout << line << "\n"; }

int failOn(const std::string& file, const std::string& what) {
    std::cerr << "vesparo-image: " << file << ": " << what << "\n";
    return exitFailed;
}

void Run::hint(const std::string& line) const { std::cerr << line << "\n"; }

int runCommand(const Command& command, const Options& options) {
    Run run(options, imageKind(options.image, options.kindName));
    if (options.image.size() > Disk::maxPathLength)
        usageError("the image name is longer than " + std::to_string(Disk::maxPathLength) +
                   " characters: " + options.image);
    const Access access = command.access(options);
    std::optional<ImageCopy> copy;
    if (access == Access::create) {
        if (host::entryExists(options.image)) {
            if (!options.force) {
                run.fail("63, FILE EXISTS, 0, 0");
                run.hint("Use --force to replace it.");
                return exitFailed;
            }
            // Written beside the old image and renamed into its place whole, so a full
            // disk or a kill midway never costs the old one.
            copy.emplace(options.image, run.kind, ImageCopy::Start::empty);
        }
    } else if (access == Access::change) {
        copy.emplace(options.image, run.kind);
    }
    if (copy && !copy->ok()) return run.fail(copy->error());
    run.target_ = copy ? copy->path() : options.image;
    if (access != Access::create) {
        // The working copy is held locked by the copy itself, the image by its lock.
        const Disk::Mode mode = access == Access::change ? Disk::Mode::changeCopy : Disk::Mode::read;
        if (const int opened = openImage(run, run.disk_, run.target_, mode); opened != exitDone) return opened;
    }

    if (command.directory == Directory::sound) {
        if (const DirChainCheck chain = run.disk().directoryChain(); !chain.sound())
            return reportBrokenDirectory(run, chain, "the files beyond it would be lost, so the image is left as it was");
    }
    int result = command.run(run);
    if (command.directory == Directory::warn && run.disk_) {
        if (const DirChainCheck chain = run.disk().directoryChain(); !chain.sound())
            result = reportBrokenDirectory(run, chain, "what is shown ends there");
    }
    run.disk_.reset();
    if (copy && (result == exitDone || run.keep_) && !copy->replaceImage()) return run.fail(copy->error());
    for (const std::string& line : run.reports_) run.say(line);
    return result;
}

void addCommands(CLI::App& app) {
    app.formatter(std::make_shared<HelpFormatter>());
    app.footer(exitCodesText());
    for (const Command& row : commands()) {
        auto options = std::make_shared<Options>();
        CLI::App* command = app.add_subcommand(std::string(row.name), std::string(row.help));
        if (row.image == ImageArgument::first) {
            command->add_option("IMAGE", options->image, "Image file (" + kindExtensions() + ")")->required();
            command->add_option("--kind", options->kindName,
                                "Image kind, when the extension does not tell: " + kindNames());
        }
        row.arguments(*command, *options);
        command->callback([&row, options] {
            if (const int code = runCommand(row, *options); code != exitDone) throw CLI::RuntimeError(code);
        });
    }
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

void usageError(const std::string& message) { throw CLI::ParseError(message, exitUsage); }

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

std::string kindNames() {
    std::string names;
    forEachImageKind([&](const KindInfo& info) { names += (names.empty() ? "" : " ") + std::string(info.name); });
    return names;
}

std::string kindExtensions() {
    std::vector<std::string> seen;
    forEachImageKind([&](const KindInfo& info) {
        std::string extension(info.extension);
        for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (!extension.empty() && std::find(seen.begin(), seen.end(), extension) == seen.end())
            seen.push_back(extension);
    });
    std::string text;
    for (const std::string& extension : seen) text += (text.empty() ? "" : " ") + extension;
    return text;
}

std::string blocksText(std::size_t n) { return std::to_string(n) + (n == 1 ? " block" : " blocks"); }
std::string bytesText(std::size_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }
std::string shownName(std::string_view name) { return "\"" + screenText(name) + "\""; }

}  // namespace vesparo::image
