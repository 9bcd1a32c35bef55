#include "tools/image/mount_folder.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "diskimage/chains.hpp"
#include "diskimage/patterns.hpp"
#include "diskimage/status.hpp"
#include "host/folders.hpp"
#include "host/locks.hpp"
#include "tools/image/entries.hpp"
#include "tools/image/image_copy.hpp"
#include "tools/image/names.hpp"

namespace vesparo::image {
namespace {

constexpr std::uint8_t writableTypes[] = {ftPRG, ftSEQ, ftUSR};
constexpr std::uint8_t namedTypes[] = {ftPRG, ftSEQ, ftUSR, ftREL, ftDEL};

// A type that a file written through the folder can have.
bool isWritable(std::uint8_t type) {
    return std::find(std::begin(writableTypes), std::end(writableTypes), type & ~ftLocked) != std::end(writableTypes);
}

bool sameKind(std::uint8_t a, std::uint8_t b) { return (a & ftKindBits) == (b & ftKindBits); }
bool isLocked(std::uint8_t type) { return (type & ftLocked) != 0; }
// Locked files, and those a write could not make again (a REL file's records, an
// entry left open), are read only.
bool isReadOnly(std::uint8_t type) { return isLocked(type) || !isWritable(type); }

int errnoOf(const DiskError& error) {
    switch (error.status) {
        case stDiskFull: return -ENOSPC;
        case stFileExists: return -EEXIST;
        case stFileNotFound: return -ENOENT;
        case stFileLocked: return -EPERM;
        default: return -EIO;
    }
}

// A free name for a file beside the image, starting with a dot.
std::string freeNameBeside(const std::string& image) {
    std::string pattern = folderOfFile(image) + "/." + image.substr(image.rfind('/') + 1) + ".vesparo-XXXXXX";
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) return {};
    ::close(fd);
    ::unlink(pattern.c_str());
    return pattern;
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// Blocks count in the file system's 254-byte data blocks; st_blocks counts 512 bytes.
blkcnt_t sizeInSectors(std::size_t blocks) { return static_cast<blkcnt_t>((blocks * coBlockData + 511) / 512); }

}  // namespace

std::optional<DiskName> diskNameOf(std::string_view pcName) {
    std::uint8_t type = ftPRG;
    std::string_view base = pcName;
    if (pcName.size() > 4 && pcName[pcName.size() - 4] == '.') {
        std::string ending(pcName.substr(pcName.size() - 3));
        for (char& c : ending) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        for (const std::uint8_t t : namedTypes)
            if (extensionOf(t) == "." + ending) {
                type = t;
                base = pcName.substr(0, pcName.size() - 4);
            }
    }
    try {
        return DiskName{fileName(std::string(base)), type};
    } catch (const CLI::ParseError&) {
        return std::nullopt;  // the name rules refuse it
    }
}

ImageFolder::ImageFolder(std::string image, const KindInfo& kind, bool readOnly, int lockFd)
    : image_(std::move(image)), kind_(&kind), readOnly_(readOnly), lockFd_(lockFd) {}

ImageFolder::ImageFolder(ImageFolder&& other) noexcept
    : image_(std::move(other.image_)),
      kind_(other.kind_),
      readOnly_(other.readOnly_),
      lockFd_(std::exchange(other.lockFd_, -1)),
      spare_(std::exchange(other.spare_, {})),
      disk_(std::move(other.disk_)),
      stamp_(other.stamp_),
      listed_(other.listed_),
      files_(std::move(other.files_)),
      blocksFree_(other.blocksFree_),
      blocksTotal_(other.blocksTotal_),
      open_(std::move(other.open_)),
      nextHandle_(other.nextHandle_) {
    other.disk_.reset();
}

ImageFolder::~ImageFolder() {
    if (lockFd_ >= 0) syncImage();  // on the disk before the lock goes
    if (!spare_.empty()) ::unlink(spare_.c_str());
    disk_.reset();
    if (lockFd_ >= 0) ::close(lockFd_);
}

Result<ImageFolder> ImageFolder::open(const std::string& image, const KindInfo& kind, bool readOnly) {
    int lockFd = -1;
    if (!readOnly) {
        // Each change is a fresh copy put in the image's place: a read-only image, or a
        // folder that takes no new file, would fail every change later, file by file.
        struct stat facts {};
        if (::stat(image.c_str(), &facts) == 0 && ((facts.st_mode & S_IWUSR) == 0 || ::access(image.c_str(), W_OK) != 0))
            return DiskError{0, "is read-only; --read-only mounts it for reading"};
        if (const std::string why = host::whyNoFileCanBeMade(image); !why.empty())
            return DiskError{0, "its folder takes no new file (" + why + "), where each change is made; --read-only "
                                "mounts it for reading"};
        lockFd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
        if (lockFd < 0) return DiskError{0, std::strerror(errno)};
        if (::flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
            ::close(lockFd);
            const std::string holder = host::lockHolder(image);
            return DiskError{0, "in use by another program" + (holder.empty() ? "" : " (" + holder + ")") +
                                    "; --read-only mounts it beside it"};
        }
    }
    ImageFolder folder(image, kind, readOnly, lockFd);
    if (folder.refresh() != 0) {
        // Say why the disk cannot be read, as every command says it.
        Result<Disk> disk = Disk::open(image, kind, Disk::Mode::read);
        if (!disk) return disk.error();
        return DiskError{0, "its directory cannot be read"};
    }
    // A change would cut off the files beyond a break, or take their blocks.
    if (const DirChainCheck chain = folder.disk_->directoryChain(); !readOnly && !chain.sound())
        return DiskError{0, "the directory is broken: " + dirChainText(chain) + "; --read-only shows what it reaches"};
    return folder;
}

int ImageFolder::refresh() {
    struct stat now {};
    if (::stat(image_.c_str(), &now) != 0) return -EIO;
    if (!disk_ || !sameFile(now, stamp_)) {
        disk_.reset();
        listed_ = false;
        Result<Disk> disk = Disk::open(image_, *kind_, Disk::Mode::read);
        if (!disk) return -EIO;
        disk_.emplace(std::move(*disk));
        stamp_ = now;
    }
    return listed_ ? 0 : readListing();
}

int ImageFolder::readListing() {
    Result<std::vector<DiskEntry>> entries = disk_->entries();
    if (!entries) return -EIO;
    files_.clear();
    const std::vector<std::string> names = pcNamesOf(*entries);
    for (std::size_t i = 0; i < entries->size(); ++i) files_.push_back({names[i], (*entries)[i], std::nullopt});
    Result<int> free = disk_->blocksFree();
    if (!free) return -EIO;
    blocksFree_ = *free;
    blocksTotal_ = 0;
    for (int track = 1; track <= 255; ++track)
        if (track != kind_->dirTrack && disk_->sectorOffset(track, 0) >= 0) blocksTotal_ += sectorCount(*kind_, track);
    listed_ = true;
    return 0;
}

ImageFolder::FolderFile* ImageFolder::find(std::string_view name) {
    for (FolderFile& file : files_)
        if (file.name == name) return &file;
    const std::optional<DiskName> typed = diskNameOf(name);
    if (!typed) return nullptr;
    for (FolderFile& file : files_)
        if (file.entry.name == typed->name && sameKind(file.entry.type, typed->type)) return &file;
    return nullptr;
}

const FileContents* ImageFolder::contentsOf(FolderFile& file) {
    if (!file.contents) {
        Result<FileContents> read = disk_->readFile(file.entry);
        if (!read) return nullptr;
        file.contents = std::move(*read);
    }
    return &*file.contents;
}

ImageFolder::OpenFile* ImageFolder::freshFile(std::string_view name) {
    const std::optional<DiskName> typed = diskNameOf(name);
    for (auto& [handle, file] : open_)
        if (file.fresh && (file.name == name || (typed && file.diskName == typed->name && file.type == typed->type)))
            return &file;
    return nullptr;
}

void ImageFolder::forOpenFiles(const std::string& diskName, std::uint8_t type,
                               const std::function<void(OpenFile&)>& visit) {
    for (auto& [handle, file] : open_)
        if (!file.fresh && file.diskName == diskName && sameKind(file.type, type)) visit(file);
}

int ImageFolder::attributes(std::string_view name, struct stat& info) {
    if (const int status = refresh(); status != 0) return status;
    info = {};
    info.st_uid = stamp_.st_uid;
    info.st_gid = stamp_.st_gid;
    info.st_atim = info.st_mtim = info.st_ctim = stamp_.st_mtim;
    info.st_blksize = static_cast<blksize_t>(coBlockData);
    if (name.empty()) {
        info.st_mode = S_IFDIR | (readOnly_ ? 0555 : 0755);
        info.st_nlink = 2;
        return 0;
    }
    info.st_nlink = 1;
    if (FolderFile* file = find(name)) {
        const FileContents* contents = contentsOf(*file);
        if (contents == nullptr) return -EIO;
        info.st_mode = S_IFREG | (readOnly_ || isReadOnly(file->entry.type) ? 0444 : 0644);
        info.st_size = static_cast<off_t>(contents->data.size());
        info.st_blocks = sizeInSectors(contents->blocks);
        return 0;
    }
    if (const OpenFile* file = freshFile(name)) {
        info.st_mode = S_IFREG | 0644;
        info.st_size = static_cast<off_t>(file->data.size());
        info.st_blocks = sizeInSectors(BlocksForBytes(file->data.size()));
        return 0;
    }
    return -ENOENT;
}

int ImageFolder::attributes(std::uint64_t handle, struct stat& info) {
    const auto it = open_.find(handle);
    if (it == open_.end()) return -EBADF;
    if (const int status = attributes("", info); status != 0) return status;
    const OpenFile& file = it->second;
    bool readOnlyFile = false;
    for (const FolderFile& on : files_)
        if (on.entry.name == file.diskName && sameKind(on.entry.type, file.type)) readOnlyFile = isReadOnly(on.entry.type);
    info.st_mode = S_IFREG | (readOnly_ || readOnlyFile ? 0444 : 0644);
    info.st_nlink = file.removed ? 0 : 1;
    info.st_size = static_cast<off_t>(file.data.size());
    info.st_blocks = sizeInSectors(BlocksForBytes(file.data.size()));
    return 0;
}

int ImageFolder::names(std::vector<std::string>& names) {
    if (const int status = refresh(); status != 0) return status;
    for (const FolderFile& file : files_) names.push_back(file.name);
    for (const auto& [handle, file] : open_)
        if (file.fresh && find(file.name) == nullptr) names.push_back(file.name);
    return 0;
}

int ImageFolder::fileSystem(struct statvfs& info) {
    if (const int status = refresh(); status != 0) return status;
    info = {};
    info.f_bsize = info.f_frsize = coBlockData;
    info.f_blocks = static_cast<fsblkcnt_t>(blocksTotal_);
    info.f_bfree = info.f_bavail = static_cast<fsblkcnt_t>(blocksFree_);
    info.f_files = files_.size();
    info.f_namemax = 255;
    if (readOnly_) info.f_flag |= ST_RDONLY;
    return 0;
}

int ImageFolder::openFile(std::string_view name, int flags, std::uint64_t& handle, bool& damaged) {
    if (const int status = refresh(); status != 0) return status;
    const bool writable = (flags & O_ACCMODE) != O_RDONLY;
    if (writable && readOnly_) return -EROFS;
    OpenFile opened{};
    if (FolderFile* file = find(name)) {
        if (writable && isReadOnly(file->entry.type)) return -EACCES;
        const FileContents* contents = contentsOf(*file);
        if (contents == nullptr) return -EIO;
        opened = {file->name, file->entry.name, static_cast<std::uint8_t>(file->entry.type & ~ftLocked), writable,
                  false, false, 0, contents->data, contents->damage};
    } else if (const OpenFile* fresh = freshFile(name)) {
        opened = *fresh;
        opened.writable = writable;
        opened.fresh = false;  // the first handle makes it
        opened.dirty = false;
    } else {
        return -ENOENT;
    }
    if (writable && (flags & O_TRUNC) != 0) {
        opened.data.clear();
        opened.damage = ChainDamage::none;
        opened.dirty = true;
    }
    damaged = opened.damage != ChainDamage::none;
    handle = nextHandle_++;
    open_.emplace(handle, std::move(opened));
    return 0;
}

int ImageFolder::createFile(std::string_view name, std::uint64_t& handle) {
    if (readOnly_) return -EROFS;
    if (const int status = refresh(); status != 0) return status;
    if (find(name) != nullptr || freshFile(name) != nullptr) {
        bool damaged = false;
        return openFile(name, O_WRONLY | O_TRUNC, handle, damaged);
    }
    const std::optional<DiskName> typed = diskNameOf(name);
    if (!typed || !isWritable(typed->type)) return -EINVAL;
    handle = nextHandle_++;
    open_.emplace(handle, OpenFile{std::string(name), typed->name, typed->type, true, true, true, 0, {}});
    return 0;
}

std::size_t ImageFolder::roomFor(const OpenFile& file) {
    std::size_t room = static_cast<std::size_t>(std::max(blocksFree_, 0));
    for (const FolderFile& on : files_)
        if (on.entry.name == file.diskName && on.entry.type == file.type) room += on.entry.blocks;
    return room;
}

int ImageFolder::read(std::uint64_t handle, char* into, std::size_t size, std::uint64_t offset) {
    const auto it = open_.find(handle);
    if (it == open_.end()) return -EBADF;
    const std::vector<std::uint8_t>& data = it->second.data;
    if (offset >= data.size()) return it->second.damage == ChainDamage::none ? 0 : -EIO;
    const std::size_t count = std::min<std::size_t>(size, data.size() - offset);
    std::memcpy(into, data.data() + offset, count);
    return static_cast<int>(count);
}

int ImageFolder::write(std::uint64_t handle, const char* bytes, std::size_t size, std::uint64_t offset) {
    const auto it = open_.find(handle);
    if (it == open_.end()) return -EBADF;
    OpenFile& file = it->second;
    if (!file.writable) return -EBADF;
    if (file.failure != 0) return file.failure;
    const std::size_t end = std::max<std::size_t>(file.data.size(), offset + size);
    if (const int status = refresh(); status != 0) return status;
    if (BlocksForBytes(end) > roomFor(file)) return file.failure = -ENOSPC;
    if (end > file.data.size()) file.data.resize(end);
    std::memcpy(file.data.data() + offset, bytes, size);
    file.dirty = true;
    return static_cast<int>(size);
}

int ImageFolder::resize(std::uint64_t handle, std::uint64_t size) {
    const auto it = open_.find(handle);
    if (it == open_.end()) return -EBADF;
    OpenFile& file = it->second;
    if (!file.writable) return -EBADF;
    if (file.failure != 0) return file.failure;
    if (const int status = refresh(); status != 0) return status;
    if (BlocksForBytes(size) > roomFor(file)) return file.failure = -ENOSPC;
    file.data.resize(size);
    file.dirty = true;
    return 0;
}

int ImageFolder::resize(std::string_view name, std::uint64_t size) {
    if (OpenFile* fresh = freshFile(name)) {
        if (BlocksForBytes(size) > roomFor(*fresh)) return -ENOSPC;
        fresh->data.resize(size);
        return 0;
    }
    std::uint64_t handle = 0;
    bool damaged = false;
    if (const int status = openFile(name, O_WRONLY, handle, damaged); status != 0) return status;
    int status = resize(handle, size);
    if (status == 0) status = flush(handle);
    open_.erase(handle);
    return status;
}

int ImageFolder::store(OpenFile& file) {
    const int status = change([&](Disk& disk) -> Outcome {
        Result<WrittenFile> written = disk.writeFile(file.diskName, file.type, file.data, true);
        if (!written) return written.error();
        return Done{};
    });
    if (status != 0) return file.failure = status;
    file.fresh = false;
    file.dirty = false;
    return 0;
}

int ImageFolder::sync(std::uint64_t handle) {
    if (const int status = flush(handle); status != 0) return status;
    return syncImage();
}

int ImageFolder::syncImage() {
    if (readOnly_) return 0;
    const int image = ::open(image_.c_str(), O_RDONLY | O_CLOEXEC);
    const int folder = ::open(folderOfFile(image_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The image's bytes first, then the folder's entry that names it.
    const int status = image < 0 || folder < 0 || ::fdatasync(image) != 0 || ::fsync(folder) != 0 ? -errno : 0;
    if (image >= 0) ::close(image);
    if (folder >= 0) ::close(folder);
    return status;
}

int ImageFolder::flush(std::uint64_t handle) {
    const auto it = open_.find(handle);
    if (it == open_.end()) return -EBADF;
    OpenFile& file = it->second;
    if (file.failure != 0) return file.failure;
    return file.dirty && !file.removed ? store(file) : 0;
}

int ImageFolder::close(std::uint64_t handle) {
    const int status = flush(handle);
    open_.erase(handle);
    return status;
}

int ImageFolder::remove(std::string_view name) {
    if (readOnly_) return -EROFS;
    if (const int status = refresh(); status != 0) return status;
    if (OpenFile* fresh = freshFile(name)) {
        // Never written: forgetting it is the whole removal.
        fresh->fresh = false;
        fresh->removed = true;
        return 0;
    }
    const FolderFile* file = find(name);
    if (file == nullptr) return -ENOENT;
    if (isLocked(file->entry.type)) return -EPERM;
    const DiskEntry entry = file->entry;
    const int status = change([&](Disk& disk) { return disk.scratch(entry, false); });
    if (status == 0) forOpenFiles(entry.name, entry.type, [](OpenFile& open) { open.removed = true; });
    return status;
}

int ImageFolder::rename(std::string_view from, std::string_view to, bool replace) {
    if (readOnly_) return -EROFS;
    if (const int status = refresh(); status != 0) return status;
    if (OpenFile* fresh = freshFile(from))
        if (const int status = store(*fresh); status != 0) return status;
    FolderFile* source = find(from);
    if (source == nullptr) return -ENOENT;
    const FileContents* contents = contentsOf(*source);
    if (contents == nullptr) return -EIO;
    const std::optional<DiskName> typed = diskNameOf(to);
    if (!typed) return -EINVAL;
    const bool retyped = !sameKind(typed->type, source->entry.type);
    // Another type makes it a new file: the same bytes written again under the new
    // name, which a file of another kind (a REL file's records) or a damaged one cannot be.
    if (retyped && (!isWritable(typed->type) || !isWritable(source->entry.type))) return -EINVAL;
    if (retyped && contents->damage != ChainDamage::none) return -EIO;
    if (retyped && isLocked(source->entry.type)) return -EPERM;
    const FolderFile* target = find(to);
    if (target == source) return 0;
    if (target != nullptr && !replace) return -EEXIST;
    if (target != nullptr && isLocked(target->entry.type)) return -EPERM;
    const DiskEntry moved = source->entry;
    const std::vector<std::uint8_t> data = retyped ? contents->data : std::vector<std::uint8_t>{};
    const std::optional<DiskEntry> replaced = target ? std::optional(target->entry) : std::nullopt;
    const int status = change([&](Disk& disk) -> Outcome {
        if (replaced)
            if (Outcome scratched = disk.scratch(*replaced, false); !scratched) return scratched;
        if (!retyped) return disk.rename(moved, typed->name);
        if (Outcome scratched = disk.scratch(moved, false); !scratched) return scratched;
        Result<WrittenFile> written = disk.writeFile(typed->name, typed->type, data, false);
        if (!written) return written.error();
        return Done{};
    });
    if (status != 0) return status;
    // Open handles follow their files: a handle of the replaced file writes nowhere, one
    // of the moved file writes under the new name.
    if (replaced) forOpenFiles(replaced->name, replaced->type, [](OpenFile& open) { open.removed = true; });
    forOpenFiles(moved.name, moved.type, [&](OpenFile& open) {
        open.diskName = typed->name;
        if (retyped) open.type = typed->type;
    });
    return 0;
}

bool ImageFolder::prepareSpare() {
    const int image = ::open(image_.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (image < 0 || ::fstat(image, &info) != 0) {
        if (image >= 0) ::close(image);
        return false;
    }
    // A fresh copy for every change (copy_file_range, in the kernel): the file a change
    // replaces is never written again, so whoever still reads it sees it whole.
    if (!spare_.empty()) ::unlink(spare_.c_str());
    spare_ = freeNameBeside(image_);
    const int spare = spare_.empty() ? -1 : ::open(spare_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    bool ready = spare >= 0 && copyFileBytes(image, spare);
    if (spare >= 0) {
        // The owner too, where the system lets us (a user cannot give a file away).
        if (::fchown(spare, info.st_uid, info.st_gid) != 0) errno = 0;
        ready = ::fchmod(spare, info.st_mode & 07777) == 0 && ::close(spare) == 0 && ready;
    }
    ::close(image);
    return ready;
}

bool ImageFolder::putSpareInPlace() {
    int fd = ::open(spare_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // Locked before the rename, so the image's lock never lapses. The rename alone makes
    // the change: a killed mount leaves the old image or the new one, whole; syncImage
    // puts it on the disk.
    if (lockFd_ >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    if (::rename(spare_.c_str(), image_.c_str()) != 0) {
        ::close(fd);
        return false;
    }
    spare_.clear();
    if (lockFd_ >= 0) std::swap(lockFd_, fd);
    ::close(fd);
    return true;
}

int ImageFolder::change(const std::function<Outcome(Disk&)>& apply) {
    if (!prepareSpare()) return -EIO;
    {
        // A refused change leaves the spare unlike the image: the next one catches up.
        Result<Disk> work = Disk::open(spare_, *kind_, Disk::Mode::change);
        if (!work) return -EIO;
        if (Outcome done = apply(*work); !done) return errnoOf(done.error());
    }
    if (!putSpareInPlace()) return -EIO;
    listed_ = false;
    return refresh();
}

}  // namespace vesparo::image
