// Test-only disk faults inside the real server: preloaded into `vesparo` (LD_PRELOAD),
// it makes reads and syncs of one file fail with EIO a given number of times, as a
// failing disk would, makes long reads of it slow, or refuses files without a name;
// every other call passes through.
// Nothing of it is in the programs.
//
//   VESPARO_TEST_EIO_FILE     the file whose transfers fail (any descriptor of that path)
//   VESPARO_TEST_EIO_READ_AT  the offset of a byte: only reads that cover it fail
//   VESPARO_TEST_EIO_READS    how many of those reads fail
//   VESPARO_TEST_EIO_SYNCS    how many fdatasync calls on the file fail
//   VESPARO_TEST_SLOW_READS   reads of the file of at least this many bytes return half
//                             of it 20 ms late, as from a slow disk (a sector's read
//                             stays whole and fast)
//   VESPARO_TEST_NO_UNNAMED_FILES  set: files without a name are refused (EOPNOTSUPP),
//                             as on a file system that makes none
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace {

using PreadFn = ssize_t (*)(int, void*, size_t, off_t);
using SyncFn = int (*)(int);
using OpenAtFn = int (*)(int, const char*, int, ...);

template <class Fn>
Fn next(const char* name) {
    return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

long number(const char* name, long otherwise) {
    const char* text = std::getenv(name);
    return text ? std::strtol(text, nullptr, 0) : otherwise;
}

struct Faults {
    std::string path;  // as the kernel names the file's descriptors
    long readAt = -1;
    long reads = 0;
    long syncs = 0;
    long slowReads = 0;  // 0: none
    bool noUnnamedFiles = false;

    bool names(int fd) const {
        char link[64];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        char target[PATH_MAX];
        const ssize_t n = ::readlink(link, target, sizeof target);
        return n > 0 && path == std::string(target, static_cast<std::size_t>(n));
    }
    // Counts one down and fails the call while any are left.
    bool failRead(int fd, size_t count, off_t offset) {
        if (reads <= 0 || offset > readAt || offset + static_cast<off_t>(count) <= readAt || !names(fd)) return false;
        --reads;
        return true;
    }
    bool slow(int fd, size_t count) const {
        return slowReads > 0 && count >= static_cast<size_t>(slowReads) && names(fd);
    }
    bool failSync(int fd) {
        if (syncs <= 0 || !names(fd)) return false;
        --syncs;
        return true;
    }
};

Faults* faults = nullptr;  // set once the environment names a file

__attribute__((constructor)) void startShim() {
    const char* file = std::getenv("VESPARO_TEST_EIO_FILE");
    if (!file) return;
    char real[PATH_MAX];
    faults = new Faults{::realpath(file, real) ? real : file, number("VESPARO_TEST_EIO_READ_AT", -1),
                        number("VESPARO_TEST_EIO_READS", 0), number("VESPARO_TEST_EIO_SYNCS", 0),
                        number("VESPARO_TEST_SLOW_READS", 0), std::getenv("VESPARO_TEST_NO_UNNAMED_FILES") != nullptr};
}

ssize_t readOrFail(const char* real, int fd, void* buffer, size_t count, off_t offset) {
    if (faults && faults->failRead(fd, count, offset)) {
        errno = EIO;
        return -1;
    }
    if (faults && faults->slow(fd, count)) {
        // The first half now, the rest only on the next call: a read that spans the
        // pause sees what was written during it.
        const ssize_t got = next<PreadFn>(real)(fd, buffer, count / 2, offset);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return got;
    }
    return next<PreadFn>(real)(fd, buffer, count, offset);
}

int openAtOrRefuse(const char* real, int dirFd, const char* path, int flags, va_list rest) {
    const mode_t mode = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(rest, mode_t) : 0;
    if (faults && faults->noUnnamedFiles && (flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return next<OpenAtFn>(real)(dirFd, path, flags, mode);
}

}  // namespace

#define SHIM_EXPORT __attribute__((visibility("default")))

extern "C" {

SHIM_EXPORT ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
    return readOrFail("pread", fd, buffer, count, offset);
}

SHIM_EXPORT ssize_t pread64(int fd, void* buffer, size_t count, off_t offset) {
    return readOrFail("pread64", fd, buffer, count, offset);
}

SHIM_EXPORT int openat(int dirFd, const char* path, int flags, ...) {
    va_list rest;
    va_start(rest, flags);
    const int fd = openAtOrRefuse("openat", dirFd, path, flags, rest);
    va_end(rest);
    return fd;
}

SHIM_EXPORT int openat64(int dirFd, const char* path, int flags, ...) {
    va_list rest;
    va_start(rest, flags);
    const int fd = openAtOrRefuse("openat64", dirFd, path, flags, rest);
    va_end(rest);
    return fd;
}

SHIM_EXPORT int fdatasync(int fd) {
    if (faults && faults->failSync(fd)) {
        errno = EIO;
        return -1;
    }
    return next<SyncFn>("fdatasync")(fd);
}

}  // extern "C"
