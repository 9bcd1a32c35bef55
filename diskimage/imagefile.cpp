#include "diskimage/imagefile.hpp"


#include "diskimage/model.hpp"
#include "host/files.hpp"

namespace vesparo {
namespace {

constexpr std::uint8_t noError = 0x01;

// 174848 as "174,848".
std::string grouped(std::uint64_t n) {
    std::string digits = std::to_string(n);
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) digits.insert(static_cast<std::size_t>(at), ",");
    return digits;
}

ImageFileCheck refused(std::string_view path, const KindInfo& kind, const std::string& what) {
    return {nullptr, std::string(path) + ": " + what + "; a " + std::string(kind.name) + " image is a file of " +
                         acceptedSizesText(kind)};
}

}  // namespace

std::string acceptedSizesText(const KindInfo& kind) {
    std::string text;
    for (std::size_t i = 0; i < kind.variants.size(); ++i) {
        const ImageVariant& v = kind.variants[i];
        if (i > 0) text += i + 1 == kind.variants.size() ? " or " : ", ";
        text += grouped(v.bytes) + " bytes (" + std::string(v.name) + ")";
    }
    return text;
}

ImageFileCheck checkImageFile(std::string_view path, const KindInfo& kind) {
    if (!kind.isImage) return {nullptr, std::string(path) + ": this kind of drive serves no image files"};
    const host::EntryFacts facts = host::describeEntry(path);
    switch (facts.type) {
        case host::EntryType::missing:
            return refused(path, kind, host::entryExists(path) ? "is a link that leads to no file" : "no such file");
        case host::EntryType::directory:
            return refused(path, kind, "is a folder, not an image file");
        case host::EntryType::other:
            return refused(path, kind, "is a device or special file, not an image file");
        case host::EntryType::file:
            break;
    }
    host::File file = host::File::open(path, host::Access::Read);
    if (!file.isOpen()) return refused(path, kind, "cannot be read (" + file.status().text + ")");
    const ImageVariant* variant = variantOfSize(kind, facts.size);
    if (variant == nullptr)
        return refused(path, kind, "is " + grouped(facts.size) + (facts.size == 1 ? " byte" : " bytes") +
                                       ", not the size of a " + std::string(kind.name) + " image");
    return {variant, {}};
}

ImageFileCheck checkOpenedImage(const host::File& file, std::string_view path, const KindInfo& kind) {
    if (!kind.isImage) return {nullptr, std::string(path) + ": this kind of drive serves no image files"};
    switch (file.found()) {
        case host::EntryType::directory: return refused(path, kind, "is a folder, not an image file");
        case host::EntryType::other: return refused(path, kind, "is a device or special file, not an image file");
        case host::EntryType::missing:
            if (file.status().dosError == host::dosFileNotFound)
                return refused(path, kind, host::entryExists(path) ? "is a link that leads to no file" : "no such file");
            return refused(path, kind, "cannot be read (" + file.status().text + ")");
        case host::EntryType::file: break;
    }
    if (!file.isOpen()) return refused(path, kind, "cannot be read (" + file.status().text + ")");
    const std::uint64_t size = file.size();
    const ImageVariant* variant = variantOfSize(kind, size);
    if (variant == nullptr)
        return refused(path, kind, "is " + grouped(size) + (size == 1 ? " byte" : " bytes") + ", not the size of a " +
                                       std::string(kind.name) + " image");
    return {variant, {}};
}

bool FlaggedSectors(int H, std::vector<FlaggedSector>& flagged) {
    flagged.clear();
    const ImageVariant& variant = VariantOf(H);
    if (!variant.errorBytes) return true;
    const KindInfo& info = KindOf(H);
    const std::uint32_t sectors = sectorsUpTo(info, variant.tracks);
    std::vector<std::uint8_t> codes(sectors);
    host::File file = host::File::open(DriveOf(H).PCfile.view(), host::Access::Read);
    if (!file.isOpen() || file.readAt(std::uint64_t{sectors} * 256, codes.data(), sectors) != sectors) return false;
    std::uint32_t index = 0;
    for (int t = 1; t <= variant.tracks; ++t)
        for (int s = 0; s < sectorCount(info, t); ++s, ++index)
            if (codes[index] != noError)
                flagged.push_back({static_cast<std::uint8_t>(t), static_cast<std::uint8_t>(s), codes[index]});
    return true;
}

}  // namespace vesparo
