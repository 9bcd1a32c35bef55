// mount and unmount: an image as a folder of PC files through the kernel's FUSE. The
// folder is served by one thread, the one that owns the library (see mount_folder.hpp
// for what the folder shows and how it changes the image). mount is a row of the
// command table; unmount names no image, so it stands beside the table.
#define FUSE_USE_VERSION 31
#include <fcntl.h>
#include <fuse.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/files.hpp"
#include "tools/image/commands.hpp"
#include "tools/image/mount_folder.hpp"

extern char** environ;

namespace vesparo::image {
namespace {

constexpr std::string_view fileSystemType = "vesparo";

ImageFolder& folder() { return *static_cast<ImageFolder*>(fuse_get_context()->private_data); }

// The folder's own names have no slash: "/NAME" names a file, "/" the folder.
std::string_view nameIn(const char* path) {
    const std::string_view whole = path == nullptr ? "" : path;
    return whole.empty() ? whole : whole.substr(1);
}

void* init(fuse_conn_info*, fuse_config* config) {
    // An open file that is removed goes at once: its handle keeps its bytes.
    config->hard_remove = 1;
    config->nullpath_ok = 1;
    return fuse_get_context()->private_data;
}

// An open file's attributes come with its handle (and no path): those of what it reads.
int getattr(const char* path, struct stat* info, fuse_file_info* file) {
    return file != nullptr ? folder().attributes(file->fh, *info) : folder().attributes(nameIn(path), *info);
}

int readdir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags) {
    if (!nameIn(path).empty()) return -ENOTDIR;
    std::vector<std::string> names;
    if (const int status = folder().names(names); status != 0) return status;
    fill(buffer, ".", nullptr, 0, fuse_fill_dir_flags{});
    fill(buffer, "..", nullptr, 0, fuse_fill_dir_flags{});
    for (const std::string& name : names) fill(buffer, name.c_str(), nullptr, 0, fuse_fill_dir_flags{});
    return 0;
}

int open(const char* path, fuse_file_info* file) {
    bool damaged = false;
    const int status = folder().openFile(nameIn(path), file->flags, file->fh, damaged);
    file->direct_io = damaged ? 1 : 0;  // the read past the damage must reach us
    return status;
}

int create(const char* path, mode_t, fuse_file_info* file) { return folder().createFile(nameIn(path), file->fh); }

int read(const char*, char* into, std::size_t size, off_t offset, fuse_file_info* file) {
    return folder().read(file->fh, into, size, static_cast<std::uint64_t>(offset));
}

int write(const char*, const char* bytes, std::size_t size, off_t offset, fuse_file_info* file) {
    return folder().write(file->fh, bytes, size, static_cast<std::uint64_t>(offset));
}

int truncate(const char* path, off_t size, fuse_file_info* file) {
    if (size < 0) return -EINVAL;
    const auto bytes = static_cast<std::uint64_t>(size);
    return file != nullptr ? folder().resize(file->fh, bytes) : folder().resize(nameIn(path), bytes);
}

int flush(const char*, fuse_file_info* file) { return folder().flush(file->fh); }
int fsync(const char*, int, fuse_file_info* file) { return folder().sync(file->fh); }
int release(const char*, fuse_file_info* file) { return folder().close(file->fh); }
int unlink(const char* path) { return folder().remove(nameIn(path)); }

int rename(const char* from, const char* to, unsigned int flags) {
    if ((flags & RENAME_EXCHANGE) != 0) return -EINVAL;
    return folder().rename(nameIn(from), nameIn(to), (flags & RENAME_NOREPLACE) == 0);
}

int statfs(const char*, struct statvfs* info) { return folder().fileSystem(*info); }

// The files' times, owner and permissions are the image's (a locked file is read-only):
// setting them is accepted and changes nothing, so that cp -p and mv work.
int exists(const char* path) {
    struct stat info {};
    return folder().attributes(nameIn(path), info);
}
int utimens(const char* path, const timespec*, fuse_file_info*) { return exists(path); }
int chmod(const char* path, mode_t, fuse_file_info*) { return exists(path); }
int chown(const char* path, uid_t, gid_t, fuse_file_info*) { return exists(path); }

// A read-only folder has nothing to flush: without the call the kernel sends none, and
// each close costs no round trip.
fuse_operations operations(bool readOnly) {
    fuse_operations ops{};
    ops.init = init;
    ops.getattr = getattr;
    ops.readdir = readdir;
    ops.open = open;
    ops.create = create;
    ops.read = read;
    ops.write = write;
    ops.truncate = truncate;
    if (!readOnly) ops.flush = flush;
    ops.fsync = fsync;
    ops.release = release;
    ops.unlink = unlink;
    ops.rename = rename;
    ops.statfs = statfs;
    ops.utimens = utimens;
    ops.chmod = chmod;
    ops.chown = chown;
    return ops;
}

}  // namespace

// ---- mount ----------------------------------------------------------------

void mountArguments(CLI::App& command, Options& o) {
    command.add_option("FOLDER", o.folder, "An empty folder")->required();
    command.add_flag("--read-only", o.readOnly, "Read only; works beside a server serving the image");
    command.add_flag("--foreground", o.foreground, "Stay in the foreground until unmounted");
}

int mount(Run& run) {
    const Options& o = run.options;
    const std::string image = host::realPath(o.image);
    if (image.empty()) return run.fail(std::strerror(errno));
    Result<ImageFolder> opened = ImageFolder::open(image, run.kind, o.readOnly);
    if (!opened) return run.fail(opened.error());
    ImageFolder shown = std::move(*opened);

    // The image's name is the mount's source, so that unmount finds it (its commas
    // escaped, which would part the options).
    fuse_args args = FUSE_ARGS_INIT(0, nullptr);
    char* options = nullptr;
    const bool argued = fuse_opt_add_arg(&args, "vesparo-image") == 0 &&
                        fuse_opt_add_opt_escaped(&options, ("fsname=" + image).c_str()) == 0 &&
                        fuse_opt_add_opt(&options, ("subtype=" + std::string(fileSystemType)).c_str()) == 0 &&
                        fuse_opt_add_opt(&options, "default_permissions") == 0 &&
                        (!o.readOnly || fuse_opt_add_opt(&options, "ro") == 0) &&
                        fuse_opt_add_arg(&args, "-o") == 0 && fuse_opt_add_arg(&args, options) == 0;
    std::free(options);
    const fuse_operations ops = operations(o.readOnly);
    fuse* session = argued ? fuse_new(&args, &ops, sizeof ops, &shown) : nullptr;
    fuse_opt_free_args(&args);
    if (session == nullptr) return run.failOn(o.folder, "the kernel's FUSE cannot be set up");
    // The folder by its full path: the background process leaves the working folder, and
    // a signal's unmount must still find it.
    const std::string resolved = host::realPath(o.folder);
    if (fuse_mount(session, (resolved.empty() ? o.folder : resolved).c_str()) != 0) {
        fuse_destroy(session);
        return run.failOn(o.folder, "cannot mount the image there (an empty folder of yours, with /dev/fuse)");
    }
    int result = exitDone;
    if (fuse_daemonize(o.foreground ? 1 : 0) != 0 || fuse_set_signal_handlers(fuse_get_session(session)) != 0) {
        result = run.failOn(o.folder, "cannot serve the folder");
    } else {
        // One thread: the library is not made for more. The loop ends with the unmount,
        // or with SIGINT, SIGTERM or SIGHUP, which unmount the folder too.
        if (fuse_loop(session) < 0) result = exitFailed;
        fuse_remove_signal_handlers(fuse_get_session(session));
    }
    fuse_unmount(session);
    fuse_destroy(session);
    return result;
}

namespace {

// ---- unmount --------------------------------------------------------------

// A field of /proc/self/mountinfo, its blanks and backslashes written as \ooo.
std::string unescaped(const std::string& field) {
    std::string text;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            text.push_back(static_cast<char>(std::stoi(field.substr(i + 1, 3), nullptr, 8)));
            i += 3;
        } else {
            text.push_back(field[i]);
        }
    }
    return text;
}

struct MountedImage {
    std::string image;  // empty: no image is mounted on the folder
    bool writable = false;
};

MountedImage imageMountedOn(const std::string& folder) {
    std::ifstream table("/proc/self/mountinfo");
    const std::string type = "fuse." + std::string(fileSystemType);
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        std::vector<std::string> words;
        for (std::string word; fields >> word;) words.push_back(word);
        // ID, parent, device, root, mount point, options, optional fields, "-", type, source
        const auto separator = std::find(words.begin(), words.end(), "-");
        if (words.size() < 5 || words.end() - separator < 3) continue;
        if (unescaped(words[4]) == folder && separator[1] == type)
            return {unescaped(separator[2]), words[5].starts_with("rw")};
    }
    return {};
}

// Waits until the writable mount's process has let go of the image's lock (it ends
// soon after the folder is unmounted), at most a few seconds.
void awaitRelease(const std::string& image) {
    const int fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    for (int attempt = 0; attempt < 100 && ::flock(fd, LOCK_SH | LOCK_NB) != 0; ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ::close(fd);
}

int unmount(const std::string& mountPoint) {
    const std::string folder = host::realPath(mountPoint);
    const MountedImage mounted = folder.empty() ? MountedImage{} : imageMountedOn(folder);
    if (mounted.image.empty()) return failOn(mountPoint, "no image is mounted there");
    std::vector<std::string> words{"fusermount3", "-u", "--", folder};
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    if (::posix_spawnp(&child, "fusermount3", nullptr, nullptr, argv.data(), environ) != 0)
        return failOn(mountPoint, "fusermount3 cannot be run (package fuse3)");
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) continue;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return failOn(mountPoint, "cannot be unmounted (a file in it still open?)");
    if (mounted.writable) awaitRelease(mounted.image);
    return exitDone;
}

}  // namespace

void addUnmountCommand(CLI::App& app) {
    auto folder = std::make_shared<std::string>();
    CLI::App* command = app.add_subcommand("unmount", "Unmount a folder that mount made of an image");
    command->add_option("FOLDER", *folder, "The folder")->required();
    command->callback([folder] {
        if (const int code = unmount(*folder); code != exitDone) throw CLI::RuntimeError(code);
    });
}

}  // namespace vesparo::image
