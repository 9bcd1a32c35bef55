#include "main/swap.hpp"

#include <algorithm>

#include "common/console.hpp"
#include "common/text.hpp"
#include "diskimage/imagefile.hpp"
#include "host/files.hpp"
#include "main/browse.hpp"

namespace vesparo {
namespace {

// A list longer than this is no list of disks.
constexpr std::uint64_t listSizeLimit = 64 * 1024;

bool readListText(const std::string& path, std::string& text, std::string& why) {
    host::File file = host::File::open(path, host::Access::Read);
    if (!file.isOpen()) {
        why = plainText(path) + ": " + file.status().text;
        return false;
    }
    std::uint64_t size = 0;
    host::FileId id;
    if (!host::fileIdOf(file.path(), id, &size) || size > listSizeLimit) {
        why = plainText(path) + ": no swap list (larger than " + std::to_string(listSizeLimit / 1024) + " KB)";
        return false;
    }
    text.resize(static_cast<std::size_t>(size));
    if (file.readAt(0, text.data(), text.size()) != text.size()) {
        why = plainText(path) + ": " + file.status().text;
        return false;
    }
    return true;
}

// The entry as a path from the root, when it can be served now; else `why`.
bool usableEntry(const std::string& listFolder, const std::string& entry, const KindInfo& kind, std::string& image,
                 std::string& why) {
    const std::string path = host::resolveName(host::joinPath(listFolder, entry));
    const std::string real = host::realPath(path);
    if (real.empty()) {
        why = "no such file";
        return false;
    }
    if (!host::liesUnder(real, browsing.root)) {
        why = "it lies outside the served folder";
        return false;
    }
    if (const ImageFileCheck check = checkImageFile(path, kind); !check.ok()) {
        why = "no " + std::string(kind.name) + " image";
        return false;
    }
    image = path;
    return true;
}

// From `start` on in steps of `step`, wrapping, the first usable entry of the list;
// each one passed over is named on the console.
bool findUsable(const std::string& listPath, const std::vector<std::string>& entries, std::size_t start, int step,
                const KindInfo& kind, std::string& image, std::size_t& position) {
    const std::string listFolder = parentOf(listPath);
    const std::size_t n = entries.size();
    for (std::size_t tried = 0; tried < n; ++tried) {
        const std::size_t at = step < 0 ? (start + n - tried) % n : (start + tried) % n;
        std::string why;
        if (usableEntry(listFolder, entries[at], kind, image, why)) {
            position = at;
            return true;
        }
        console::writeln("Swap list " + plainText(listPath) + ": entry " + std::to_string(at + 1) + " (" +
                         plainText(entries[at]) + ") skipped: " + why);
    }
    return false;
}

}  // namespace

bool isSwapListName(std::string_view fileName) {
    return fileName.size() > swapListExtension.size() &&
           upper(std::string(fileName.substr(fileName.size() - swapListExtension.size()))) == swapListExtension;
}

std::vector<std::string> swapListEntries(std::string_view text) {
    std::vector<std::string> entries;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string line(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        line = Short(line);
        if (!line.empty() && line.front() != '#') entries.push_back(std::move(line));
    }
    return entries;
}

bool chooseSwapList(const std::string& given, const KindInfo& kind, std::string& image, std::string& why) {
    const std::string path = host::resolveName(given);
    const std::string real = host::realPath(path);
    if (real.empty() || !host::liesUnder(real, browsing.root)) {
        why = plainText(given) + (real.empty() ? ": no such swap list" : ": the swap list lies outside the served folder");
        return false;
    }
    std::string text;
    if (!readListText(path, text, why)) return false;
    std::vector<std::string> entries = swapListEntries(text);
    std::size_t position = 0;
    if (entries.empty() || !findUsable(path, entries, 0, 1, kind, image, position)) {
        why = plainText(path) + ": the swap list names no image that can be served";
        return false;
    }
    swapping = SwapList{path, std::move(entries), position};
    return true;
}

bool stepSwapList(int step, const KindInfo& kind, std::string& image, std::size_t& position, std::string& why) {
    if (swapping.path.empty()) {
        why = "no swap list is current";
        return false;
    }
    const std::size_t n = swapping.entries.size();
    const std::size_t start = (swapping.position + n + (step < 0 ? n - 1 : 1)) % n;
    if (!findUsable(swapping.path, swapping.entries, start, step, kind, image, position)) {
        why = plainText(swapping.path) + ": no entry of the swap list can be served now";
        return false;
    }
    return true;
}

void leaveSwapList() { swapping = SwapList{}; }

}  // namespace vesparo
