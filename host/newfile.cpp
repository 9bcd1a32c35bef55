#include "host/newfile.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <random>
#include <string_view>
#include <utility>

namespace vesparo::host {
namespace {

bool unnamedFiles = true;

constexpr std::string_view hiddenPrefix = ".vesparo-incoming-";
// A hidden file untouched this long whose lock no process holds was left by a program
// that ended half way; a younger one may be about to be locked by its maker.
constexpr std::time_t staleAfterSeconds = 60;

// Tries `take` on fresh hidden names until one is free: the name it took, or empty
// with errno set.
template <class Take>
std::string takeHiddenName(Take take) {
    static constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    std::uniform_int_distribution<std::size_t> pick(0, sizeof letters - 2);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name(hiddenPrefix);
        for (int i = 0; i < 8; ++i) name += letters[pick(random)];
        if (take(name)) return name;
        if (errno != EEXIST) return {};
    }
    return {};
}

// Removes the hidden files in the folder that a program ended half way left behind.
void removeStale(int folder) {
    const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* entries = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (entries == nullptr) {
        if (listing >= 0) ::close(listing);
        return;
    }
    const std::time_t now = std::time(nullptr);
    while (const dirent* entry = ::readdir(entries)) {
        if (std::string_view(entry->d_name).rfind(hiddenPrefix, 0) != 0) continue;
        const int fd = ::openat(folder, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat opened {}, named {};
        // Still the file opened under that name, and no process holds it.
        if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && now - opened.st_mtime > staleAfterSeconds &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstatat(folder, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            named.st_dev == opened.st_dev && named.st_ino == opened.st_ino)
            ::unlinkat(folder, entry->d_name, 0);
        ::close(fd);
    }
    ::closedir(entries);
}

}  // namespace

NewFile NewFile::makeBeneath(std::string_view root, std::string_view folder) {
    NewFile file;
    file.folder_ = openFolderBeneath(root, folder, file.status_);
    if (file.folder_ < 0) return file;
    if (unnamedFiles) {
        file.fd_ = ::openat(file.folder_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
    } else {
        errno = EOPNOTSUPP;
    }
    // EISDIR: a kernel without unnamed files; EOPNOTSUPP: a file system without them.
    if (file.fd_ < 0 && errno != EISDIR && errno != EOPNOTSUPP) {
        file.fail(errno);
        return file;
    }
    if (file.fd_ < 0) {
        file.hiddenName_ = takeHiddenName([&](const std::string& name) {
            file.fd_ = ::openat(file.folder_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
            return file.fd_ >= 0;
        });
        if (file.fd_ < 0) {
            file.fail(errno);
            return file;
        }
    }
    // Held while it is written, so that no other program takes it for a stale one.
    ::flock(file.fd_, LOCK_EX);
    // Readable by all whatever the umask, as images in the folder are.
    if (::fchmod(file.fd_, 0644) != 0) file.fail(errno);
    removeStale(file.folder_);
    return file;
}

void NewFile::makeUnnamed(bool on) { unnamedFiles = on; }

NewFile::NewFile(NewFile&& other) noexcept
    : folder_(std::exchange(other.folder_, -1)),
      fd_(std::exchange(other.fd_, -1)),
      hiddenName_(std::move(other.hiddenName_)),
      size_(other.size_),
      placed_(other.placed_),
      status_(std::move(other.status_)) {
    other.hiddenName_.clear();
}

NewFile::~NewFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!placed_ && !hiddenName_.empty()) ::unlinkat(folder_, hiddenName_.c_str(), 0);
    if (folder_ >= 0) ::close(folder_);
}

bool NewFile::fail(int err) {
    if (status_.ok()) status_ = Status::fromErrno(err);
    return false;
}

bool NewFile::write(const void* bytes, std::size_t count) {
    const auto* at = static_cast<const char*>(bytes);
    while (ok() && count > 0) {
        const ssize_t n = ::write(fd_, at, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail(n < 0 ? errno : ENOSPC);
        at += n;
        count -= static_cast<std::size_t>(n);
        size_ += static_cast<std::uint64_t>(n);
    }
    return ok();
}

bool NewFile::sync() {
    if (ok() && ::fdatasync(fd_) != 0) fail(errno);
    return ok();
}

EntryType NewFile::entryType(std::string_view name, FileId* id) const {
    struct stat st {};
    if (folder_ < 0 || ::fstatat(folder_, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return EntryType::missing;
    if (id != nullptr) *id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    return S_ISREG(st.st_mode) ? EntryType::file : S_ISDIR(st.st_mode) ? EntryType::directory : EntryType::other;
}

bool NewFile::heldByAnother(std::string_view name) const {
    const int fd = ::openat(folder_, std::string(name).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    int locked = 0;
    while ((locked = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    const bool held = locked != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

NewFile::Placed NewFile::placeAs(std::string_view name, bool replace) {
    if (!ok()) return Placed::failed;
    const std::string target(name);
    int done = 0;
    if (hiddenName_.empty()) {
        // The unnamed file gets its first name by a link through its descriptor: at once
        // the target's when nothing may be replaced, else a hidden one renamed over it.
        const std::string self = "/proc/self/fd/" + std::to_string(fd_);
        const auto linkAs = [&](const std::string& as) {
            return ::linkat(AT_FDCWD, self.c_str(), folder_, as.c_str(), AT_SYMLINK_FOLLOW) == 0;
        };
        if (!replace) {
            done = linkAs(target) ? 0 : -1;
        } else {
            hiddenName_ = takeHiddenName(linkAs);
            done = hiddenName_.empty() ? -1 : ::renameat(folder_, hiddenName_.c_str(), folder_, target.c_str());
        }
    } else {
        // Closed first: a file system without unnamed files (a network one) may tell of
        // a failed write only then, and such a file is never put in place.
        const int closed = fd_ >= 0 ? ::close(fd_) : 0;
        fd_ = -1;
        if (closed != 0) {
            fail(errno);
            return Placed::failed;
        }
        done = ::renameat2(folder_, hiddenName_.c_str(), folder_, target.c_str(), replace ? 0 : RENAME_NOREPLACE);
    }
    if (done != 0) {
        if (errno == EEXIST && !replace) return Placed::exists;
        fail(errno);
        return Placed::failed;
    }
    placed_ = true;
    // In place, it is an image like the others: free to be served at once.
    if (fd_ >= 0) ::flock(fd_, LOCK_UN);
    return Placed::done;
}

}  // namespace vesparo::host
