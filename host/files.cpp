#include "host/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <climits>
#include <cstring>

#include "common/text.hpp"

namespace vesparo::host {
namespace {

// Counted from any thread (the web page reads files too).
std::atomic<std::uint64_t> filesOpened = 0;
bool namesTakenExactly = false;
std::atomic<std::uint64_t> filesSynced = 0;
std::atomic<std::uint64_t> blockReads = 0;

struct ErrnoMapping {
    int err;
    int dos;
};

constexpr ErrnoMapping errnoTable[] = {
    {ENOENT, dosFileNotFound},   {ENOTDIR, dosPathNotFound},   {ENAMETOOLONG, dosPathNotFound},
    {ELOOP, dosPathNotFound},    {EMFILE, dosTooManyFiles},    {ENFILE, dosTooManyFiles},
    {EACCES, dosAccessDenied},   {EPERM, dosAccessDenied},     {EISDIR, dosAccessDenied},
    {EEXIST, dosAccessDenied},   {EBADF, 6},                   {ENOMEM, 8},
    {EROFS, dosWriteProtected},  {ENOSPC, dosDiskWriteError},  {EFBIG, dosDiskWriteError},
    {EDQUOT, dosDiskWriteError}, {EIO, dosGeneralFailure},
};

bool pathExists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// The entry of `directory` named like `name` ignoring case, or empty.
std::string findIgnoringCase(const std::string& directory, std::string_view name) {
    DIR* dir = ::opendir(directory.empty() ? "." : directory.c_str());
    if (dir == nullptr) return {};
    std::string match;
    while (const dirent* entry = ::readdir(dir)) {
        if (equalIgnoringCase(entry->d_name, name)) {
            match = entry->d_name;
            break;
        }
    }
    ::closedir(dir);
    return match;
}

bool isReadOnlyMode(mode_t mode) { return (mode & S_IWUSR) == 0; }
bool isUnreadableMode(mode_t mode) { return (mode & S_IRUSR) == 0; }

Status ok() { return {}; }

// The folder part of a path: up to and with its last separator; "." when it has none.
std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

// A service on `path` failed with `err`. DOS tells a missing file (2) from a missing
// folder (3): a missing entry whose folder is missing as well is "path not found".
Status failure(int err, const std::string& path) {
    struct stat st {};
    if (err == ENOENT && ::stat(folderOf(path).c_str(), &st) != 0) return {dosPathNotFound, std::strerror(err)};
    return Status::fromErrno(err);
}

// Only regular files are opened; a directory, FIFO or device is refused as DOS refuses
// a name that is no file.
Status notAFile(mode_t mode) {
    if (S_ISDIR(mode)) return Status::fromErrno(EISDIR);
    return {dosAccessDenied, "Not a regular file"};
}

// The path the kernel gives for an open descriptor; empty when it cannot be read.
std::string descriptorPath(int fd) {
    char buffer[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
    return n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer ? std::string() : std::string(buffer, static_cast<std::size_t>(n));
}

EntryType entryTypeOf(mode_t mode) {
    if (S_ISREG(mode)) return EntryType::file;
    if (S_ISDIR(mode)) return EntryType::directory;
    return EntryType::other;
}

// Keeps a descriptor just opened (without waiting) only for a regular file the access
// allows, then makes its transfers blocking; `found` receives what the descriptor is.
int admitRegular(int fd, int flags, Status& status, EntryType& found) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        status = Status::fromErrno(errno);
    } else if (found = entryTypeOf(st.st_mode); !S_ISREG(st.st_mode)) {
        status = notAFile(st.st_mode);
    } else if ((flags & O_ACCMODE) == O_RDWR && isReadOnlyMode(st.st_mode)) {
        status = Status::fromErrno(EACCES);
    } else if ((flags & O_ACCMODE) != O_WRONLY && isUnreadableMode(st.st_mode)) {
        status = Status::fromErrno(EACCES);
    } else {
        const int fl = ::fcntl(fd, F_GETFL);
        if (fl != -1 && ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) == 0) {
            filesOpened.fetch_add(1, std::memory_order_relaxed);
            return fd;
        }
        status = Status::fromErrno(errno);
    }
    ::close(fd);
    return -1;
}

// Opens without waiting (a FIFO would block the open for ever until a writer comes),
// keeps the descriptor only for a regular file, then makes its transfers blocking.
int openRegular(const std::string& path, int flags, Status& status, EntryType& found) {
    const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        status = failure(errno, path);
        return -1;
    }
    return admitRegular(fd, flags, status, found);
}

bool kernelResolves = true;

// openat2 with the given resolve rules; -1 with errno ENOSYS where the kernel has none
// (or it is turned off).
int openResolving(int dirFd, const std::string& path, int flags, std::uint64_t resolve) {
    if (!kernelResolves) {
        errno = ENOSYS;
        return -1;
    }
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_NONBLOCK | O_CLOEXEC);
    how.resolve = resolve;
    return static_cast<int>(::syscall(SYS_openat2, dirFd, path.c_str(), &how, sizeof how));
}

Status outsideFolder() { return {dosAccessDenied, "leads out of the root folder"}; }
Status linkInPlace() { return {dosAccessDenied, "a link stands in its place now"}; }

// DOS attributes from what lstat says of an entry: a link, FIFO or device is a system
// file; a name starting with a dot is hidden.
std::uint8_t attributesOf(std::string_view path, const struct stat& st) {
    const std::string_view base = path.substr(path.rfind('/') + 1);
    std::uint8_t attributes = S_ISDIR(st.st_mode) ? attrDirectory : attrArchive;
    if (isReadOnlyMode(st.st_mode)) attributes |= attrReadOnly;
    if (!base.empty() && base.front() == '.' && base != "." && base != "..") attributes |= attrHidden;
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) attributes |= attrSystem;
    return attributes;
}

// lstat of a file or directory itself; anything else (a link above all, whose target
// may lie outside the served directory) is refused.
Status statFileOrDirectory(const std::string& path, struct stat& st) {
    if (::lstat(path.c_str(), &st) != 0) return failure(errno, path);
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return {dosAccessDenied, "Not a regular file or directory"};
    return ok();
}

}  // namespace

int dosErrorFromErrno(int err) {
    for (const auto& m : errnoTable)
        if (m.err == err) return m.dos;
    return dosGeneralFailure;
}

Status Status::fromErrno(int err) {
    // No room left for the file, whatever the limit was: the user hears "disk full".
    if (err == ENOSPC || err == EFBIG || err == EDQUOT)
        return {dosDiskWriteError, std::string("disk full (") + std::strerror(err) + ")"};
    return {dosErrorFromErrno(err), std::strerror(err)};
}

File::File(File&& other) noexcept
    : fd_(other.fd_),
      appendOffset_(other.appendOffset_),
      writable_(other.writable_),
      path_(std::move(other.path_)),
      resolvedPath_(std::move(other.resolvedPath_)),
      found_(other.found_),
      status_(std::move(other.status_)) {
    other.fd_ = -1;
}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = other.fd_;
        appendOffset_ = other.appendOffset_;
        writable_ = other.writable_;
        path_ = std::move(other.path_);
        resolvedPath_ = std::move(other.resolvedPath_);
        found_ = other.found_;
        status_ = std::move(other.status_);
        other.fd_ = -1;
    }
    return *this;
}

File::~File() {
    if (fd_ >= 0) ::close(fd_);
}

void File::opened(int fd) {
    fd_ = fd;
    if (fd_ >= 0) resolvedPath_ = descriptorPath(fd_);
}

File File::open(std::string_view name, Access access) {
    File file;
    const int flags = access == Access::Read ? O_RDONLY : O_RDWR;
    file.writable_ = access == Access::ReadWrite;
    file.path_ = name;
    file.opened(openRegular(file.path_, flags, file.status_, file.found_));
    if (file.fd_ >= 0) return file;
    // Missing as written: the name as it exists ignoring case.
    std::string resolved = resolveName(name);
    if (resolved != name) {
        file.status_ = {};
        file.opened(openRegular(resolved, flags, file.status_, file.found_));
        file.path_ = std::move(resolved);
    }
    return file;
}

namespace {

// A descriptor of `path` beneath `folder` (see File::openBeneath), opened with `flags`
// without waiting, and its real path; -1 with `status` set.
int openBeneathFolder(const std::string& folder, const std::string& path, int flags, Status& status,
                      std::string& resolved) {
    const int dirFd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) {
        status = failure(errno, folder);
        return -1;
    }
    int fd = openResolving(dirFd, path, flags, RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS);
    if (fd >= 0 || (errno != ENOSYS && errno != EXDEV)) {
        const int err = errno;
        ::close(dirFd);
        if (fd < 0) {
            status = failure(err, joinPath(folder, path));
            return -1;
        }
        resolved = descriptorPath(fd);
        return fd;
    }
    // EXDEV: the name leaves the folder, or takes an absolute link that may lead back
    // into it; where it leads decides. Only a place, no file, is opened before the
    // check, so nothing outside the folder (a FIFO, a device) is ever opened.
    const int place = ::openat(dirFd, path.c_str(), O_PATH | O_CLOEXEC);
    const int err = errno;
    ::close(dirFd);
    if (place < 0) {
        status = failure(err, joinPath(folder, path));
        return -1;
    }
    resolved = descriptorPath(place);
    if (!liesUnder(resolved, folder)) {
        ::close(place);
        status = outsideFolder();
        return -1;
    }
    fd = ::open(("/proc/self/fd/" + std::to_string(place)).c_str(), flags | O_NONBLOCK | O_CLOEXEC);
    const int reopenErr = errno;
    ::close(place);
    if (fd < 0) status = failure(reopenErr, joinPath(folder, path));
    return fd;
}

}  // namespace

File File::openBeneath(std::string_view folder, std::string_view path, Access access) {
    File file;
    const int flags = access == Access::Read ? O_RDONLY : O_RDWR;
    file.writable_ = access == Access::ReadWrite;
    file.path_ = path;
    std::string resolved;
    const int fd = openBeneathFolder(std::string(folder), file.path_, flags, file.status_, resolved);
    if (fd < 0) return file;
    file.fd_ = admitRegular(fd, flags, file.status_, file.found_);
    if (file.fd_ >= 0) file.resolvedPath_ = std::move(resolved);
    return file;
}

int openFolderBeneath(std::string_view folder, std::string_view path, Status& status) {
    std::string resolved;
    return openBeneathFolder(std::string(folder), path.empty() ? std::string(".") : std::string(path),
                             O_RDONLY | O_DIRECTORY, status, resolved);
}

Status checkFolderBeneath(std::string_view folder, std::string_view path) {
    Status status;
    std::string resolved;
    const int fd = openBeneathFolder(std::string(folder), std::string(path), O_RDONLY | O_DIRECTORY, status, resolved);
    if (fd < 0) return status;
    // Without the owner's read and search permission a folder is unreadable, also for
    // root, as a file is.
    struct stat st {};
    if (::fstat(fd, &st) != 0) status = Status::fromErrno(errno);
    else if ((st.st_mode & (S_IRUSR | S_IXUSR)) != (S_IRUSR | S_IXUSR)) status = Status::fromErrno(EACCES);
    ::close(fd);
    return status;
}

File File::reopen(std::string_view resolvedPath, Access access) {
    File file;
    const int flags = access == Access::Read ? O_RDONLY : O_RDWR;
    file.writable_ = access == Access::ReadWrite;
    file.path_ = resolvedPath;
    int fd = openResolving(AT_FDCWD, file.path_, flags, RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS);
    if (fd < 0 && errno == ENOSYS) {
        fd = ::open(file.path_.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        // A link on the way leads elsewhere, or back to the same place: either way the
        // file opened must be the one at the path as it was.
        if (fd >= 0 && descriptorPath(fd) != file.path_) {
            ::close(fd);
            file.status_ = linkInPlace();
            return file;
        }
    }
    if (fd < 0) {
        file.status_ = errno == ELOOP ? linkInPlace() : failure(errno, file.path_);
        return file;
    }
    file.opened(admitRegular(fd, flags, file.status_, file.found_));
    return file;
}

void File::resolveInKernel(bool on) { kernelResolves = on; }

std::uint64_t File::size() const {
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) return 0;
    return static_cast<std::uint64_t>(st.st_size);
}

File File::create(std::string_view name) {
    File file;
    const std::string path = resolveName(name);
    struct stat st {};
    const bool there = ::stat(path.c_str(), &st) == 0;
    if (there) {
        // Refused before the open can empty anything.
        if (!S_ISREG(st.st_mode)) file.status_ = notAFile(st.st_mode);
        else if (isReadOnlyMode(st.st_mode)) file.status_ = Status::fromErrno(EACCES);
        if (!file.status_.ok()) return file;
    }
    // A file that was not there is made new: one another program makes meanwhile is
    // never emptied.
    file.opened(openRegular(path, O_WRONLY | O_CREAT | (there ? O_TRUNC : O_EXCL), file.status_, file.found_));
    file.writable_ = true;
    file.path_ = path;
    return file;
}

File File::openNoFollow(std::string_view name) {
    File file;
    const std::string path(name);
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        file.status_ = {dosAccessDenied, "It is a symbolic link"};
        return file;
    }
    // O_NOFOLLOW also holds when a link appears between the check and the open.
    file.opened(openRegular(path, O_RDWR | O_CREAT | O_NOFOLLOW, file.status_, file.found_));
    file.writable_ = file.isOpen();
    file.path_ = path;
    return file;
}

File File::createNoFollow(std::string_view name) {
    File file = openNoFollow(name);
    if (file.isOpen()) {
        if (const Status emptied = file.truncate(0); !emptied.ok()) {
            file.status_ = emptied;
            file.close();
        }
    }
    return file;
}

std::size_t File::readAt(std::uint64_t offset, void* buffer, std::size_t count) {
    blockReads.fetch_add(1, std::memory_order_relaxed);
    status_ = {};
    std::size_t done = 0;
    auto* bytes = static_cast<unsigned char*>(buffer);
    while (done < count) {
        const ssize_t n = ::pread(fd_, bytes + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            status_ = Status::fromErrno(errno);
            break;
        }
        if (n == 0) break;  // end of file
        done += static_cast<std::size_t>(n);
    }
    return done;
}

std::size_t File::writeAt(std::uint64_t offset, const void* buffer, std::size_t count) {
    status_ = {};
    std::size_t done = 0;
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    while (done < count) {
        const ssize_t n = ::pwrite(fd_, bytes + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            status_ = Status::fromErrno(errno);
            break;
        }
        if (n == 0) {
            status_ = Status::fromErrno(ENOSPC);
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    return done;
}

std::size_t File::write(const void* buffer, std::size_t count) {
    const std::size_t done = writeAt(appendOffset_, buffer, count);
    appendOffset_ += done;
    return done;
}

FileId File::id() const {
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) return {};
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

Status File::lockExclusive() {
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) return {dosSharingViolation, "in use by another program"};
        return Status::fromErrno(errno);
    }
    return ok();
}

Status File::sync() {
    filesSynced.fetch_add(1, std::memory_order_relaxed);
    if (::fdatasync(fd_) != 0) return status_ = Status::fromErrno(errno);
    return ok();
}

Status File::truncate(std::uint64_t size) {
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) return Status::fromErrno(errno);
    return ok();
}

bool File::close() {
    if (fd_ < 0) return status_.ok();
    const int rc = ::close(fd_);
    fd_ = -1;
    if (rc != 0 && status_.ok()) status_ = Status::fromErrno(errno);
    return rc == 0;
}

std::string resolveName(std::string_view name) {
    std::string path(name);
    if (namesTakenExactly || path.empty() || pathExists(path)) return path;
    // Walk the components; keep those that exist as written, match the others ignoring
    // case.
    std::string resolved;
    std::size_t start = 0;
    if (path.front() == '/') {
        resolved = "/";
        start = 1;
    }
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view component = std::string_view(path).substr(start, end - start);
        if (!component.empty()) {
            std::string candidate = resolved.empty() ? std::string(component) : joinPath(resolved, component);
            if (!pathExists(candidate)) {
                const std::string match = findIgnoringCase(resolved, component);
                // Nothing matches: the rest is a name still to be made, under the
                // folders found so far.
                if (match.empty()) return resolved.empty() ? path : joinPath(resolved, path.substr(start));
                candidate = resolved.empty() ? match : joinPath(resolved, match);
            }
            resolved = std::move(candidate);
        }
        start = end + 1;
    }
    return resolved;
}

void takeNamesExactly(bool exactly) { namesTakenExactly = exactly; }

EntryFacts describeEntry(std::string_view name) {
    struct stat st {};
    if (::stat(resolveName(name).c_str(), &st) != 0) return {};
    if (S_ISDIR(st.st_mode)) return {EntryType::directory, 0};
    if (!S_ISREG(st.st_mode)) return {EntryType::other, 0};
    return {EntryType::file, static_cast<std::uint64_t>(st.st_size)};
}

bool exists(std::string_view name) {
    if (name.empty()) return true;
    File file = File::open(name, Access::Read);
    return file.isOpen();
}

bool entryExists(std::string_view name) {
    return !name.empty() && pathExists(resolveName(name));
}

Status getAttributes(std::string_view name, std::uint8_t& attributes) {
    const std::string path = resolveName(name);
    struct stat st {};
    if (Status status = statFileOrDirectory(path, st); !status.ok()) return status;
    attributes = attributesOf(path, st);
    return ok();
}

Status setReadOnly(std::string_view name, bool readOnly) {
    const std::string path = resolveName(name);
    struct stat st {};
    if (Status status = statFileOrDirectory(path, st); !status.ok()) return status;
    const mode_t mode = readOnly ? (st.st_mode & ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH))
                                 : (st.st_mode | S_IWUSR);
    if (::chmod(path.c_str(), mode & 07777) != 0) return failure(errno, path);
    return ok();
}

Status deleteFile(std::string_view name) {
    const std::string path = resolveName(name);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return failure(errno, path);
    if (S_ISDIR(st.st_mode)) return Status::fromErrno(EISDIR);
    if (::unlink(path.c_str()) != 0) return failure(errno, path);
    return ok();
}

bool matchesIgnoringCase(std::string_view name, std::string_view pattern) {
    if (pattern == "*.*") pattern = "*";
    // Iterative glob match with one backtrack point for the last star.
    std::size_t n = 0, p = 0, starP = std::string_view::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || equalIgnoringCase(pattern.substr(p, 1), name.substr(n, 1)))) {
            ++n;
            ++p;
        } else if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starN = n;
        } else if (starP != std::string_view::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

Status findFiles(std::string_view directory, std::string_view pattern, std::uint8_t attributeMask,
                 std::vector<DirEntry>& found) {
    found.clear();
    const std::string dirPath = resolveName(directory.empty() ? "." : directory);
    DIR* dir = ::opendir(dirPath.c_str());
    if (dir == nullptr) return failure(errno, dirPath);
    const std::uint8_t optional = attrHidden | attrSystem | attrDirectory;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (!matchesIgnoringCase(name, pattern)) continue;
        struct stat st {};
        if (::lstat(joinPath(dirPath, name).c_str(), &st) != 0) continue;  // vanished
        DirEntry item{name, attributesOf(name, st), 0};
        if ((item.attributes & optional & ~attributeMask) != 0) continue;
        item.size = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
        found.push_back(std::move(item));
    }
    ::closedir(dir);
    std::sort(found.begin(), found.end(),
              [](const DirEntry& a, const DirEntry& b) { return lessIgnoringCase(a.name, b.name); });
    return ok();
}

std::string joinPath(std::string_view directory, std::string_view name) {
    if (directory.empty()) return std::string(name);
    std::string path(directory);
    if (path.back() != '/') path += '/';
    path += name;
    return path;
}

bool fileIdOf(std::string_view path, FileId& id, std::uint64_t* size) {
    struct stat st {};
    if (::stat(std::string(path).c_str(), &st) != 0) return false;
    id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    if (size != nullptr) *size = static_cast<std::uint64_t>(st.st_size);
    return true;
}

std::uint64_t openCount() { return filesOpened; }
std::uint64_t syncCount() { return filesSynced; }

std::string realPath(std::string_view name) {
    char buffer[PATH_MAX];
    const std::string path = name.empty() ? std::string(".") : std::string(name);
    return ::realpath(path.c_str(), buffer) == nullptr ? std::string() : std::string(buffer);
}

bool liesUnder(std::string_view path, std::string_view folder) {
    if (path.empty() || folder.empty()) return false;
    if (folder == "/") return path.front() == '/';
    return path.substr(0, folder.size()) == folder && (path.size() == folder.size() || path[folder.size()] == '/');
}

namespace {

FolderEntry::Type typeOfMode(mode_t mode) {
    if (S_ISREG(mode)) return FolderEntry::file;
    if (S_ISDIR(mode)) return FolderEntry::folder;
    if (S_ISLNK(mode)) return FolderEntry::link;
    return FolderEntry::other;
}

}  // namespace

Status readFolder(std::string_view folder, std::vector<FolderEntry>& entries, std::string_view prefix) {
    entries.clear();
    const std::string dirPath = folder.empty() ? std::string(".") : std::string(folder);
    DIR* dir = ::opendir(dirPath.c_str());
    if (dir == nullptr) return failure(errno, dirPath);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (!startsWithIgnoringCase(name, prefix)) continue;
        FolderEntry item;
        item.name = name;
        switch (entry->d_type) {
            case DT_REG: item.type = FolderEntry::file; break;
            case DT_DIR: item.type = FolderEntry::folder; break;
            case DT_LNK: item.type = FolderEntry::link; break;
            case DT_UNKNOWN: {
                struct stat st {};
                if (::lstat(joinPath(dirPath, name).c_str(), &st) != 0) continue;  // vanished
                item.type = typeOfMode(st.st_mode);
                break;
            }
            default: item.type = FolderEntry::other; break;
        }
        struct stat st {};
        if (item.type == FolderEntry::link) {
            item.targetPath = realPath(joinPath(dirPath, name));
            if (!item.targetPath.empty() && ::stat(item.targetPath.c_str(), &st) == 0) item.target = typeOfMode(st.st_mode);
        } else if (item.type == FolderEntry::file && ::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            continue;  // vanished
        }
        if (item.type == FolderEntry::file || item.target == FolderEntry::file) {
            item.size = static_cast<std::uint64_t>(st.st_size);
            item.id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
            // As an open would find it: the owner's read bit, and the system's leave.
            item.readable = !isUnreadableMode(st.st_mode) &&
                            (item.type == FolderEntry::link
                                 ? ::faccessat(AT_FDCWD, item.targetPath.c_str(), R_OK, AT_EACCESS)
                                 : ::faccessat(::dirfd(dir), entry->d_name, R_OK, AT_EACCESS)) == 0;
        }
        entries.push_back(std::move(item));
    }
    ::closedir(dir);
    return ok();
}

std::string makePrivateFolder(Status& status) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = joinPath(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp", "vesparo-XXXXXX");
    if (::mkdtemp(pattern.data()) == nullptr) {
        status = Status::fromErrno(errno);
        return {};
    }
    status = ok();
    return pattern;
}

void removeFolder(std::string_view folder) {
    std::vector<FolderEntry> entries;
    if (!readFolder(folder, entries).ok()) return;
    for (const FolderEntry& entry : entries)
        if (entry.type != FolderEntry::folder) ::unlink(joinPath(folder, entry.name).c_str());
    ::rmdir(std::string(folder).c_str());
}
std::uint64_t readCount() { return blockReads; }

}  // namespace vesparo::host
