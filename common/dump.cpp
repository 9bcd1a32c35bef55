#include "common/dump.hpp"

#include <cstdlib>
#include <sstream>

#include "common/text.hpp"

namespace vesparo {
namespace {

constexpr std::size_t rowBytes = 16;

bool hexByte(const std::string& word, std::uint8_t& value) {
    if (word.empty() || word.size() > 2) return false;
    char* end = nullptr;
    const long number = std::strtol(word.c_str(), &end, 16);
    if (*end != '\0') return false;
    value = static_cast<std::uint8_t>(number);
    return true;
}

}  // namespace

std::vector<std::string> sectorDump(const SectorDumpBytes& bytes) {
    std::vector<std::string> rows;
    for (std::size_t row = 0; row < bytes.size(); row += rowBytes) {
        std::string line = hex_to_asc(static_cast<std::uint8_t>(row)) + ":";
        std::string text;
        for (std::size_t i = row; i < row + rowBytes; ++i) {
            line += ' ';
            line += hex_to_asc(bytes[i]);
            text += bytes[i] >= 0x20 && bytes[i] < 0x7F ? static_cast<char>(bytes[i]) : '.';
        }
        rows.push_back(line + "  " + text);
    }
    return rows;
}

bool parseSectorDump(std::istream& in, SectorDumpBytes& bytes, std::string& error) {
    std::size_t count = 0;
    const auto take = [&](const std::string& word, const std::string& where) {
        std::uint8_t value = 0;
        if (!hexByte(word, value)) {
            error = where + ": '" + word + "' is not a byte in hex";
            return false;
        }
        if (count == bytes.size()) {
            error = where + ": more than 256 bytes";
            return false;
        }
        bytes[count++] = value;
        return true;
    };
    std::string line;
    for (int lineNumber = 1; std::getline(in, line); ++lineNumber) {
        const std::string where = "line " + std::to_string(lineNumber);
        std::istringstream words(line);
        std::string word;
        if (!(words >> word) || word.front() == '#') continue;
        if (word.back() != ':') {
            // Bytes alone, as many as the line holds.
            do {
                if (!take(word, where)) return false;
            } while (words >> word);
            continue;
        }
        std::uint8_t offset = 0;
        if (!hexByte(word.substr(0, word.size() - 1), offset) || offset != count) {
            error = where + ": the row '" + word + "' does not follow the bytes before it";
            return false;
        }
        for (std::size_t i = 0; i < rowBytes; ++i) {
            if (!(words >> word)) {
                error = where + ": a row holds 16 bytes";
                return false;
            }
            if (!take(word, where)) return false;
        }
    }
    if (count != bytes.size()) {
        error = "holds " + std::to_string(count) + " bytes, not 256";
        return false;
    }
    return true;
}

}  // namespace vesparo
