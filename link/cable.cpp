#include "link/cable.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vesparo {

namespace {

std::string describe(int err) { return std::strerror(err); }

std::uint32_t toLittleEndian(std::uint32_t value) {
    if constexpr (std::endian::native == std::endian::little) return value;
    return (value >> 24) | ((value >> 8) & 0xFF00) | ((value << 8) & 0xFF0000) | (value << 24);
}

std::size_t pidField(CableSide side) { return side == CableSide::pc ? cableField::pcPid : cableField::drivePid; }

bool writeAll(int fd, const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Writes a new cable under a temporary name and moves it into place without replacing
// a file that appeared meanwhile, so nobody ever maps a half-written cable and two
// sides that create it at the same moment end up on the same file.
bool createCable(const std::string& path, PortError& error) {
    static std::atomic<unsigned> serial{0};
    const std::string temporary = path + ".new." + std::to_string(::getpid()) + "." + std::to_string(serial++);
    const int fd = ::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        error.message = "Cannot create the cable file " + path + ": " + describe(errno) +
                        ". Check that its folder exists and is writable.";
        return false;
    }
    const bool written = writeAll(fd, newCableImage());
    const int writeErr = errno;
    ::close(fd);
    if (!written) {
        ::unlink(temporary.c_str());
        error.message = "Cannot write the cable file " + path + ": " + describe(writeErr) + ".";
        return false;
    }
    int moved = ::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
    if (moved != 0 && errno == EINVAL) {
        // A file system without the no-replace rename: a hard link fails the same way
        // when the name is taken.
        moved = ::link(temporary.c_str(), path.c_str());
        const int linkErr = errno;
        ::unlink(temporary.c_str());
        errno = linkErr;
    }
    const int moveErr = errno;
    if (moved != 0) {
        ::unlink(temporary.c_str());
        if (moveErr == EEXIST) return true;  // the other side was quicker
        error.message = "Cannot create the cable file " + path + ": " + describe(moveErr) + ".";
        return false;
    }
    return true;
}

// One end of a cable belongs to one program: each side holds a write lock on its own
// pid field, for as long as its descriptor stays open. The lock belongs to the open
// file, so it also keeps two ends in one process apart.
bool lockSide(int fd, CableSide side) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(pidField(side));
    lock.l_len = 4;
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

}  // namespace

std::vector<std::uint8_t> newCableImage() {
    std::vector<std::uint8_t> image(cableFileSize, 0);
    std::memcpy(image.data() + cableField::magic, cableMagic, sizeof cableMagic);
    image[cableField::lptBase] = 0x78;
    image[cableField::lptBase + 1] = 0x03;
    image[cableField::driveLines] = cableAllReleased;
    return image;
}

std::unique_ptr<CableFile> CableFile::open(const std::string& path, CableSide side, PortError& error) {
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        if (!createCable(path, error)) return nullptr;
        fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    }
    if (fd < 0) {
        error.message = "Cannot open the cable file " + path + ": " + describe(errno) + ".";
        return nullptr;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::size_t>(info.st_size) != cableFileSize) {
        ::close(fd);
        error.message = "The file " + path + " is not a virtual cable: a cable file is a plain file of exactly " +
                        std::to_string(cableFileSize) +
                        " bytes. Name a new file for the cable (it is created) or an existing cable file.";
        return nullptr;
    }
    void* map = ::mmap(nullptr, cableFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    const int mapErr = errno;
    if (map == MAP_FAILED) {
        ::close(fd);
        error.message = "Cannot map the cable file " + path + ": " + describe(mapErr) + ".";
        return nullptr;
    }
    auto* bytes = static_cast<std::uint8_t*>(map);
    if (std::memcmp(bytes + cableField::magic, cableMagic, sizeof cableMagic) != 0) {
        ::munmap(map, cableFileSize);
        ::close(fd);
        error.message = "The file " + path +
                        " is not a virtual cable (its first bytes are not the cable signature). "
                        "Name a new file for the cable (it is created) or an existing cable file.";
        return nullptr;
    }
    if (side != CableSide::none && !lockSide(fd, side)) {
        const int lockErr = errno;
        const std::uint32_t holder = toLittleEndian(
            std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(bytes + pidField(side))).load());
        ::munmap(map, cableFileSize);
        ::close(fd);
        const char* who = side == CableSide::pc ? "a server" : "a drive";
        if (lockErr == EAGAIN || lockErr == EACCES)
            error.message = "The cable file " + path + " is in use by " + who +
                            (holder != 0 ? " (process " + std::to_string(holder) + ")" : std::string()) +
                            ": end that program or name another cable file.";
        else
            error.message = "Cannot lock the cable file " + path + ": " + describe(lockErr) + ".";
        return nullptr;
    }
    if (side == CableSide::none) {
        ::close(fd);
        fd = -1;
    }
    std::unique_ptr<CableFile> cable(new CableFile(bytes, side, path, fd));
    if (side != CableSide::none) cable->pidWord(side).store(toLittleEndian(static_cast<std::uint32_t>(::getpid())));
    return cable;
}

CableFile::CableFile(std::uint8_t* map, CableSide side, std::string path, int lockFd)
    : map_(map), side_(side), path_(std::move(path)), lockFd_(lockFd) {}

CableFile::~CableFile() {
    if (side_ != CableSide::none) {
        std::uint32_t own = toLittleEndian(static_cast<std::uint32_t>(::getpid()));
        pidWord(side_).compare_exchange_strong(own, 0);
    }
    ::munmap(map_, cableFileSize);
    if (lockFd_ >= 0) ::close(lockFd_);
}

std::atomic_ref<std::uint32_t> CableFile::pidWord(CableSide side) const {
    return std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(map_ + pidField(side)));
}

std::uint8_t CableFile::load(std::size_t field) const {
    return std::atomic_ref<std::uint8_t>(map_[field]).load(std::memory_order_acquire);
}

void CableFile::store(std::size_t field, std::uint8_t value) {
    std::atomic_ref<std::uint8_t>(map_[field]).store(value, std::memory_order_release);
}

std::uint8_t CableFile::dataLines() const {
    const std::uint8_t pcSide = (load(cableField::pcControl) & bitBiDir) ? 0xFF : load(cableField::pcData);
    const std::uint8_t driveSide = load(cableField::driveDrives) ? load(cableField::driveData) : 0xFF;
    return static_cast<std::uint8_t>(pcSide & driveSide);
}

PortTable CableFile::lptBase() const {
    PortTable table{};
    for (std::size_t i = 0; i < table.size(); ++i) {
        const std::size_t at = cableField::lptBase + 2 * i;
        table[i] = static_cast<std::uint16_t>(load(at) | (load(at + 1) << 8));
    }
    return table;
}

std::uint32_t CableFile::pid(CableSide side) const {
    return side == CableSide::none ? 0 : toLittleEndian(pidWord(side).load());
}

}  // namespace vesparo
