#include "main/served.hpp"

#include "common/console.hpp"
#include "common/text.hpp"
#include "diskimage/bam.hpp"
#include "diskimage/direntry.hpp"
#include "diskimage/handles.hpp"
#include "diskimage/kinds.hpp"
#include "diskimage/listing.hpp"
#include "host/files.hpp"
#include "link/protocol.hpp"
#include "main/browse.hpp"
#include "main/control.hpp"
#include "main/imagedir.hpp"
#include "main/images.hpp"
#include "main/intake.hpp"
#include "main/state.hpp"
#include "main/swap.hpp"
#include "main/switches.hpp"

namespace vesparo::served {
namespace {

using control::hub;

// The snapshot as the job loop keeps it; published after each job.
control::Snapshot current;
bool diskStale = true;
// Sectors written since the disk was last read: read again only once the drive has
// settled, so that the jobs of a save pay for no listing.
bool writtenSince = false;
bool folderStale = true;
bool swapStale = true;
bool publishing = false;

constexpr std::string_view controlAsker = "the control socket";

// The disk name up to its padding, as the screen shows it.
std::string labelOf(std::string_view bamLabel) {
    const std::string_view name = bamLabel.substr(0, std::min<std::size_t>(16, bamLabel.size()));
    return screenText(name.substr(0, name.find(static_cast<char>(coShiftedSpace))));
}

// The directory as the drive lists it, walked on a handle of its own so that the
// served handle keeps its file name; the drive's status is left as the jobs left it.
std::vector<std::string> listingOf(std::uint8_t h, const std::string& bamLabel, int blocksFree) {
    std::vector<std::string> lines;
    const std::string_view label(bamLabel);
    if (label.size() < 23) return lines;
    lines.push_back(ListingHeader(label.substr(0, 16), label.substr(18, 5)));
    const std::int16_t status = DriveOf(h).DiskStatus;
    const PString<80> message = lib.Device[1]->dErrorMsg;
    const bool error = lib.boError;
    int walker = AssignHandle(h, "SNAPSHOT");
    if (walker > 0) {
        const TDriveHandle& entry = lib.DriveHandles[walker];
        FindFirstDxx(walker);
        for (FindNextDxx(walker); DriveOf(walker).DiskStatus == dsNothingPending; FindNextDxx(walker))
            lines.push_back(ListingEntry(entry.hBlockSize, entry.hFilename.view(), entry.hFiletype));
        CloseHandle(walker);
    }
    lines.push_back(ListingFooter(static_cast<unsigned>(blocksFree)));
    DriveOf(h).DiskStatus = status;
    lib.Device[1]->dErrorMsg = message;
    lib.boError = error;
    return lines;
}

std::shared_ptr<const control::ServedDisk> readServedDisk() {
    auto disk = std::make_shared<control::ServedDisk>();
    const std::uint8_t h = server.disk1.handle();
    const KindInfo& kind = KindOf(h);
    disk->path = ImageOf(h).path;
    disk->label = labelOf(server.sBAMlabel.view());
    disk->diskId = screenText(std::string{server.sBAMlabel[18], server.sBAMlabel[19]});
    disk->kind = std::string(kind.name);
    if (!kind.isImage) return disk;
    disk->variant = std::string(VariantOf(h).name);
    const std::uint8_t tracks = MaxTracks(h);
    disk->blockMap.resize(tracks);
    for (std::uint8_t t = 1; t <= tracks; ++t) {
        std::vector<control::BlockUse>& row = disk->blockMap[t - 1];
        // Counted as an int: a track of the 255-track image has 256 sectors.
        row.resize(static_cast<std::size_t>(sectorCount(kind, t)));
        for (std::size_t s = 0; s < row.size(); ++s)
            row[s] = SectorIsFree(h, t, static_cast<std::uint8_t>(s)) ? control::BlockUse::free
                     : t == kind.dirTrack  ? control::BlockUse::system
                                           : control::BlockUse::used;
    }
    disk->blocksFree = BlocksFree(h);
    disk->listing = listingOf(h, server.sBAMlabel.str(), disk->blocksFree);
    return disk;
}

control::FolderItem::Kind itemKind(BrowseItem::Kind kind) {
    switch (kind) {
        case BrowseItem::up: return control::FolderItem::up;
        case BrowseItem::folder: return control::FolderItem::folder;
        case BrowseItem::swapList: return control::FolderItem::swapList;
        case BrowseItem::nextPage: return control::FolderItem::nextPage;
        default: return control::FolderItem::image;
    }
}

std::vector<control::FolderItem> folderItems(const std::vector<BrowseItem>& items) {
    std::vector<control::FolderItem> shown;
    shown.reserve(items.size());
    for (const BrowseItem& item : items) shown.push_back({itemKind(item.kind), item.listed, item.fileName});
    return shown;
}

std::shared_ptr<const control::FolderView> readFolderView() {
    auto view = std::make_shared<control::FolderView>();
    LeftOut leftOut;
    const std::vector<BrowseItem> items = listCurrentFolder(KindOf(server.disk1.handle()), leftOut);
    const std::size_t capacity = directoryCapacity();
    if (capacity > 0) view->pageItems = folderItems(pageOf(items, browsing.page, capacity, view->pages));
    view->folder = browsing.folder;
    view->page = browsing.page % view->pages;
    view->items = folderItems(items);
    return view;
}

bool anythingStale(bool settled) { return diskStale || folderStale || swapStale || (settled && writtenSince); }

// Publishes the snapshot; `readStale`: the parts that changed are read again first.
void publish(bool connected, bool readStale, bool settled) {
    current.connected = connected;
    if (readStale && publishing) {
        if (diskStale || (settled && writtenSince)) {
            current.disk = readServedDisk();
            writtenSince = false;
        }
        if (folderStale) current.folder = readFolderView();
        if (swapStale)
            current.swap = std::make_shared<control::SwapState>(
                control::SwapState{swapping.path, swapping.entries, swapping.position});
        diskStale = folderStale = swapStale = false;
    }
    current.writesRefused = writesRefused();
    hub.publish(current);
}

// The served image read whole on the thread that alone writes it: never the first
// half of one write and the second of the next. Any other file is left to the asker.
bool readServed(const control::Request& request, std::string& done) {
    if (!request.file || !request.copy) {
        done = "nothing to read";
        return false;
    }
    host::File& file = *request.file;
    control::ServedCopy& copy = *request.copy;
    copy.served = file.id() == ImageOf(server.disk1.handle()).id;
    if (!copy.served) {
        done = "not the served image";
        return true;
    }
    copy.bytes.resize(ImageOf(server.disk1.handle()).size);
    const std::size_t got = file.readAt(0, copy.bytes.data(), copy.bytes.size());
    if (!file.status().ok() || got != copy.bytes.size()) {
        done = plainText(request.argument) + ": " + (file.status().ok() ? std::string("shorter than it was") : file.status().text);
        return false;
    }
    done = "read";
    return true;
}

control::Answer carryOut(const control::Request& request) {
    const std::string_view asker = request.origin.empty() ? controlAsker : std::string_view(request.origin);
    std::string done;
    bool ok = false;
    switch (request.action) {
        case control::Action::mount:
            ok = chooseAndServe(request.argument, asker, done);
            break;
        case control::Action::next:
        case control::Action::prev:
            ok = stepAndServe(request.action == control::Action::next ? 1 : -1, asker, done);
            break;
        case control::Action::cd: {
            ok = true;
            std::string_view path = request.argument;
            if (!path.empty() && path.front() == '/') {
                browsing.folder.clear();
                browsing.page = 0;
            }
            // Step by step, each step as job 10 enters a folder.
            while (ok && !path.empty()) {
                const std::size_t slash = path.find('/');
                const std::string_view step = path.substr(0, slash);
                path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
                if (step.empty() || step == ".") continue;
                Chosen chosen;
                const Choice choice = chooseByName(step == upName ? std::string(step) : std::string(step) + "/",
                                                   KindOf(server.disk1.handle()), directoryCapacity(), chosen);
                ok = choice == Choice::folder || choice == Choice::up;
                if (!ok) done = "no folder " + plainText(step) + " in " +
                                folderText(browsing.folder);
            }
            if (ok) {
                done = "in folder " + folderText(browsing.folder);
                console::writeln("Folder " + (browsing.folder.empty() ? std::string("/") : plainText(browsing.folder)) +
                                 " (asked by " + std::string(asker) + ")");
            }
            folderStale = true;
            break;
        }
        case control::Action::list:
            ok = true;
            done = "listed";
            folderStale = true;
            break;
        case control::Action::quit:
            ok = true;
            done = "the server ends";
            console::writeln("Quit (asked by " + std::string(asker) + ")");
            break;
        case control::Action::create: ok = createBlankImage(request, done); break;
        case control::Action::place: ok = placeUpload(request, done); break;
        case control::Action::readServed: ok = readServed(request, done); break;
    }
    return {ok, done};
}

}  // namespace

void startPublishing() { publishing = true; }

void diskChanged() { diskStale = true; }
void folderChanged() { folderStale = true; }
void swapChanged() { swapStale = true; }

void sectorSent() { ++current.counters.sectorsRead; }

void sectorsWritten(std::size_t count, bool landed) {
    if (landed) {
        current.counters.sectorsWritten += count;
        writtenSince = true;
    } else {
        current.counters.failedWrites += count;
    }
}

void jobDone(std::uint8_t code) {
    traceRefusals();
    ++current.counters.jobs;
    current.lastJob = code;
    if (code == job::imageDirectory) folderStale = true;
    // Nobody reads the snapshot: the job loop spends nothing on it.
    if (!publishing) return;
    current.lastJobTime = console::localTime();
    // The listing and the map are read again once the drive is idle.
    publish(true, false, false);
}

bool betweenJobs(bool connected, bool idle, bool settled) {
    bool quit = false;
    if (hub.requests.pending()) {
        hub.requests.drain([&](const control::Request& request) {
            const control::Answer answer = carryOut(request);
            quit = quit || (request.action == control::Action::quit);
            publish(connected, true, true);
            return answer;
        });
    } else if (connected != current.connected || (idle && publishing && anythingStale(settled))) {
        publish(connected, true, settled);
    }
    return quit;
}

}  // namespace vesparo::served
