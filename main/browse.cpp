#include "main/browse.hpp"

#include <algorithm>
#include <unordered_set>

#include "common/text.hpp"
#include "diskimage/imagefile.hpp"
#include "host/files.hpp"
#include "main/swap.hpp"

namespace vesparo {
namespace {

constexpr std::size_t imageNameWidth = 16;
constexpr std::size_t folderNameWidth = 15;
constexpr char folderMark = '/';

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lowerAscii(x) == lowerAscii(y); });
}

bool lessIgnoringCase(std::string_view a, std::string_view b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return lowerAscii(x) < lowerAscii(y); });
}

bool endsWithIgnoringCase(std::string_view name, std::string_view tail) {
    return name.size() >= tail.size() && equalIgnoringCase(name.substr(name.size() - tail.size()), tail);
}

std::string listedFolderName(std::string_view fileName) {
    return upper(std::string(fileName.substr(0, folderNameWidth))) + folderMark;
}

std::string listedImageName(std::string_view fileName) { return upper(std::string(fileName.substr(0, imageNameWidth))); }

std::string parentOf(const std::string& folder) {
    const std::size_t slash = folder.rfind('/');
    return slash == std::string::npos ? std::string() : folder.substr(0, slash);
}

bool currentFolderInsideRoot() {
    return browsing.folder.empty() || host::liesUnder(host::realPath(browsing.folder), browsing.root);
}

// The order of the listing: folders first, then by name ignoring case.
bool listedBefore(const BrowseItem& a, const BrowseItem& b) {
    const bool aFolder = a.kind == BrowseItem::folder;
    if (aFolder != (b.kind == BrowseItem::folder)) return aFolder;
    if (lessIgnoringCase(a.fileName, b.fileName)) return true;
    if (lessIgnoringCase(b.fileName, a.fileName)) return false;
    return a.fileName < b.fileName;  // names alike but for case: one fixed order
}

// The folders and images of the current folder in the order the folder gives them,
// under the names they list as before any renaming (only those beginning with
// `prefix`, ignoring case, when one is given). A file with the kind's extension that
// is no readable file of a size the kind accepts is left out and counted; at the
// root, `rootImage` is taken whatever it holds now.
std::vector<BrowseItem> itemsOfCurrentFolder(const KindInfo& kind, std::size_t& notImages,
                                             std::string_view rootImage = {}, std::string_view prefix = {}) {
    notImages = 0;
    if (!currentFolderInsideRoot()) browsing = BrowseState{browsing.root, {}, 0};
    std::vector<host::FolderEntry> entries;
    std::vector<BrowseItem> items;
    if (!host::readFolder(browsing.folder, entries, prefix).ok()) return items;
    items.reserve(entries.size());
    const bool atRoot = browsing.folder.empty();
    for (host::FolderEntry& entry : entries) {
        host::FolderEntry::Type type = entry.type;
        if (type == host::FolderEntry::link)  // followed only to a place inside the root
            type = host::liesUnder(entry.targetPath, browsing.root) ? entry.target : host::FolderEntry::other;
        if (type == host::FolderEntry::folder) {
            items.push_back({BrowseItem::folder, listedFolderName(entry.name), std::move(entry.name)});
        } else if (type == host::FolderEntry::file && !kind.extension.empty() &&
                   endsWithIgnoringCase(entry.name, kind.extension)) {
            const bool image = entry.readable && variantOfSize(kind, entry.size) != nullptr;
            if (image || (atRoot && !rootImage.empty() && entry.name == rootImage))
                items.push_back({BrowseItem::image, listedImageName(entry.name), std::move(entry.name)});
            else
                ++notImages;
        } else if (type == host::FolderEntry::file && isSwapListName(entry.name)) {
            items.push_back({BrowseItem::swapList, listedImageName(entry.name), std::move(entry.name)});
        }
    }
    return items;
}

// The first item in listing order that passes the test, or null.
template <class Test>
const BrowseItem* firstListed(const std::vector<BrowseItem>& items, Test test) {
    const BrowseItem* first = nullptr;
    for (const BrowseItem& item : items)
        if (test(item) && (first == nullptr || listedBefore(item, *first))) first = &item;
    return first;
}

// An image or folder of exactly this name in the current folder that the listing
// shows: the thing itself, or a link to one inside the root.
bool isListed(const std::string& fileName, host::FolderEntry::Type type) {
    const std::string real = host::realPath(pathInFolder(fileName));
    return host::liesUnder(real, browsing.root) && host::typeOf(real) == type;
}

// The image a name chooses, found without reading the folder where the name settles
// it: no name made by renaming, shorter than a listed name (so no image listed under
// it is cut), and the image there under its name in capitals, which of all the names
// alike but for case comes first in the listing. False: the folder must be read.
bool findImageQuickly(std::string_view name, std::string_view extension, BrowseItem& item) {
    const std::string listed = upper(std::string(name));
    if (listed.find('~') != std::string::npos || listed.size() >= imageNameWidth || extension.empty()) return false;
    // Listed under this name: only the image of exactly this name, ignoring case.
    std::string fileName = listed;
    if (!endsWithIgnoringCase(listed, extension)) fileName += upper(std::string(extension));  // none is
    if (!isListed(fileName, host::FolderEntry::file)) return false;
    item = {BrowseItem::image, listedImageName(fileName), fileName};
    return true;
}

// Job 10's rules in their order over the items of the folder.
const BrowseItem* findByName(const std::vector<BrowseItem>& items, std::string_view name, bool folderOnly,
                             std::string_view extension) {
    const std::string listed = upper(std::string(name));
    const BrowseItem* found = nullptr;
    if (!folderOnly) {
        // The name an image is listed under, else the image of that name.
        const std::string fileName = std::string(name) + std::string(extension);
        const auto servable = [](const BrowseItem& item) {
            return item.kind == BrowseItem::image || item.kind == BrowseItem::swapList;
        };
        found = firstListed(items, [&](const BrowseItem& item) { return servable(item) && item.listed == listed; });
        if (found == nullptr)
            found = firstListed(items, [&](const BrowseItem& item) {
                return (item.kind == BrowseItem::image && equalIgnoringCase(item.fileName, fileName)) ||
                       (item.kind == BrowseItem::swapList && equalIgnoringCase(item.fileName, name));
            });
    }
    if (found == nullptr) {
        found = firstListed(items, [&](const BrowseItem& item) {
            return item.kind == BrowseItem::folder && item.listed == listed + folderMark;
        });
        if (found == nullptr)
            found = firstListed(items, [&](const BrowseItem& item) {
                return item.kind == BrowseItem::folder && equalIgnoringCase(item.fileName, name);
            });
    }
    return found;
}

}  // namespace

bool startBrowsingAtRoot() {
    browsing = BrowseState{host::realPath("."), {}, 0};
    return !browsing.root.empty();
}

std::string pathInFolder(std::string_view fileName) { return host::joinPath(browsing.folder, fileName); }

std::vector<BrowseItem> listCurrentFolder(const KindInfo& kind, std::size_t& notImages, std::string_view rootImage) {
    std::vector<BrowseItem> items = itemsOfCurrentFolder(kind, notImages, rootImage);
    const bool atRoot = browsing.folder.empty();
    if (!rootImage.empty() && atRoot &&
        std::none_of(items.begin(), items.end(), [&](const BrowseItem& i) { return i.fileName == rootImage; }))
        items.push_back({BrowseItem::image, listedImageName(rootImage), std::string(rootImage)});
    std::sort(items.begin(), items.end(), listedBefore);
    renameDuplicates(items);
    return items;
}

void renameDuplicates(std::vector<BrowseItem>& items) {
    std::unordered_set<std::string> taken;
    bool alike = false;
    for (const BrowseItem& item : items) alike |= !taken.insert(item.listed).second;
    if (!alike) return;
    std::unordered_set<std::string> seen;
    for (BrowseItem& item : items) {
        if (seen.insert(item.listed).second) continue;
        const bool isFolder = item.kind == BrowseItem::folder;
        const std::string base = isFolder ? item.listed.substr(0, item.listed.size() - 1) : item.listed;
        const std::size_t width = isFolder ? folderNameWidth : imageNameWidth;
        for (int n = 1;; ++n) {
            const std::string tag = "~" + std::to_string(n);
            std::string name = base.substr(0, std::min(base.size(), width - tag.size())) + tag;
            if (isFolder) name += folderMark;
            if (taken.insert(name).second) {
                item.listed = name;
                seen.insert(name);
                break;
            }
        }
    }
}

std::vector<BrowseItem> pageOf(const std::vector<BrowseItem>& items, std::size_t page, std::size_t capacity,
                               std::size_t& pages) {
    const bool inSubfolder = !browsing.folder.empty();
    const std::size_t navigation = inSubfolder ? 1 : 0;
    std::size_t perPage = capacity - navigation;
    pages = 1;
    if (items.size() > perPage) {
        perPage -= 1;  // room for NEXT PAGE
        pages = (items.size() + perPage - 1) / perPage;
    }
    page %= pages;
    std::vector<BrowseItem> shown;
    if (inSubfolder) shown.push_back({BrowseItem::up, std::string(upName), {}});
    const std::size_t first = page * perPage;
    const std::size_t last = std::min(items.size(), first + perPage);
    shown.insert(shown.end(), items.begin() + static_cast<long>(first), items.begin() + static_cast<long>(last));
    if (pages > 1) shown.push_back({BrowseItem::nextPage, std::string(nextPageName), {}});
    return shown;
}

Choice chooseByName(std::string_view name, const KindInfo& kind, std::size_t capacity, std::string& image) {
    const std::string_view extension = kind.extension;
    std::size_t notImages = 0;
    if (name == upName) {
        if (browsing.folder.empty()) return Choice::none;  // nothing above the root
        browsing.folder = parentOf(browsing.folder);
        browsing.page = 0;
        return Choice::up;
    }
    if (name == nextPageName) {
        std::size_t pages = 1;
        pageOf(itemsOfCurrentFolder(kind, notImages), 0, capacity, pages);
        if (pages > 1) {
            browsing.page = (browsing.page + 1) % pages;
            return Choice::nextPage;
        }
    }
    const bool folderOnly = !name.empty() && name.back() == folderMark;
    if (folderOnly) name.remove_suffix(1);
    // A name with a path in it would reach past the current folder.
    if (name.empty() || name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) return Choice::none;

    BrowseItem quick;
    std::vector<BrowseItem> items;
    const BrowseItem* found = nullptr;
    if (!folderOnly && findImageQuickly(name, extension, quick)) {
        found = &quick;
        // A file that is no image hides no folder of the name; alone, it is refused
        // (and said why) when it is served.
        if (!checkImageFile(pathInFolder(quick.fileName), kind).ok()) {
            items = itemsOfCurrentFolder(kind, notImages, {}, name);
            if (const BrowseItem* folder = findByName(items, name, true, extension)) found = folder;
        }
    } else {
        // Without sorting: the first item in listing order of a name is the one that
        // keeps it, and every name that can list as it begins with it. Only a name made
        // by renaming needs the whole listing.
        const bool renamed = name.find('~') != std::string_view::npos;
        items = itemsOfCurrentFolder(kind, notImages, {}, renamed ? std::string_view() : name);
        if (renamed) {
            std::sort(items.begin(), items.end(), listedBefore);
            renameDuplicates(items);
        }
        found = findByName(items, name, folderOnly, extension);
    }
    if (found == nullptr) return Choice::none;

    const std::string path = pathInFolder(found->fileName);
    // Checked again at the moment of choosing: the folder may have changed since.
    if (!host::liesUnder(host::realPath(path), browsing.root)) return Choice::none;
    if (found->kind == BrowseItem::folder) {
        browsing.folder = path;
        browsing.page = 0;
        return Choice::folder;
    }
    image = path;
    return found->kind == BrowseItem::swapList ? Choice::swapList : Choice::image;
}

}  // namespace vesparo
