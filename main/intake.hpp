#pragma once
// Images brought onto the server from outside while it runs: a blank image made on
// request, and a file uploaded beside its target and renamed into place. The job loop
// puts them in place between jobs, so that no switch can make the target the served
// image half way through. Nothing is written outside the root, over the served image,
// over an image another program holds, or over an existing file unless that is asked
// for. Errors: false, with the cause in `done`.
#include <cstdint>
#include <string>
#include <string_view>

#include "main/control.hpp"

namespace vesparo {

// A name a file brought in may take: not empty, no '/', no control character, no
// leading '.'; false with the cause in `why`.
bool acceptableFileName(std::string_view name, std::string& why);

// The largest size an image of any kind has: no upload is longer.
std::uint64_t largestImageSize();

// Any thread: a new file of a hidden name in a folder (from the root, "" for the
// root), written piece by piece as it comes; removed at the end unless kept.
class IncomingFile {
public:
    explicit IncomingFile(const std::string& folder);
    IncomingFile(const IncomingFile&) = delete;
    IncomingFile& operator=(const IncomingFile&) = delete;
    ~IncomingFile();

    // False, with the cause in why(), once anything failed.
    bool ok() const { return why_.empty(); }
    const std::string& why() const { return why_; }
    bool write(std::string_view bytes);
    // Closes it, on the disk first when `sync`.
    bool finish(bool sync);
    // Its path from the root.
    const std::string& path() const { return path_; }
    // It has been renamed into place: nothing is removed.
    void keep() { kept_ = true; }

private:
    void fail(const std::string& what);
    std::string folder_;
    std::string path_;
    std::string why_;
    int fd_ = -1;
    bool kept_ = false;
};

// Job loop. Action::create: a blank image at `request.argument` (from the root; the
// served kind's extension added when it names no kind) with its label and ID.
bool createBlankImage(const control::Request& request, std::string& done);
// Job loop. Action::place: `request.source` renamed to `request.argument`, when it is an
// image of an accepted size of the kind its name tells.
bool placeUpload(const control::Request& request, std::string& done);

}  // namespace vesparo
