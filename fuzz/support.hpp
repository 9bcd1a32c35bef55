#pragma once
// What the fuzz targets share: a private folder, images built from fuzz input, and the
// library's device 1 serving one image as the tools set it up.
//
// An image input: byte 0 picks the kind (bits 0-2: 1541, 1571, 1581, 8050, 3040, 4040,
// 8250, D16; bit 3: the image ends right after the laid bytes instead of at the
// kind's full size; always for the D16), bytes 1-2 (little endian) split the rest: the first part is
// laid over the image from sector 0 of the first track that holds its header or map
// (header, map and directory live there), the second part from the image's first byte
// on (file blocks). Everything else is zeros.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "diskimage/kinds.hpp"
#include "diskimage/model.hpp"

namespace vesparo::fuzz {

inline constexpr std::uint8_t deviceNumber = 1;
inline constexpr std::uint8_t handleNumber = 1;

// A folder of its own under the system's temporary folder, made once per process.
const std::string& scratchFolder();

// Writes `bytes` to `path`; false when it could not.
bool writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> readFile(const std::string& path);

struct ImageInput {
    const KindInfo* kind;
    std::vector<std::uint8_t> bytes;
};

// The image an input describes; kind null when the input is too short.
ImageInput imageFromInput(const std::uint8_t* data, std::size_t size);

// Device 1 of `kind` whose drive 0 serves `path`, handle 1 on it, the library fresh.
class Session {
public:
    Session(const std::string& path, TEmutype kind);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    TEmuDrive& drive() { return device_->Drv[0]; }
    TDriveHandle& handle() { return lib.DriveHandles[handleNumber]; }

private:
    std::unique_ptr<TEmuDevice> device_;
};

// Ends the process with a message: a broken invariant is a finding like a crash.
[[noreturn]] void fail(const std::string& what);

}  // namespace vesparo::fuzz
