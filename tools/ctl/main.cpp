// vesparo-ctl: controls a running server through its control socket: what it serves,
// its folder's images, and switches to another image, folder or swap list entry.
// Exit codes: 0 done, 1 not done (or no server), 2 a usage error.
#include <CLI/CLI.hpp>

#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/suggest.hpp"
#include "tools/ctl/client.hpp"

namespace {

using nlohmann::json;

constexpr int exitDone = 0;
constexpr int exitNotDone = 1;
constexpr int exitUsage = 2;

std::string text(const json& value) {
    if (value.is_string()) return value.get<std::string>();
    return value.is_null() ? std::string() : value.dump();
}

void printStatus(const json& answer) {
    std::cout << "state: " << (answer.value("connected", false) ? "connected" : "waiting for the drive") << "\n";
    if (const json& image = answer["image"]; image.is_object()) {
        std::cout << "image: " << text(image["path"]) << "\n"
                  << "label: " << text(image["label"]) << "\n"
                  << "id: " << text(image["id"]) << "\n"
                  << "kind: " << text(image["kind"]) << " (" << text(image["variant"]) << ")\n"
                  << "blocks free: " << text(image["blocks_free"]) << "\n";
    }
    if (answer.contains("folder"))
        std::cout << "folder: " << text(answer["folder"]) << " (page " << text(answer["page"]) << " of "
                  << text(answer["pages"]) << ")\n";
    if (const json& swap = answer["swap"]; swap.is_object())
        std::cout << "swap list: " << text(swap["list"]) << ", entry " << text(swap["position"]) << " of "
                  << text(swap["count"]) << "\n";
    else
        std::cout << "swap list: none\n";
    if (const json& last = answer["last_job"]; last.is_object())
        std::cout << "last job: " << text(last["code"]) << " at " << text(last["time"]) << "\n";
    else
        std::cout << "last job: none\n";
    const json& counters = answer["counters"];
    std::cout << "jobs: " << text(counters["jobs"]) << "\n"
              << "sectors read: " << text(counters["sectors_read"]) << "\n"
              << "sectors written: " << text(counters["sectors_written"]) << "\n"
              << "failed writes: " << text(counters["failed_writes"]) << "\n"
              << "writes: "
              << (answer.value("writes_refused", false) ? "refused until the drive reads the disk's header"
                                                        : "allowed")
              << "\n";
}

// One entry a line: its type, a tab, its name as the drive lists it.
void printImages(const json& answer) {
    for (const json& entry : answer["entries"]) std::cout << text(entry["type"]) << "\t" << text(entry["name"]) << "\n";
}

void printDone(const json& answer) { std::cout << text(answer["done"]) << "\n"; }

struct Command {
    const char* name;
    const char* description;
    const char* argument;  // the name it takes, or null
    void (*print)(const json& answer);
};

// Each command with what it takes and how its answer is shown.
constexpr Command commands[] = {
    {"status", "what the server serves: connection, image, folder, swap list, last job, counts", nullptr,
     printStatus},
    {"images", "the current folder's entries as the drive's listing of images shows them", nullptr, printImages},
    {"mount", "serve an image or swap list of the current folder (or enter a folder), as Initialize does", "NAME",
     printDone},
    {"next", "serve the next image of the current swap list (after the last: the first)", nullptr, printDone},
    {"prev", "serve the previous image of the current swap list (before the first: the last)", nullptr, printDone},
    {"cd", "enter a folder under the root (.. goes up, / to the root)", "FOLDER", printDone},
    {"quit", "end the server, as the drive's quit job does", nullptr, printDone},
};

std::string usageProblem(const CLI::App& app, const CLI::ParseError& e, int argc, char** argv) {
    std::vector<std::string> names;
    for (const Command& command : commands) names.push_back(command.name);
    if (app.get_subcommands().empty()) {
        for (int i = 1; i < argc; ++i) {
            const std::string word = argv[i];
            if (word.empty() || word.front() == '-') continue;
            if (std::find(names.begin(), names.end(), word) == names.end())
                return "unknown command '" + word + "'" + vesparo::didYouMean(word, names);
            break;
        }
    }
    std::vector<std::string> options;
    for (const CLI::Option* option : app.get_options())
        for (const std::string& name : option->get_lnames()) options.push_back("--" + name);
    const std::string unknown = vesparo::unknownOption(std::vector<std::string>(argv + 1, argv + argc), options);
    if (!unknown.empty()) return unknown;
    if (std::string(e.what()) == "A subcommand is required") {
        std::string list;
        for (const std::string& name : names) list += (list.empty() ? "" : ", ") + name;
        return "no command given; the commands are " + list;
    }
    return e.what();
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Controls a running vesparo server through its control socket."};
    app.name("vesparo-ctl");
    app.set_version_flag("--version", "vesparo-ctl " VESPARO_VERSION);
    std::string socketPath;
    bool asJson = false;
    app.add_option("--socket", socketPath,
                   "the server's control socket (default: $XDG_RUNTIME_DIR/vesparo.sock when it is there, "
                   "else /run/vesparo/vesparo.sock)");
    app.add_flag("--json", asJson, "print the server's answer as JSON");
    app.require_subcommand(1);
    app.footer("Exit status: 0 done, 1 not done (the reason on standard error) or no server, 2 a usage error.");
    std::string argument;
    for (const Command& command : commands) {
        CLI::App* sub = app.add_subcommand(command.name, command.description);
        if (command.argument != nullptr) sub->add_option(command.argument, argument, command.argument)->required();
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
        std::cerr << "vesparo-ctl: " << usageProblem(app, e, argc, argv) << "\n"
                  << "Run 'vesparo-ctl --help' for usage.\n";
        return exitUsage;
    }
    const std::string chosen = app.get_subcommands().front()->get_name();
    const Command* command = nullptr;
    for (const Command& c : commands)
        if (chosen == c.name) command = &c;

    json request = {{"command", command->name}};
    if (command->argument != nullptr) request["argument"] = argument;
    const std::string path = socketPath.empty() ? vesparo::ctl::defaultSocketPath() : socketPath;
    json answer;
    std::string why;
    if (!vesparo::ctl::exchange(path, request, answer, why)) {
        std::cerr << "vesparo-ctl: " << why << "\n";
        return exitNotDone;
    }
    const bool ok = answer.value("ok", false);
    if (asJson)
        std::cout << answer.dump(2) << "\n";
    else if (ok)
        command->print(answer);
    if (!ok) {
        if (!asJson) std::cerr << "vesparo-ctl: " << text(answer["error"]) << "\n";
        return exitNotDone;
    }
    return exitDone;
}
