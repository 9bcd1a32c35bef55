#include "tools/image/names.hpp"

#include <cctype>
#include <set>

#include "common/text.hpp"
#include "diskimage/patterns.hpp"
#include "tools/image/tool.hpp"

namespace vesparo::image {
namespace {

constexpr std::size_t maxName = 16;
constexpr std::string_view refusedInNames = "*?\",:=\xA0";

bool isHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

std::string shownNames(std::string_view chars) {
    std::string text;
    for (char c : chars) text += (text.empty() ? "" : " ") + (c == '\xA0' ? std::string("{$A0}") : std::string(1, c));
    return text;
}

}  // namespace

std::string diskBytes(const std::string& typed, const std::string& what) {
    std::string bytes;
    for (std::size_t i = 0; i < typed.size(); ++i) {
        const char c = typed[i];
        if (c == '{') {
            if (i + 4 < typed.size() && typed[i + 1] == '$' && isHexDigit(typed[i + 2]) && isHexDigit(typed[i + 3]) &&
                typed[i + 4] == '}') {
                bytes.push_back(static_cast<char>(std::stoi(typed.substr(i + 2, 2), nullptr, 16)));
                i += 4;
                continue;
            }
            usageError(what + " '" + typed + "': '{' starts a byte in the form {$xx}");
        }
        const auto code = static_cast<unsigned char>(c);
        if (code < 0x20 || code > 0x7E)
            usageError(what + " '" + typed + "' holds a character outside ASCII; give such bytes as {$xx}");
        bytes.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    }
    return bytes;
}

std::string fileName(const std::string& typed) {
    const std::string name = diskBytes(typed, "the name");
    if (name.empty() || name.size() > maxName) usageError("a file name has 1 to 16 characters: '" + typed + "'");
    if (name.find_first_of(refusedInNames) != std::string::npos)
        usageError("a file name holds none of " + shownNames(refusedInNames) + ": '" + typed + "'");
    return name;
}

std::string namePattern(const std::string& typed) {
    const std::string pattern = diskBytes(typed, "the pattern");
    if (pattern.empty() || pattern.size() > maxName) usageError("a pattern has 1 to 16 characters: '" + typed + "'");
    return pattern;
}

std::string diskLabel(const std::string& typed) {
    const std::string label = diskBytes(typed, "the label");
    if (label.size() > maxName) usageError("a label has at most 16 characters: '" + typed + "'");
    if (label.find('\xA0') != std::string::npos) usageError("a label holds no {$A0}: it pads the label");
    return label;
}

std::string pcFileName(std::string_view name, std::string_view extension) {
    std::string file;
    for (char c : name) {
        if (c >= 'A' && c <= 'Z')
            file.push_back(static_cast<char>(c - 'A' + 'a'));
        else if (c == '/')
            file += "{$2f}";
        else
            for (char shown : screenText(std::string_view(&c, 1)))
                file.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(shown))));
    }
    return file + std::string(extension);
}

std::string extensionOf(std::uint8_t type) {
    static constexpr std::string_view endings[] = {".del", ".seq", ".prg", ".usr", ".rel", ".dir", ".dir", ".bin"};
    return std::string(endings[type & ftKindBits]);
}

std::vector<std::string> pcNamesOf(const std::vector<DiskEntry>& entries) {
    std::set<std::string> listed;
    for (const DiskEntry& entry : entries) listed.insert(pcFileName(entry.name, extensionOf(entry.type)));
    std::set<std::string> taken;
    std::vector<std::string> names;
    for (const DiskEntry& entry : entries) {
        const std::string extension = extensionOf(entry.type);
        std::string file = pcFileName(entry.name, extension);
        for (int n = 1; taken.contains(file); ++n) {
            std::string suffix = std::to_string(n);
            suffix.insert(suffix.begin(), '~');
            const std::string twin = pcFileName(entry.name.substr(0, maxName - suffix.size()) + suffix, extension);
            if (!listed.contains(twin)) file = twin;
        }
        taken.insert(file);
        names.push_back(file);
    }
    return names;
}

}  // namespace vesparo::image
