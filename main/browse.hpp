#pragma once
// Browsing the image collection from the Commodore side. The root is the folder the
// server serves from; the current folder lies under it. A folder is listed as its
// subfolders and then its images, each sorted by name ignoring case, under the names
// a listing shows: images upper-cased and cut to 16 characters, folders upper-cased,
// cut to 15 characters and followed by "/". Names that come out alike are made
// different (see renameDuplicates). Nothing whose real path lies outside the root is
// listed or chosen: a chosen image is opened beneath the root and checked as it was
// opened. The server's own listing (DIRIMAGE.D64 at the root, or the file it holds
// as its listing) is never listed nor chosen. A folder whose entries do not fit one
// directory is shown in pages, each ending with "NEXT PAGE"; a subfolder's pages
// start with "..". Swap
// lists (.LST files) are listed among the images, under their names as images are.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "diskimage/kinds.hpp"
#include "host/files.hpp"

namespace vesparo {

// The name of the server's listing file, where it can be written at the root.
inline constexpr const char* dirImageName = "DIRIMAGE.D64";

inline constexpr std::string_view upName = "..";
inline constexpr std::string_view nextPageName = "NEXT PAGE";

struct BrowseItem {
    enum Kind : std::uint8_t { up, folder, image, nextPage, swapList };
    Kind kind;
    std::string listed;    // as the listing shows it
    std::string fileName;  // folders and images: the name in the current folder
};

// Where browsing stands: the real path of the root, the current folder relative to
// it ("" at the root, components as on disk) and the page shown of it; the file the
// server holds as its listing.
struct BrowseState {
    std::string root;
    std::string folder;
    std::size_t page = 0;
    host::FileId listing;
};

// Files with the kind's extension that a listing leaves out, by reason.
struct LeftOut {
    std::vector<std::string> notImages;   // no regular file of a size the kind accepts
    std::vector<std::string> unreadable;  // this server may not read them
};

inline BrowseState browsing;

// The working folder becomes the root; browsing starts at its first page. False when
// its real path cannot be found.
bool startBrowsingAtRoot();

// A name of the current folder as a path from the root.
std::string pathInFolder(std::string_view fileName);
// The folder of a path from the root ("" for the root itself).
std::string parentOf(const std::string& path);
// A folder from the root as answers name it: "the root", or its path.
std::string folderText(const std::string& folder);

// The folders and images of the current folder with the kind's extension, sorted and
// named as listed, without the navigation entries. A file that is no image of the
// kind (a size it does not take, unreadable by this server) is left out, its name kept
// in `leftOut` under the reason. When the current folder no longer lies inside the root, browsing goes
// back to the root first.
std::vector<BrowseItem> listCurrentFolder(const KindInfo& kind, LeftOut& leftOut);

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
// entered, an image or a swap list chosen, or nothing. A chosen image comes opened
// (beneath the root, checked as an image of the kind) with its path from the root; a
// swap list comes as its path from the root; for nothing, `why` says why, for the
// console.
enum class Choice { nextPage, up, folder, image, none, swapList };
struct Chosen {
    std::string path;
    host::File file;
    std::string why;
};
Choice chooseByName(std::string_view name, const KindInfo& kind, std::size_t capacity, Chosen& chosen);

// The image at `path` (from the root) opened for serving: beneath the root, checked
// as an image of the kind as it was opened, and not the listing; false with `why`.
bool openImageBeneathRoot(const std::string& path, const KindInfo& kind, Chosen& chosen);

}  // namespace vesparo
