#pragma once
// The job loop's side of the control hub: it carries out the requests of other
// threads between jobs and publishes what it serves after each job (see control.hpp).
// The large parts of the snapshot (the served disk's listing and map, the current
// folder) are read again only after something changed them, and only while the drive
// is idle, so a burst of jobs pays for no listing. Runs on the job loop's thread only.
#include <cstddef>
#include <cstdint>


namespace vesparo::served {

// The served disk was switched or written; the folder was entered, left or paged; the
// swap list changed.
void diskChanged();
void folderChanged();
void swapChanged();

// Jobs 3 and 9 sent a sector of the served disk; jobs 4 and 6 wrote (or failed to).
void sectorSent();
void sectorsWritten(std::size_t count, bool landed);
// A job has been carried out: the snapshot is published.
void jobDone(std::uint8_t code);

// Someone reads the snapshot from now on (the control socket or the web page runs):
// its large parts are read and published. Without a reader only the small parts are,
// and a server that nobody watches reads nothing for it.
void startPublishing();

// Between jobs and while the drive is awaited: every waiting request is carried out
// and the snapshot published after each. `idle`: the drive has been quiet for a while,
// and the parts of the snapshot that changed are read again and published; the disk
// written meanwhile only once it is also `settled` (quiet for longer than the gaps
// between the jobs of a save). True when a request asked the server to quit.
bool betweenJobs(bool connected, bool idle, bool settled = true);

}  // namespace vesparo::served
