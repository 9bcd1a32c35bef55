#include "main/intake.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/console.hpp"
#include "common/text.hpp"
#include "diskimage/create.hpp"
#include "diskimage/imagefile.hpp"
#include "diskimage/kinds.hpp"
#include "host/files.hpp"
#include "main/browse.hpp"
#include "main/served.hpp"
#include "main/state.hpp"

namespace vesparo {
namespace {

constexpr std::size_t labelLimit = 16;

struct Target {
    std::string folder;  // from the root, "" for the root
    std::string name;
    std::string path;
};

std::string folderText(const std::string& folder) { return folder.empty() ? std::string("the root") : plainText(folder); }

bool targetOf(const std::string& path, Target& target, std::string& why) {
    const std::size_t slash = path.rfind('/');
    target.folder = slash == std::string::npos ? std::string() : path.substr(0, slash);
    target.name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (!acceptableFileName(target.name, why)) return false;
    if (!host::liesUnder(host::realPath(target.folder), browsing.root)) {
        why = "no folder " + plainText(target.folder) + " under the root";
        return false;
    }
    // The root's listing file is rebuilt by every directory job: nothing else lives there.
    if (target.folder.empty() && equalIgnoringCase(target.name, dirImageName)) {
        why = target.name + " is the directory of images, which the server writes itself";
        return false;
    }
    target.path = host::joinPath(target.folder, target.name);
    return true;
}

// Another open file of this image holds its lock (this server's served image too).
bool heldByAnother(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    int locked = 0;
    while ((locked = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    const bool held = locked != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

// `source` renamed to the target, when the target may be replaced or is not there.
bool putInPlace(const std::string& source, const Target& target, bool overwrite, std::string& why) {
    struct stat existing {};
    if (::lstat(target.path.c_str(), &existing) == 0) {
        host::FileId targetId, servedId;
        if (!S_ISREG(existing.st_mode)) {
            why = plainText(target.path) + " is there and is no file";
            return false;
        }
        if (!overwrite) {
            why = plainText(target.path) + " exists; ask for it to be overwritten";
            return false;
        }
        if (host::fileIdOf(target.path, targetId) &&
            host::fileIdOf(DriveOf(server.disk1.handle()).PCfile.view(), servedId) && targetId == servedId) {
            why = plainText(target.path) + " is the served image";
            return false;
        }
        if (heldByAnother(target.path)) {
            why = plainText(target.path) + " is in use by another program";
            return false;
        }
    }
    const int renamed = overwrite ? std::rename(source.c_str(), target.path.c_str())
                                  : ::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.path.c_str(), RENAME_NOREPLACE);
    if (renamed != 0) {
        why = errno == EEXIST ? plainText(target.path) + " exists; ask for it to be overwritten"
                              : plainText(target.path) + ": " + std::strerror(errno);
        return false;
    }
    served::folderChanged();
    return true;
}

bool printableAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

}  // namespace

bool acceptableFileName(std::string_view name, std::string& why) {
    if (name.empty() || name == "." || name == "..") {
        why = "a file name is needed";
        return false;
    }
    if (name.front() == '.') {
        why = "a file name does not start with '.'";
        return false;
    }
    const bool control = std::any_of(name.begin(), name.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
    });
    if (control || name.find('/') != std::string_view::npos) {
        why = "a file name holds no '/' and no control character";
        return false;
    }
    if (name.size() > 255) {
        why = "a file name has at most 255 bytes";
        return false;
    }
    return true;
}

std::uint64_t largestImageSize() {
    std::uint64_t largest = 0;
    for (int k = 0; k < coEmuKinds; ++k)
        for (const ImageVariant& variant : kindInfo(static_cast<TEmutype>(k)).variants)
            largest = std::max<std::uint64_t>(largest, variant.bytes);
    return largest;
}

IncomingFile::IncomingFile(const std::string& folder) : folder_(folder) {
    path_ = host::joinPath(folder, ".vesparo-incoming-XXXXXX");
    std::vector<char> name(path_.begin(), path_.end());
    name.push_back('\0');
    fd_ = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd_ < 0) {
        fail("no file can be made in");
        path_.clear();
        return;
    }
    path_.assign(name.data());
    if (::fchmod(fd_, 0644) != 0) fail("the file cannot be made readable in");
}

IncomingFile::~IncomingFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!kept_ && !path_.empty()) ::unlink(path_.c_str());
}

void IncomingFile::fail(const std::string& what) {
    if (why_.empty()) why_ = what + " " + folderText(folder_) + ": " + std::strerror(errno);
}

bool IncomingFile::write(std::string_view bytes) {
    while (ok() && !bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            fail("the file cannot be written in");
            break;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return ok();
}

bool IncomingFile::finish(bool sync) {
    if (ok() && sync && ::fdatasync(fd_) != 0) fail("the file cannot be written in");
    if (fd_ >= 0 && ::close(fd_) != 0) fail("the file cannot be written in");
    fd_ = -1;
    return ok();
}

bool createBlankImage(const control::Request& request, std::string& done) {
    std::string path = request.argument;
    const KindInfo* named = kindByExtension(path);
    const KindInfo& kind = named != nullptr && named->isImage ? *named : KindOf(server.disk1.handle());
    if (named == nullptr || !named->isImage) path += std::string(kind.extension);
    Target target;
    if (!targetOf(path, target, done)) return false;
    if (kind.blank == nullptr) {
        done = "no blank image of the " + std::string(kind.name) + " can be made";
        return false;
    }
    const std::string label = upper(request.label.empty() ? std::string("VESPARO") : request.label);
    const std::string diskId = upper(request.diskId.empty() ? std::string("ZK") : request.diskId);
    if (label.size() > labelLimit || !printableAscii(label)) {
        done = "a label has at most 16 characters, letters, digits and signs";
        return false;
    }
    if (diskId.size() != 2 || !printableAscii(diskId)) {
        done = "an ID has two characters";
        return false;
    }
    const std::vector<std::uint8_t> bytes = BlankImageBytes(kind, label, diskId + " " + std::string(kind.dosType));
    IncomingFile blank(target.folder);
    blank.write({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
    if (!blank.finish(server.boSync)) {
        done = blank.why();
        return false;
    }
    if (!putInPlace(blank.path(), target, request.overwrite, done)) return false;
    blank.keep();
    done = "created " + plainText(target.path) + ": \"" + label + "\" " + diskId;
    console::writeln("Created " + plainText(target.path) + " (asked by " + request.origin + ")");
    return true;
}

bool placeUpload(const control::Request& request, std::string& done) {
    Target target;
    if (!targetOf(request.argument, target, done)) return false;
    const KindInfo* kind = kindByExtension(target.name);
    if (kind == nullptr || !kind->isImage) {
        done = plainText(target.name) + " has no image's extension (.D64, .D71, .D81, ...)";
        return false;
    }
    struct stat uploaded {};
    if (::stat(request.source.c_str(), &uploaded) != 0 || !S_ISREG(uploaded.st_mode)) {
        done = "the uploaded file is gone";
        return false;
    }
    if (variantOfSize(*kind, static_cast<std::uint64_t>(uploaded.st_size)) == nullptr) {
        done = plainText(target.name) + " is no " + std::string(kind->name) + " image: " +
               std::to_string(uploaded.st_size) + " bytes; the sizes are " + acceptedSizesText(*kind);
        return false;
    }
    if (!putInPlace(request.source, target, request.overwrite, done)) return false;
    done = "uploaded " + plainText(target.path);
    console::writeln("Uploaded " + plainText(target.path) + " (asked by " + request.origin + ")");
    return true;
}

}  // namespace vesparo
