// The command lines of the server and of vesparo-image on arbitrary arguments (the
// input split at NUL bytes): the server's option splitting and ReadParameters, and
// vesparo-image's whole parsing and command dispatch, run in a private folder with
// every argument kept from naming anything outside it. vesparo-drive parses its
// command line inside main, which exits; it is not reachable here.
#include <CLI/CLI.hpp>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "fuzz/support.hpp"
#include "main/options.hpp"
#include "main/state.hpp"
#include "tools/image/tool.hpp"

namespace {

using namespace vesparo;
namespace fs = std::filesystem;

std::vector<std::string> splitArguments(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> args(1);
    for (std::size_t i = 0; i < size && args.size() < 64; ++i) {
        if (data[i] == 0)
            args.emplace_back();
        else
            args.back().push_back(static_cast<char>(data[i]));
    }
    return args;
}

void parseServerArguments(const std::vector<std::string>& args) {
    std::vector<std::string> programArgs;
    const PlatformOptions options = splitPlatformOptions(args, programArgs);
    if (!options.usageError.empty() || options.help || options.version) return;
    server = ServerState{};
    ReadParameters(programArgs);
}

// vesparo-image as its main runs it; a separator in an argument is taken out, so that
// the commands reach only the private folder they run in.
void runImageTool(std::vector<std::string> args) {
    for (std::string& arg : args) std::erase(arg, '/');
    // A mount would hand the process to the kernel's FUSE (and may never return).
    if (std::any_of(args.begin(), args.end(), [](const std::string& arg) { return arg.find("mount") != std::string::npos; }))
        return;
    std::vector<char*> argv;
    std::string name = "vesparo-image";
    argv.push_back(name.data());
    for (std::string& arg : args) argv.push_back(arg.data());
    CLI::App app{"Creates and inspects Commodore disk images."};
    app.name("vesparo-image");
    app.require_subcommand(1);
    image::addCommands(app);
    const int code = image::runTool(app, static_cast<int>(argv.size()), argv.data());
    if (code < 0 || code > 2) fuzz::fail("vesparo-image exit code " + std::to_string(code));
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(".", ignored)) fs::remove_all(entry.path(), ignored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const std::string folder = fuzz::scratchFolder() + "/tool";
    fs::create_directories(folder);
    if (::chdir(folder.c_str()) != 0) fuzz::fail("cannot enter " + folder);
    std::cerr.setstate(std::ios::failbit);  // the tool's messages would drown the fuzzer's
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string> args = splitArguments(data, size);
    parseServerArguments(args);
    runImageTool(args);
    return 0;
}
