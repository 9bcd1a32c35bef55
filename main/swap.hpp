#pragma once
// Swap lists: a text file NAME.LST in a served folder names the disks of a set, one
// image a line, relative to the list's folder (names found as the server finds them);
// blank lines and lines starting with '#' are skipped. Every entry is confined to the
// root like any other name. One list is current at a time: next and previous step
// through it and wrap at its ends, skipping (with a console line) an entry that is
// missing, lies outside the root or is no image. Errors: false with the cause in `why`.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "diskimage/kinds.hpp"

namespace vesparo {

inline constexpr std::string_view swapListExtension = ".LST";

// True for a file name ending in .LST (ignoring case).
bool isSwapListName(std::string_view fileName);

// The entries of a list's text, in their order.
std::vector<std::string> swapListEntries(std::string_view text);

struct SwapList {
    std::string path;                  // the list file, from the root; empty: no list is current
    std::vector<std::string> entries;  // as written in the list
    std::size_t position = 0;          // the entry served
};

inline SwapList swapping;

// Reads the list at `path` (from the root) and finds its first usable entry: the list
// then is current, and `image` receives the path of that entry from the root. The
// current list stays as it was when the list cannot be read or has no usable entry.
bool chooseSwapList(const std::string& path, const KindInfo& kind, std::string& image, std::string& why);

// The usable entry `step` (+1 or -1) places away from the current one, wrapping, as a
// path from the root in `image`, and its position in `position`; false when no list is
// current or none of its entries can be served now.
bool stepSwapList(int step, const KindInfo& kind, std::string& image, std::size_t& position, std::string& why);

// The list stops being current (an image was chosen otherwise).
void leaveSwapList();

}  // namespace vesparo
