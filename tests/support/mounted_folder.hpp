#pragma once
// An image mounted as a folder with `vesparo-image mount` for one test, unmounted
// afterwards even when the test fails half way (or killed the mount).
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/process.hpp"

namespace vesparo::test {

// Why mounting cannot be tested here; empty where it can.
inline std::string fuseMissing() {
    if (::access("/dev/fuse", R_OK | W_OK) != 0) return "needs /dev/fuse (FUSE in the kernel, and access to it)";
    if (findProgram("fusermount3").empty()) return "needs fusermount3 (Debian package fuse3)";
    return {};
}

class MountedFolder {
public:
    // Mounts `image` on `folder` (made when missing) in the background.
    MountedFolder(const std::string& image, const std::string& folder, const std::vector<std::string>& options = {})
        : folder_(folder) {
        std::filesystem::create_directories(folder);
        std::vector<std::string> argv{binary("vesparo-image"), "mount", image, folder};
        argv.insert(argv.end(), options.begin(), options.end());
        result_ = run(argv);
        mounted_ = result_.exitCode == 0;
    }
    ~MountedFolder() {
        if (mounted_) run({findProgram("fusermount3"), "-u", "-z", folder_});
    }
    MountedFolder(const MountedFolder&) = delete;
    MountedFolder& operator=(const MountedFolder&) = delete;

    bool mounted() const { return mounted_; }
    const ProcessResult& result() const { return result_; }
    std::string file(const std::string& name) const { return folder_ + "/" + name; }
    // vesparo-image unmount.
    ProcessResult unmount() {
        ProcessResult r = run({binary("vesparo-image"), "unmount", folder_});
        if (r.exitCode == 0) mounted_ = false;
        return r;
    }

private:
    std::string folder_;
    ProcessResult result_;
    bool mounted_ = false;
};

}  // namespace vesparo::test
