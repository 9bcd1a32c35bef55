#include "main/intake.hpp"

#include <algorithm>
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


bool targetOf(const std::string& path, Target& target, std::string& why) {
    const std::size_t slash = path.rfind('/');
    target.folder = slash == std::string::npos ? std::string() : path.substr(0, slash);
    target.name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (!acceptableFileName(target.name, why)) return false;
    // The root's listing file is rebuilt by every directory job: nothing else lives there.
    if (target.folder.empty() && equalIgnoringCase(target.name, dirImageName)) {
        why = target.name + " is the directory of images, which the server writes itself";
        return false;
    }
    target.path = host::joinPath(target.folder, target.name);
    return true;
}

// The incoming file put in place as the target, when the target may be replaced or is
// not there. The served image and an image another program holds are never replaced.
bool putInPlace(IncomingFile& incoming, const Target& target, bool overwrite, std::string& why) {
    host::NewFile& file = incoming.file();
    const std::string exists = plainText(target.path) + " exists; ask for it to be overwritten";
    host::FileId targetId;
    switch (file.entryType(target.name, &targetId)) {
    case host::EntryType::missing:
        break;
    case host::EntryType::file:
        if (!overwrite) {
            why = exists;
            return false;
        }
        if (targetId == ImageOf(server.disk1.handle()).id) {
            why = plainText(target.path) + " is the served image";
            return false;
        }
        if (file.heldByAnother(target.name)) {
            why = plainText(target.path) + " is in use by another program";
            return false;
        }
        break;
    default:
        why = plainText(target.path) + " is there and is no file";
        return false;
    }
    switch (file.placeAs(target.name, overwrite)) {
    case host::NewFile::Placed::done:
        served::folderChanged();
        return true;
    case host::NewFile::Placed::exists:
        why = exists;
        return false;
    case host::NewFile::Placed::failed:
        break;
    }
    why = plainText(target.path) + ": " + file.status().text;
    return false;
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

IncomingFile::IncomingFile(const std::string& root, const std::string& folder)
    : folder_(folder), file_(host::NewFile::makeBeneath(root, folder)) {}

std::string IncomingFile::why() const {
    return ok() ? std::string() : "no file can be written in " + folderText(folder_) + ": " + file_.status().text;
}

bool IncomingFile::write(std::string_view bytes) { return file_.write(bytes.data(), bytes.size()); }

bool IncomingFile::sync() { return file_.sync(); }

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
    IncomingFile blank(browsing.root, target.folder);
    blank.write({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
    if (server.boSync) blank.sync();
    if (!blank.ok()) {
        done = blank.why();
        return false;
    }
    if (!putInPlace(blank, target, request.overwrite, done)) return false;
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
    IncomingFile* uploaded = request.incoming.get();
    if (uploaded == nullptr || uploaded->folder() != target.folder) {
        done = "no uploaded file for " + plainText(target.path);
        return false;
    }
    const std::uint64_t size = uploaded->file().size();
    if (variantOfSize(*kind, size) == nullptr) {
        done = plainText(target.name) + " is no " + std::string(kind->name) + " image: " + std::to_string(size) +
               " bytes; the sizes are " + acceptedSizesText(*kind);
        return false;
    }
    if (!putInPlace(*uploaded, target, request.overwrite, done)) return false;
    done = "uploaded " + plainText(target.path);
    console::writeln("Uploaded " + plainText(target.path) + " (asked by " + request.origin + ")");
    return true;
}

}  // namespace vesparo
