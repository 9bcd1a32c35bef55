#include "diskimage/listing.hpp"

#include "common/text.hpp"
#include "diskimage/patterns.hpp"

namespace vesparo {
namespace {

constexpr std::size_t blocksColumn = 5;  // the quote of a short count starts here
constexpr std::size_t nameColumn = 18;   // a quoted name of 16 characters

std::string padded(std::string text, std::size_t width) {
    text.append(text.size() < width ? width - text.size() : 0, ' ');
    return text;
}

}  // namespace

std::string ListingHeader(std::string_view name, std::string_view id) {
    return "0 \"" + screenText(name) + "\" " + screenText(id);
}

std::string ListingEntry(unsigned blocks, std::string_view name, std::uint8_t type) {
    std::string blocksText = std::to_string(blocks);
    if (blocksText.size() >= blocksColumn) blocksText += ' ';
    constexpr std::size_t nameField = nameColumn - 2;
    name = name.substr(0, nameField);
    const std::size_t end = name.find('\xA0');
    std::string quoted = "\"" + screenText(name.substr(0, end)) + "\"";
    if (end != std::string_view::npos) {
        // What follows the first $A0, up to the padding (which shows as blanks).
        std::string_view tail = name.substr(end + 1);
        while (!tail.empty() && tail.back() == '\xA0') tail.remove_suffix(1);
        quoted += screenText(tail);
    }
    std::string line = padded(blocksText, blocksColumn) + padded(quoted, nameColumn);
    std::string typeText = FType2txt(type);
    while (!typeText.empty() && typeText.back() == ' ') typeText.pop_back();
    return line + typeText;
}

std::string ListingFooter(unsigned blocksFree) { return std::to_string(blocksFree) + " BLOCKS FREE."; }

}  // namespace vesparo
