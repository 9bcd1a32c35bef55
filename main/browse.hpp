#pragma once
// Browsing the image collection from the Commodore side. The root is the folder the
// server serves from; the current folder lies under it. A folder is listed as its
// subfolders and then its images, each sorted by name ignoring case, under the names
// a listing shows: images upper-cased and cut to 16 characters, folders upper-cased,
// cut to 15 characters and followed by "/". Names that come out alike are made
// different (see renameDuplicates). Nothing whose real path lies outside the root is
// listed or chosen. A folder whose entries do not fit one directory is shown in
// pages, each ending with "NEXT PAGE"; a subfolder's pages start with "..". Swap
// lists (.LST files) are listed among the images, under their names as images are.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "diskimage/kinds.hpp"

namespace vesparo {

inline constexpr std::string_view upName = "..";
inline constexpr std::string_view nextPageName = "NEXT PAGE";

struct BrowseItem {
    enum Kind : std::uint8_t { up, folder, image, nextPage, swapList };
    Kind kind;
    std::string listed;    // as the listing shows it
    std::string fileName;  // folders and images: the name in the current folder
};

// Where browsing stands: the real path of the root, the current folder relative to
// it ("" at the root, components as on disk) and the page shown of it.
struct BrowseState {
    std::string root;
    std::string folder;
    std::size_t page = 0;
};

inline BrowseState browsing;

// The working folder becomes the root; browsing starts at its first page. False when
// its real path cannot be found.
bool startBrowsingAtRoot();

// A name of the current folder as a path from the root.
std::string pathInFolder(std::string_view fileName);

// The folders and images of the current folder with the kind's extension, sorted and
// named as listed, without the navigation entries. A file that is no image of the
// kind (a size it does not take, unreadable) is left out and counted in `notImages`.
// When the current folder no longer lies inside the root, browsing goes back to the
// root first. `rootImage`, when given, is listed at the root whatever it holds now
// (the directory image, written after the listing is made).
std::vector<BrowseItem> listCurrentFolder(const KindInfo& kind, std::size_t& notImages,
                                          std::string_view rootImage = {});

// Of every group of items listed alike, the first keeps its name; each further one
// takes the shortest suffix "~1", "~2", ... (its name cut to make room) that no item
// of the folder lists.
void renameDuplicates(std::vector<BrowseItem>& items);

// The page `page` (wrapping to the number of pages) of `items` for a directory that
// holds `capacity` entries, navigation entries included; `pages` receives how many
// pages the folder has.
std::vector<BrowseItem> pageOf(const std::vector<BrowseItem>& items, std::size_t page, std::size_t capacity,
                               std::size_t& pages);

// Job 10's choice for a name (what follows the colon): the next page, up, a folder
// entered, an image or a swap list chosen (path from the root in `image`), or nothing.
enum class Choice { nextPage, up, folder, image, none, swapList };
Choice chooseByName(std::string_view name, const KindInfo& kind, std::size_t capacity, std::string& image);

}  // namespace vesparo
