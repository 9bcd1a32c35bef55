#pragma once
// An image seen as a folder of PC files, the state behind `vesparo-image mount`. Each
// directory entry is one file, named as `extract` names it: the name as listed, in
// lower case, {$xx} for bytes without a plain look, {$2f} for "/", and the type's
// extension; of entries listed alike, each further one has the end of its name replaced
// by "~1", "~2", ... A name is also found as a user would type it for `write` (letters
// in either case, a missing extension meaning PRG). Sizes come from the chains, times
// from the image file, and a damaged chain reads up to the damage and then fails.
//
// A file written through the folder is kept in memory until it is flushed (closed, or
// synced) and then written as a whole; a full disk or directory refuses it and changes
// nothing. Every change is made on a working copy beside the image (a dot file: the
// image before the last change, brought up to date) and put in its place with one
// rename, so the image is whole at every moment, also when the mount is killed (which
// may leave the copy behind); fsync and the unmount wait until the image is on the
// disk. A writable folder holds the image with the exclusive lock the tool's changing
// commands and the server take, from the start to the end, across each replacement.
//
// The operations return 0 or a negative errno, as the kernel's file calls expect. One
// thread owns the folder, as it owns the library.
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "diskimage/disk.hpp"

namespace vesparo::image {

class ImageFolder {
public:
    // Opens the image (a path with its links followed) as a folder; a writable one
    // takes the image's lock first. The error, when it fails, says what is wrong.
    static Result<ImageFolder> open(const std::string& image, const KindInfo& kind, bool readOnly);

    ImageFolder(ImageFolder&& other) noexcept;
    ImageFolder& operator=(ImageFolder&&) = delete;
    ImageFolder(const ImageFolder&) = delete;
    ImageFolder& operator=(const ImageFolder&) = delete;
    ~ImageFolder();

    // The folder itself is "".
    int attributes(std::string_view name, struct stat& info);
    // An open file's, its size what the handle reads.
    int attributes(std::uint64_t handle, struct stat& info);
    // The files' names in directory order.
    int names(std::vector<std::string>& names);
    int fileSystem(struct statvfs& info);

    // Opens a file; `handle` names it in the calls that follow. `damaged`: its chain is
    // damaged, so reads must reach the folder however large the kernel thinks it is.
    int openFile(std::string_view name, int flags, std::uint64_t& handle, bool& damaged);
    int createFile(std::string_view name, std::uint64_t& handle);
    int read(std::uint64_t handle, char* into, std::size_t size, std::uint64_t offset);
    int write(std::uint64_t handle, const char* bytes, std::size_t size, std::uint64_t offset);
    int resize(std::uint64_t handle, std::uint64_t size);
    int resize(std::string_view name, std::uint64_t size);
    // Writes what the handle changed into the image: a new image, put in its place.
    int flush(std::uint64_t handle);
    // Flushes, and waits until the image is on the disk.
    int sync(std::uint64_t handle);
    // Flushes and forgets the handle.
    int close(std::uint64_t handle);
    int remove(std::string_view name);
    // `replace`: a file of the new name is scratched first. A new name of another type
    // (PRG, SEQ, USR) writes the file's bytes again as a file of that type.
    int rename(std::string_view from, std::string_view to, bool replace);

private:
    struct FolderFile {
        std::string name;  // the PC name
        DiskEntry entry;
        std::optional<FileContents> contents;  // read when first asked for
    };
    struct OpenFile {
        std::string name;      // as the PC named it when it was opened
        std::string diskName;  // disk bytes
        std::uint8_t type;
        bool writable;
        bool fresh;            // not on the disk yet
        bool dirty;
        int failure = 0;       // a refused write: flushing keeps refusing, nothing is written
        std::vector<std::uint8_t> data;
        ChainDamage damage = ChainDamage::none;
        bool removed = false;  // the file was removed while open: what is written goes nowhere
    };

    ImageFolder(std::string image, const KindInfo& kind, bool readOnly, int lockFd);
    // The listing as the image holds it now: read again when the image file changed.
    int refresh();
    int readListing();
    FolderFile* find(std::string_view name);
    // The file's bytes as its chain holds them; null when they cannot be read.
    const FileContents* contentsOf(FolderFile& file);
    OpenFile* freshFile(std::string_view name);
    // Each open handle of the disk's file of the name and type.
    void forOpenFiles(const std::string& diskName, std::uint8_t type, const std::function<void(OpenFile&)>& visit);
    // Blocks free for a file of the name and type: the disk's, and the blocks of the
    // file it would replace.
    std::size_t roomFor(const OpenFile& file);
    // Makes the change on the spare and puts that in the image's place.
    int change(const std::function<Outcome(Disk&)>& apply);
    // A fresh copy of the image beside it, the spare the change is made on.
    bool prepareSpare();
    // The spare renamed to the image, locked first so the image's lock never lapses.
    bool putSpareInPlace();
    // The image's bytes and the rename that made it on the disk.
    int syncImage();
    int store(OpenFile& file);

    std::string image_;
    const KindInfo* kind_;
    bool readOnly_;
    int lockFd_;  // the image held alone; -1 for a read-only folder
    // The working copy beside the image while a change is made on it; empty: none.
    std::string spare_;
    std::optional<Disk> disk_;
    struct stat stamp_ {};  // the image file as the listing read it
    bool listed_ = false;
    std::vector<FolderFile> files_;
    int blocksFree_ = 0;
    int blocksTotal_ = 0;
    std::map<std::uint64_t, OpenFile> open_;
    std::uint64_t nextHandle_ = 1;
};

// The disk name and type a PC name stands for: a .prg, .seq, .usr, .rel or .del ending
// in either case gives the type, none gives PRG; the rest follows `write`'s name rules.
// None when the name breaks them.
struct DiskName {
    std::string name;
    std::uint8_t type;
};
std::optional<DiskName> diskNameOf(std::string_view pcName);

}  // namespace vesparo::image
