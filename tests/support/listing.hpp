#pragma once
// Directory listings as text, as vesparo-image and cc1541 print them: the entry lines
// (blocks, quoted name, type) and the blocks free, compared across tools.
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/text.hpp"

namespace vesparo::test {

struct Listed {
    int blocks;
    std::string name;
    std::string type;  // in capitals, with "<" for locked
    bool operator==(const Listed&) const = default;
};

inline void PrintTo(const Listed& l, std::ostream* os) { *os << l.blocks << " \"" << l.name << "\" " << l.type; }

// Entry lines of a listing: blocks, the quoted name, the type. The header line does
// not fit: ID and DOS type follow its name.
inline std::vector<Listed> entriesOf(const std::string& listing) {
    static const std::regex line(R"re(^(\d+)\s+"([^"]*)"\s+(\S+)\s*$)re");
    std::vector<Listed> entries;
    std::istringstream lines(listing);
    for (std::string text; std::getline(lines, text);) {
        std::smatch m;
        if (!std::regex_match(text, m, line)) continue;
        entries.push_back({std::stoi(m[1]), upper(m[2].str()), upper(m[3].str())});
    }
    return entries;
}

inline int blocksFreeOf(const std::string& listing) {
    static const std::regex line(R"((\d+) blocks free\.)", std::regex::icase);
    std::smatch m;
    return std::regex_search(listing, m, line) ? std::stoi(m[1]) : -1;
}

// The entry lines and the blocks free of a listing as lines of their own, names and
// types in capitals: ours and cc1541's (which shows the PETSCII capitals in lower
// case) then compare as they are.
inline std::vector<std::string> listingLines(const std::string& listing) {
    std::vector<std::string> lines;
    for (const Listed& entry : entriesOf(listing))
        lines.push_back(std::to_string(entry.blocks) + " " + entry.name + " " + entry.type);
    if (const int free = blocksFreeOf(listing); free >= 0) lines.push_back(std::to_string(free) + " FREE");
    return lines;
}

}  // namespace vesparo::test
