#include "tools/image/image_copy.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <vector>

#include "diskimage/imagefile.hpp"
#include "host/files.hpp"
#include "host/locks.hpp"

namespace vesparo::image {
namespace {

constexpr std::string_view copyMark = ".vesparo-";
constexpr std::size_t copySuffixLength = 6;  // what mkstemp puts in place of XXXXXX

std::string systemError(const std::string& what) {
    if (errno == EFBIG) return what + ": the file-size limit (ulimit -f) is below the image's size";
    return what + ": " + std::strerror(errno);
}

// The working copies of the image `base` in `folder` that no live process holds (each
// holds its copy locked while it exists): a killed change left them. The caller holds
// the image, so no change of it is making a copy meanwhile.
void removeStaleCopies(const std::string& folder, const std::string& base) {
    const std::string prefix = "." + base + std::string(copyMark);
    DIR* listing = ::opendir(folder.c_str());
    if (listing == nullptr) return;
    const int folderFd = ::dirfd(listing);
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (name.size() != prefix.size() + copySuffixLength || !name.starts_with(prefix)) continue;
        const int fd = ::openat(folderFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat opened {};
        struct stat named {};
        // Only the regular file still at that name, and only when nobody holds it.
        if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::fstatat(folderFd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_ino == opened.st_ino &&
            named.st_dev == opened.st_dev)
            ::unlinkat(folderFd, entry->d_name, 0);
        ::close(fd);
    }
    ::closedir(listing);
}

bool syncPath(const std::string& path, int flags) {
    const int fd = ::open(path.c_str(), flags);
    if (fd < 0) return false;
    const bool synced = ::fsync(fd) == 0;
    return ::close(fd) == 0 && synced;
}

}  // namespace

ImageCopy::ImageCopy(const std::string& image, const KindInfo& kind, Start start) {
    if (const ImageFileCheck check = checkImageFile(image, kind); start == Start::copied && !check.ok()) {
        // The check words it after the file's name; the caller names the file.
        error_ = check.problem.starts_with(image + ": ") ? check.problem.substr(image.size() + 2) : check.problem;
        return;
    }
    char resolved[PATH_MAX];
    if (::realpath(image.c_str(), resolved) == nullptr) {
        error_ = systemError("cannot open it");
        return;
    }
    target_ = resolved;
    const int source = ::open(target_.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (source < 0 || ::fstat(source, &info) != 0) {
        error_ = systemError("cannot open it");
        if (source >= 0) ::close(source);
        return;
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(source);
        error_ = "not a regular file";
        return;
    }
    // Held until the change is through: a running server holds its image the same way.
    if (::flock(source, LOCK_EX | LOCK_NB) != 0) {
        ::close(source);
        const std::string holder = host::lockHolder(target_);
        error_ = "in use by another program" + (holder.empty() ? "" : " (" + holder + ")") + "; it is left unchanged";
        return;
    }
    lock_ = source;
    // Another change may have put its copy in the image's place between our open and
    // the lock: then we hold the old file, and working on it would undo that change.
    struct stat now {};
    if (::stat(target_.c_str(), &now) != 0 || now.st_dev != info.st_dev || now.st_ino != info.st_ino) {
        error_ = "replaced while it was being opened; run the command again";
        return;
    }
    const std::string base = target_.substr(target_.rfind('/') + 1);
    removeStaleCopies(folderOfFile(target_), base);
    std::string pattern = folderOfFile(target_) + "/." + base + std::string(copyMark) + "XXXXXX";
    const int copy = ::mkstemp(pattern.data());
    if (copy < 0) {
        error_ = systemError("cannot make a working copy beside it");
        return;
    }
    copy_ = pattern;
    copyLock_ = copy;  // held while the copy exists: no later change takes it for a stale one
    if (::flock(copy, LOCK_EX | LOCK_NB) != 0) {
        error_ = systemError("cannot lock the working copy beside it");
        return;
    }
    // The owner too, where the system lets us (a user cannot give a file away).
    if (::fchown(copy, info.st_uid, info.st_gid) != 0) errno = 0;
    const bool copied =
        (start == Start::empty || copyFileBytes(source, copy)) && ::fchmod(copy, info.st_mode & 07777) == 0;
    if (!copied) error_ = systemError("cannot copy it");
}

ImageCopy::~ImageCopy() {
    if (!replaced_ && !copy_.empty()) ::unlink(copy_.c_str());
    if (copyLock_ >= 0) ::close(copyLock_);
    if (lock_ >= 0) ::close(lock_);
}

bool ImageCopy::replaceImage() {
    if (!syncPath(copy_, O_RDONLY) || ::rename(copy_.c_str(), target_.c_str()) != 0) {
        error_ = systemError("cannot replace it");
        return false;
    }
    replaced_ = true;
    syncPath(folderOfFile(target_), O_RDONLY | O_DIRECTORY);  // the rename itself on disk
    return true;
}

std::string folderOfFile(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool copyFileBytes(int from, int to) {
    for (;;) {
        const ssize_t moved = ::copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
        if (moved == 0) return true;
        if (moved < 0 && errno == EINTR) continue;
        if (moved < 0) break;
    }
    if (::lseek(from, 0, SEEK_SET) != 0 || ::lseek(to, 0, SEEK_SET) != 0 || ::ftruncate(to, 0) != 0) return false;
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t got = ::read(from, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return got == 0;
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(to, buffer.data() + done, static_cast<std::size_t>(got - done));
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) return false;
            done += put;
        }
    }
}

}  // namespace vesparo::image
