#pragma once
// A change to an image made whole or not at all: the command works on a copy in the
// image's folder, and only a finished change replaces the image, with one rename,
// the copy carrying the image's permissions (and its owner where the system allows).
// A symbolic link to the image is followed; a second hard link keeps the old content.
// The image is held with an exclusive lock from the copy to the rename, so an image a
// running server holds is refused. A failure, or the process killed midway, leaves
// the image as it was (a killed process may leave its copy behind, under a name
// starting with a dot; the next change of the image removes every copy of it that no
// live process holds). Errors are messages for the user.
#include <string>

namespace vesparo {
struct KindInfo;
}

namespace vesparo::image {

class ImageCopy {
public:
    // What the working file starts with: the image's bytes, or nothing (a command that
    // writes a whole new image in the old one's place).
    enum class Start { copied, empty };
    // Copies the image; false from ok() with the reason in error() (what is wrong, the
    // image's name left to the caller) when that fails or when the file is no image of
    // the kind. An empty start takes any regular file's place.
    ImageCopy(const std::string& image, const KindInfo& kind, Start start = Start::copied);
    ~ImageCopy();  // drops the copy unless it has replaced the image
    ImageCopy(const ImageCopy&) = delete;
    ImageCopy& operator=(const ImageCopy&) = delete;

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    // The copy to work on.
    const std::string& path() const { return copy_; }
    // Puts the copy, written through to the disk, in the image's place. False with
    // error() when that fails; the image is then unchanged.
    bool replaceImage();

private:
    std::string target_;  // the image itself, links followed
    std::string copy_;
    std::string error_;
    int lock_ = -1;      // the image, held alone while the change is made
    int copyLock_ = -1;  // the copy, held while it exists
    bool replaced_ = false;
};

// The folder a file lies in ("." for a bare name).
std::string folderOfFile(const std::string& path);
// Copies every byte of `from` to `to` from where both stand (their starts), in the
// kernel where it can; false on a short read or write.
bool copyFileBytes(int from, int to);

}  // namespace vesparo::image
