#include "tools/drive/script.hpp"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string_view>
#include <thread>
#include <vector>

#include "common/console.hpp"
#include "common/suggest.hpp"
#include "common/dump.hpp"
#include "common/text.hpp"
#include "tools/drive/dos.hpp"

namespace vesparo {

namespace {

// A command line cut into words; a word in double quotes may hold spaces.
struct Line {
    std::string command;
    std::vector<std::string> words;
    std::string rest;  // everything after the command word, trimmed
};

Line split(const std::string& text) {
    Line line;
    std::vector<std::string> words;
    std::size_t at = 0, afterCommand = 0;
    while (at < text.size()) {
        if (text[at] == ' ' || text[at] == '\t') {
            ++at;
            continue;
        }
        std::string word;
        if (text[at] == '"') {
            const auto close = text.find('"', at + 1);
            if (close == std::string::npos) throw ScriptError("a quote is not closed");
            word = text.substr(at + 1, close - at - 1);
            at = close + 1;
        } else {
            const auto end = text.find_first_of(" \t", at);
            word = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
            at = end == std::string::npos ? text.size() : end;
        }
        words.push_back(word);
        if (words.size() == 1) afterCommand = at;
    }
    line.command = words.front();
    line.words.assign(words.begin() + 1, words.end());
    line.rest = Short(text.substr(afterCommand));
    return line;
}

// A number in decimal, or hexadecimal after $ or 0x, within [low, high].
long number(const std::string& word, long low, long high, const char* what) {
    std::string digits = word;
    int base = 10;
    if (digits.rfind("$", 0) == 0) {
        digits.erase(0, 1);
        base = 16;
    } else if (digits.rfind("0x", 0) == 0 || digits.rfind("0X", 0) == 0) {
        digits.erase(0, 2);
        base = 16;
    }
    char* end = nullptr;
    const long value = std::strtol(digits.c_str(), &end, base);
    if (digits.empty() || *end != '\0' || value < low || value > high)
        throw ScriptError(std::string(what) + " must be a number from " + std::to_string(low) + " to " +
                          std::to_string(high) + ", not '" + word + "'");
    return value;
}

std::uint8_t byteArg(const std::string& word, const char* what) {
    return static_cast<std::uint8_t>(number(word, 0, 255, what));
}

void printSector(const SectorBytes& bytes) {
    for (const std::string& row : sectorDump(bytes)) console::writeln(row);
}

// A sector written as text, as `read` prints it (the text column skipped) or as
// bytes in hex alone.
SectorBytes readHexFile(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw ScriptError("cannot open the hex file " + path);
    SectorBytes bytes{};
    std::string error;
    if (!parseSectorDump(in, bytes, error)) throw ScriptError("the hex file " + path + ": " + error);
    return bytes;
}

// A name given as the rest of the line; double quotes around it are taken off.
std::string nameArg(const Line& line) {
    const std::string& rest = line.rest;
    if (rest.size() >= 2 && rest.front() == '"' && rest.back() == '"') return rest.substr(1, rest.size() - 2);
    return rest;
}

enum class Next { goOn, stop };

Next connect(const Line&, DriveJobs& drive) {
    drive.connect();
    console::writeln("connected");
    return Next::goOn;
}

Next track(const Line& line, DriveJobs& drive) {
    drive.setTrackSector(byteArg(line.words[0], "the track"), byteArg(line.words[1], "the sector"));
    return Next::goOn;
}

Next read(const Line&, DriveJobs& drive) {
    printSector(drive.readSector(job::sendSector));
    return Next::goOn;
}

Next verify(const Line&, DriveJobs& drive) {
    printSector(drive.readSector(job::verifySector));
    return Next::goOn;
}

Next write(const Line& line, DriveJobs& drive) {
    SectorBytes bytes{};
    if (line.words.size() == 2 && line.words[0] == "--fill")
        bytes.fill(byteArg(line.words[1], "the fill byte"));
    else if (line.words.size() == 1 && line.words[0] != "--fill")
        bytes = readHexFile(line.words[0]);
    else
        throw ScriptError("usage: write HEXFILE | write --fill BYTE");
    drive.writeSector(bytes);
    return Next::goOn;
}

Next move(const Line& line, DriveJobs& drive) {
    drive.moveHead(static_cast<std::uint8_t>(number(line.words[0], -128, 255, "the step count")));
    return Next::goOn;
}

Next format(const Line& line, DriveJobs& drive) {
    drive.formatTrack(byteArg(line.words[0], "the track"), byteArg(line.words[1], "ID byte 1"),
                      byteArg(line.words[2], "ID byte 2"));
    return Next::goOn;
}

Next header(const Line& line, DriveJobs& drive) {
    std::array<std::uint8_t, 11> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = byteArg(line.words[i], "a header byte");
    drive.readHeader(bytes);
    return Next::goOn;
}

Next id(const Line&, DriveJobs& drive) {
    const auto bytes = drive.sendId();
    console::writeln("id " + hex_to_asc(bytes[0]) + " " + hex_to_asc(bytes[1]));
    return Next::goOn;
}

Next init(const Line& line, DriveJobs& drive) {
    console::writeln("init reply " + std::to_string(drive.initialize(nameArg(line))));
    return Next::goOn;
}

Next imagedir(const Line&, DriveJobs& drive) {
    drive.raw(job::imageDirectory, {});
    return Next::goOn;
}

Next raw(const Line& line, DriveJobs& drive) {
    if (line.words.empty()) throw ScriptError("usage: raw CODE [BYTE ...]");
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 1; i < line.words.size(); ++i) bytes.push_back(byteArg(line.words[i], "a byte"));
    drive.raw(byteArg(line.words[0], "the job code"), bytes);
    return Next::goOn;
}

Next quit(const Line&, DriveJobs& drive) {
    drive.raw(job::quit, {});
    return Next::stop;
}

Next dir(const Line&, DriveJobs& drive) {
    for (const auto& text : listDirectory(drive)) console::writeln(text);
    return Next::goOn;
}

Next load(const Line& line, DriveJobs& drive) {
    const auto bytes = loadFile(drive, line.words[0]);
    std::ofstream out(line.words[1], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw DriveError("cannot write " + line.words[1]);
    console::writeln("loaded " + std::to_string(bytes.size()) + " bytes");
    return Next::goOn;
}

Next newDiskWithId(const Line& line, DriveJobs& drive) {
    const std::string nameAndId = nameArg(line);
    const auto comma = nameAndId.find(',');
    if (comma == std::string::npos || nameAndId.size() - comma - 1 != 2)
        throw ScriptError("usage: new NAME,ID (the ID has two characters)");
    newDisk(drive, nameAndId.substr(0, comma), nameAndId.substr(comma + 1));
    return Next::goOn;
}

Next sleep(const Line& line, DriveJobs&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(number(line.words[0], 0, 3'600'000, "the time")));
    return Next::goOn;
}

// Words after the command that the command itself checks.
constexpr int anyWords = -1;

struct ScriptCommand {
    std::string_view name;
    int words;  // the words after the command; anyWords: the command checks them
    std::string_view usage;
    Next (*run)(const Line& line, DriveJobs& drive);
};

// In the order of their names.
constexpr ScriptCommand scriptCommands[] = {
    {"connect", 0, "connect", connect},
    {"dir", 0, "dir", dir},
    {"format", 3, "format TRACK ID1 ID2", format},
    {"header", 11, "header B1 ... B11", header},
    {"id", 0, "id", id},
    {"imagedir", 0, "imagedir", imagedir},
    {"init", anyWords, "init NAME", init},
    {"load", 2, "load NAME OUTFILE", load},
    {"move", 1, "move STEPS (half-track steps, -128 to 255)", move},
    {"new", anyWords, "new NAME,ID", newDiskWithId},
    {"quit", 0, "quit", quit},
    {"raw", anyWords, "raw CODE [BYTE ...]", raw},
    {"read", 0, "read", read},
    {"sleep", 1, "sleep MILLISECONDS", sleep},
    {"track", 2, "track TRACK SECTOR", track},
    {"verify", 0, "verify", verify},
    {"write", anyWords, "write HEXFILE | write --fill BYTE", write},
};

const ScriptCommand& commandOf(const Line& line) {
    for (const ScriptCommand& command : scriptCommands) {
        if (command.name != line.command) continue;
        if (command.words != anyWords && line.words.size() != static_cast<std::size_t>(command.words))
            throw ScriptError("usage: " + std::string(command.usage));
        return command;
    }
    std::vector<std::string> names;
    for (const ScriptCommand& command : scriptCommands) names.emplace_back(command.name);
    throw ScriptError("unknown command '" + line.command + "'" + didYouMean(line.command, names));
}

}  // namespace

void runScript(std::istream& script, DriveJobs& drive, int& lineNumber) {
    lineNumber = 0;
    std::string text;
    while (std::getline(script, text)) {
        ++lineNumber;
        text = Short(text);
        if (text.empty() || text.front() == '#') continue;
        const Line line = split(text);
        if (commandOf(line).run(line, drive) == Next::stop) return;
    }
}

}  // namespace vesparo
