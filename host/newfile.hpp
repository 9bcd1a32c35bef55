#pragma once
// A file brought in from outside (an upload, a blank image), written in its folder and
// put in place under its name only when it is whole. The folder is opened once, beneath
// the root as File::openBeneath finds a file, and every later step names files
// relative to that open folder: a folder replaced by a link meanwhile leads nowhere
// else. Where the file system makes files without a name, the file has none until it
// is put in place, so a program killed half way leaves nothing behind; elsewhere it
// has a hidden name starting ".vesparo-incoming-", removed unless it is put in place,
// and held under a lock while it is written: one that a program killed half way left
// (no process holds it, untouched for a minute) goes when the next is made there.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/files.hpp"

namespace vesparo::host {

class NewFile {
public:
    // A new empty file, readable by all, in the folder at `folder` (relative to `root`,
    // a real path; empty for the root itself); status() tells when it could not be made.
    static NewFile makeBeneath(std::string_view root, std::string_view folder);
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;
    NewFile(NewFile&& other) noexcept;
    NewFile& operator=(NewFile&&) = delete;
    ~NewFile();

    // Files without a name turned off (true again: on), so that tests reach the hidden
    // name that stands in for them on file systems without them.
    static void makeUnnamed(bool on);

    // The first failure so far; every later step does nothing after one.
    const Status& status() const { return status_; }
    bool ok() const { return status_.ok(); }
    // Appends the bytes.
    bool write(const void* bytes, std::size_t count);
    // What it holds is on the disk.
    bool sync();
    // Its size as written so far.
    std::uint64_t size() const { return size_; }

    // What stands under `name` in its folder, a link taken as itself (a link is
    // `other`), and which file it is.
    EntryType entryType(std::string_view name, FileId* id = nullptr) const;
    // Another open file of `name` in its folder holds that file's lock.
    bool heldByAnother(std::string_view name) const;
    // Puts it in place under `name` in its folder, replacing an entry of that name only
    // when `replace` (`exists` otherwise, the folder unchanged). Once in place it stays
    // when this object goes.
    enum class Placed { done, exists, failed };
    Placed placeAs(std::string_view name, bool replace);

private:
    NewFile() = default;
    bool fail(int err);
    int folder_ = -1;
    int fd_ = -1;
    std::string hiddenName_;  // empty while the file has no name
    std::uint64_t size_ = 0;
    bool placed_ = false;
    Status status_;
};

}  // namespace vesparo::host
