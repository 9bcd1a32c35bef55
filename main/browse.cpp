#include "main/browse.hpp"

#include <algorithm>
#include <unordered_set>

#include "common/text.hpp"
#include "diskimage/drive_file.hpp"
#include "diskimage/imagefile.hpp"
#include "host/files.hpp"
#include "main/swap.hpp"

namespace vesparo {
namespace {

constexpr std::size_t imageNameWidth = 16;
constexpr std::size_t folderNameWidth = 15;
constexpr char folderMark = '/';

std::string listedFolderName(std::string_view fileName) {
    return upper(std::string(fileName.substr(0, folderNameWidth))) + folderMark;
}

std::string listedImageName(std::string_view fileName) { return upper(std::string(fileName.substr(0, imageNameWidth))); }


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

// True for a real path that is the server's listing: the name a listing takes at the
// root (whose file may be another server's), or the file this server holds.
bool isListingFile(std::string_view realPath, const host::FileId& id) {
    if (browsing.listing != host::FileId{} && id == browsing.listing) return true;
    const std::size_t slash = realPath.rfind('/');
    if (slash == std::string_view::npos) return false;
    const std::string_view parent = slash == 0 ? std::string_view("/") : realPath.substr(0, slash);
    return parent == browsing.root && equalIgnoringCase(realPath.substr(slash + 1), dirImageName);
}

// The folders and images of the current folder in the order the folder gives them,
// under the names they list as before any renaming (only those beginning with
// `prefix`, ignoring case, when one is given). A file with the kind's extension that
// is no readable file of a size the kind accepts is left out, its name kept
// under the reason.
std::vector<BrowseItem> itemsOfCurrentFolder(const KindInfo& kind, LeftOut& leftOut, std::string_view prefix = {}) {
    leftOut = {};
    if (!currentFolderInsideRoot()) browsing = BrowseState{browsing.root, {}, 0, browsing.listing};
    std::vector<host::FolderEntry> entries;
    std::vector<BrowseItem> items;
    if (!host::readFolder(browsing.folder, entries, prefix).ok()) return items;
    items.reserve(entries.size());
    const std::string folderReal = browsing.folder.empty() ? browsing.root : host::realPath(browsing.folder);
    for (host::FolderEntry& entry : entries) {
        host::FolderEntry::Type type = entry.type;
        if (type == host::FolderEntry::link)  // followed only to a place inside the root
            type = host::liesUnder(entry.targetPath, browsing.root) ? entry.target : host::FolderEntry::other;
        if (type == host::FolderEntry::folder) {
            items.push_back({BrowseItem::folder, listedFolderName(entry.name), std::move(entry.name)});
        } else if (type == host::FolderEntry::file && !kind.extension.empty() &&
                   endsWithIgnoringCase(entry.name, kind.extension)) {
            const std::string real = entry.type == host::FolderEntry::link ? entry.targetPath
                                                                            : host::joinPath(folderReal, entry.name);
            if (isListingFile(real, entry.id)) continue;
            if (!entry.readable)
                leftOut.unreadable.push_back(std::move(entry.name));
            else if (variantOfSize(kind, entry.size) == nullptr)
                leftOut.notImages.push_back(std::move(entry.name));
            else
                items.push_back({BrowseItem::image, listedImageName(entry.name), std::move(entry.name)});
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

// The image a name chooses where the name settles it without reading the folder:
// no name made by renaming, shorter than a listed name (so no image listed under it
// is cut), and an image there under its name in capitals, which of all the names
// alike but for case comes first in the listing. False: the folder must be read.
bool quickName(std::string_view name, std::string_view extension, std::string& fileName) {
    const std::string listed = upper(std::string(name));
    if (listed.find('~') != std::string::npos || listed.size() >= imageNameWidth || extension.empty()) return false;
    // Listed under this name: only the image of exactly this name, ignoring case.
    fileName = listed;
    if (!endsWithIgnoringCase(listed, extension)) fileName += upper(std::string(extension));  // none is
    return true;
}

// The image of the current folder opened for serving.
bool openChosenImage(const std::string& fileName, const KindInfo& kind, Chosen& chosen) {
    return openImageBeneathRoot(pathInFolder(fileName), kind, chosen);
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

// Why no image or folder of the current folder answers to the name: the entry of
// that name (or that name with the extension) that the listing leaves out, and what
// is wrong with it.
std::string whyNothing(std::string_view name, const KindInfo& kind) {
    const std::string withExtension = std::string(name) + std::string(kind.extension);
    std::vector<host::FolderEntry> entries;
    host::readFolder(browsing.folder, entries, name);
    for (const host::FolderEntry& entry : entries) {
        if (!equalIgnoringCase(entry.name, name) && !equalIgnoringCase(entry.name, withExtension)) continue;
        const std::string path = pathInFolder(entry.name);
        if (entry.type == host::FolderEntry::link && entry.targetPath.empty())
            return path + ": is a link that leads to no file";
        if (entry.type == host::FolderEntry::link && !host::liesUnder(entry.targetPath, browsing.root))
            return path + ": leads out of the root folder";
        if (entry.type == host::FolderEntry::folder) continue;
        Chosen refused;
        if (!openChosenImage(entry.name, kind, refused)) return refused.why;
    }
    return std::string(name) + ": no image, swap list or folder of that name here";
}

}  // namespace

bool startBrowsingAtRoot() {
    browsing = BrowseState{host::realPath("."), {}, 0, {}};
    return !browsing.root.empty();
}

std::string pathInFolder(std::string_view fileName) { return host::joinPath(browsing.folder, fileName); }

bool openImageBeneathRoot(const std::string& path, const KindInfo& kind, Chosen& chosen) {
    host::File file = OpenImageFile(path, browsing.root);
    // Nothing of exactly that name: no search for it ignoring case (the listing does it).
    if (file.found() == host::EntryType::missing && file.status().dosError == host::dosFileNotFound) {
        chosen.why = path + ": no such file";
        return false;
    }
    if (const ImageFileCheck check = checkOpenedImage(file, path, kind); !check.ok()) {
        chosen.why = check.problem;
        return false;
    }
    if (isListingFile(file.resolvedPath(), file.id())) {
        chosen.why = path + ": is the directory of images, not a disk";
        return false;
    }
    chosen.path = path;
    chosen.file = std::move(file);
    return true;
}

std::string parentOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string folderText(const std::string& folder) { return folder.empty() ? std::string("the root") : plainText(folder); }

std::vector<BrowseItem> listCurrentFolder(const KindInfo& kind, LeftOut& leftOut) {
    std::vector<BrowseItem> items = itemsOfCurrentFolder(kind, leftOut);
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

Choice chooseByName(std::string_view name, const KindInfo& kind, std::size_t capacity, Chosen& chosen) {
    const std::string_view extension = kind.extension;
    LeftOut leftOut;
    if (name == upName) {
        if (browsing.folder.empty()) {
            chosen.why = "..: nothing lies above the root folder";
            return Choice::none;
        }
        browsing.folder = parentOf(browsing.folder);
        browsing.page = 0;
        return Choice::up;
    }
    if (name == nextPageName) {
        std::size_t pages = 1;
        pageOf(itemsOfCurrentFolder(kind, leftOut), 0, capacity, pages);
        if (pages > 1) {
            browsing.page = (browsing.page + 1) % pages;
            return Choice::nextPage;
        }
    }
    const bool folderOnly = !name.empty() && name.back() == folderMark;
    if (folderOnly) name.remove_suffix(1);
    // A name with a path in it would reach past the current folder.
    if (name.empty() || name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) {
        chosen.why = std::string(name) + ": a name with / or \\ in it is no name of this folder";
        return Choice::none;
    }

    // An image under the name in capitals is chosen as it is opened; anything else
    // there (no image, a folder) leaves the choice to the folder's listing.
    std::string fileName;
    if (!folderOnly && quickName(name, extension, fileName) && openChosenImage(fileName, kind, chosen))
        return Choice::image;
    chosen.why.clear();
    // Without sorting: the first item in listing order of a name is the one that keeps
    // it, and every name that can list as it begins with it. Only a name made by
    // renaming needs the whole listing.
    const bool renamed = name.find('~') != std::string_view::npos;
    std::vector<BrowseItem> items = itemsOfCurrentFolder(kind, leftOut, renamed ? std::string_view() : name);
    if (renamed) {
        std::sort(items.begin(), items.end(), listedBefore);
        renameDuplicates(items);
    }
    const BrowseItem* found = findByName(items, name, folderOnly, extension);
    if (found == nullptr) {
        chosen.why = whyNothing(name, kind);
        return Choice::none;
    }
    if (found->kind == BrowseItem::image) return openChosenImage(found->fileName, kind, chosen) ? Choice::image : Choice::none;

    const std::string path = pathInFolder(found->fileName);
    if (found->kind == BrowseItem::swapList) {
        chosen.path = path;
        return Choice::swapList;
    }
    // Checked at the moment of entering: the folder may have changed since.
    if (const host::Status readable = host::checkFolderBeneath(browsing.root, path); !readable.ok()) {
        chosen.why = path + ": the folder cannot be read (" + readable.text + ")";
        return Choice::none;
    }
    browsing.folder = path;
    browsing.page = 0;
    return Choice::folder;
}

}  // namespace vesparo
