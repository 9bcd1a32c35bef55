#pragma once
// Control of the server from other threads (the control socket, the web page). One
// thread owns the library: the job loop's. Every other thread only posts requests,
// which the job loop carries out between jobs (and while it waits for the drive to
// connect), and reads the snapshot the job loop publishes after each job, and the
// last lines of the trace. No request interrupts a job, and no reader ever sees the
// library half way through one. Errors: an answer says whether the request was done
// and, when not, why; nothing here throws.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vesparo {
class IncomingFile;
}
namespace vesparo::host {
class File;
}

namespace vesparo::control {

// What another thread can ask of the job loop.
enum class Action : std::uint8_t {
    mount,    // serve the image (or swap list) of this name, chosen as job 10 chooses
    next,     // the next image of the current swap list, wrapping
    prev,     // the previous one, wrapping
    cd,       // enter this folder of the current one ("..": up), confined to the root
    list,     // read the current folder again into the snapshot
    quit,     // end the server as the quit job does
    create,   // make a blank image of this name (path from the root) with `label` and `diskId`
    place,    // put the uploaded file `incoming` in place under this name (path from the root)
    readServed,  // when the open `file` (named `argument`) is the served image, read it whole into `copy`
};

// The served image as the job loop read it between two jobs: never the first half of
// one write and the second of the next.
struct ServedCopy {
    bool served = false;  // the file asked for is the served image; nothing read otherwise
    std::string bytes;
};

struct Request {
    Action action = Action::list;
    std::string argument;  // mount: the name; cd: the folder
    std::string origin;    // who asks, as the trace names it: "the control socket", "the web page"
    std::string label{};     // create: the disk name
    std::string diskId{};    // create: the two ID characters
    std::shared_ptr<IncomingFile> incoming{};  // place: the file written in the target's folder
    std::shared_ptr<host::File> file{};         // readServed: the file, opened by the asker
    std::shared_ptr<ServedCopy> copy{};         // readServed: what the job loop read
    bool overwrite = false;  // create, place: an existing file of the name may be replaced
};

struct Answer {
    bool done = false;
    std::string text;  // what was done, or why nothing was
};

// The requests waiting for the job loop, oldest first. Any thread posts; only the job
// loop takes. A request whose asker stopped waiting is dropped, never carried out late.
class RequestQueue {
public:
    // Posts the request and waits up to `timeout` for the job loop's answer. A request
    // still waiting then is withdrawn and the answer says so; one the job loop has begun
    // is answered when it is done.
    Answer ask(Request request, std::chrono::milliseconds timeout);

    // The server ends: every waiting request, and every one asked from now on, is
    // answered at once as not done, with `why`.
    void close(const std::string& why);

    // Job loop: true when something waits (one atomic load, no lock).
    bool pending() const { return pending_.load(std::memory_order_acquire); }

    // Job loop: carries out every waiting request in order; `carryOut` gives the answer.
    template <class CarryOut>
    void drain(CarryOut carryOut) {
        while (pending()) {
            std::shared_ptr<Posted> posted = take();
            if (!posted) break;
            posted->answer.set_value(carryOut(posted->request));
        }
    }

private:
    struct Posted {
        Request request;
        std::promise<Answer> answer;
    };
    std::shared_ptr<Posted> take();

    mutable std::mutex mutex_;
    std::deque<std::shared_ptr<Posted>> queue_;
    std::atomic<bool> pending_{false};
    std::string closed_;  // why no request is carried out any more; empty while open
};

// How one block of the served disk is used, for the picture of its map.
enum class BlockUse : std::uint8_t { free, used, system };

// An entry of the current folder as the drive's listing of images shows it.
struct FolderItem {
    enum Kind : std::uint8_t { up, folder, image, swapList, nextPage };
    Kind kind = image;
    std::string listed;    // as the listing shows it
    std::string fileName;  // folders, images and lists: the name in the folder
};

// The kind as answers name it ("up", "folder", "image", "list", "next-page").
const char* itemTypeName(FolderItem::Kind kind);

// The served disk as it was after the last job that changed it or switched it.
struct ServedDisk {
    std::string path;     // the image file, from the root
    std::string label;    // the disk name, as the screen shows it
    std::string diskId;   // the two ID characters
    std::string kind;     // "1541"
    std::string variant;  // the variant its size tells ("35 tracks", ...)
    int blocksFree = 0;
    std::vector<std::string> listing;              // as `vesparo-image dir` prints it
    std::vector<std::vector<BlockUse>> blockMap;   // [track - 1][sector]
};

// The current folder under the root.
struct FolderView {
    std::string folder;  // from the root, "" at the root
    std::size_t page = 0;
    std::size_t pages = 1;
    std::vector<FolderItem> items;      // the whole folder, sorted and named as listed
    std::vector<FolderItem> pageItems;  // the current page as job 11 lists it
};

struct SwapState {
    std::string list;                  // the list file, from the root; "" when none
    std::vector<std::string> entries;  // its entries as written in it
    std::size_t position = 0;          // the entry served
};

struct Counters {
    std::uint64_t jobs = 0;
    std::uint64_t sectorsRead = 0;
    std::uint64_t sectorsWritten = 0;
    std::uint64_t failedWrites = 0;  // writes (jobs 4 and 6) that did not land
};

// What the job loop published after its last job. The large parts are shared between
// snapshots and replaced only when they change.
struct Snapshot {
    std::uint64_t sequence = 0;  // grows with every publication
    bool connected = false;      // false: waiting for the drive
    std::shared_ptr<const ServedDisk> disk;
    std::shared_ptr<const FolderView> folder;
    std::shared_ptr<const SwapState> swap;
    int lastJob = -1;          // the code of the last job served; -1 before the first
    std::string lastJobTime;   // its local time, "2026-12-24 04:30:12.345"
    Counters counters;
    bool writesRefused = false;  // after a switch the drive did not ask for, until it reads the header
};

// The last trace lines, each with its number; readers may wait for new ones.
class TraceLines {
public:
    static constexpr std::size_t kept = 200;

    void append(std::string_view line);
    // The kept lines numbered above `after` (0: all kept), oldest first; `last`
    // receives the number of the newest line (0 while there is none).
    std::vector<std::string> since(std::uint64_t after, std::uint64_t& last) const;
    // Waits up to `timeout` for a line numbered above `after`; true when there is one.
    bool waitForLineAfter(std::uint64_t after, std::chrono::milliseconds timeout) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable grown_;
    std::deque<std::string> lines_;
    std::uint64_t last_ = 0;
};

// The server's one place where the threads meet.
struct Hub {
    RequestQueue requests;
    TraceLines trace;

    // Job loop: publishes the next snapshot (its sequence is set here).
    void publish(Snapshot next);
    // Any thread: the last published snapshot (never null).
    std::shared_ptr<const Snapshot> snapshot() const;

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const Snapshot> published_ = std::make_shared<const Snapshot>();
};

inline Hub hub;

}  // namespace vesparo::control
