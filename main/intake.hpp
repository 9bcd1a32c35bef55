#pragma once
// Images brought onto the server from outside while it runs: a blank image made on
// request, and a file uploaded into its target's folder and put in place. The job loop
// puts them in place between jobs, so that no switch can make the target the served
// image half way through. Nothing is written outside the root, over the served image,
// over an image another program holds, or over an existing file unless that is asked
// for. Errors: false, with the cause in `done`.
#include <cstdint>
#include <string>
#include <string_view>

#include "host/newfile.hpp"
#include "main/control.hpp"

namespace vesparo {

// A name a file brought in may take: not empty, no '/', no control character, no
// leading '.'; false with the cause in `why`.
bool acceptableFileName(std::string_view name, std::string& why);

// The largest size an image of any kind has: no upload is longer.
std::uint64_t largestImageSize();

// Any thread: a new file in a folder (from the root, "" for the root), written piece
// by piece as it comes and put in place by the job loop; gone at the end unless it
// was put in place.
class IncomingFile {
public:
    IncomingFile(const std::string& root, const std::string& folder);

    // False, with the cause in why(), once anything failed.
    bool ok() const { return file_.ok(); }
    std::string why() const;
    bool write(std::string_view bytes);
    // What it holds is on the disk.
    bool sync();
    // The folder it was made in, from the root.
    const std::string& folder() const { return folder_; }
    host::NewFile& file() { return file_; }

private:
    std::string folder_;
    host::NewFile file_;
};

// Job loop. Action::create: a blank image at `request.argument` (from the root; the
// served kind's extension added when it names no kind) with its label and ID.
bool createBlankImage(const control::Request& request, std::string& done);
// Job loop. Action::place: `request.incoming` put in place as `request.argument`, when it
// is an image of an accepted size of the kind its name tells.
bool placeUpload(const control::Request& request, std::string& done);

}  // namespace vesparo
