#pragma once
// One mounted disk image as an object: a Disk owns its emulated device, drive 0 of it,
// a drive handle and the image file, opened once (and, for a change, locked) when the
// disk is opened. Its operations are file-level (header, entries, files in and out,
// names, the map) and come back as a Result: a value, or a DiskError that carries the
// drive's status text ("62, FILE NOT FOUND, 00, 00") or the file's problem. The
// library's routines do the work beneath; several Disks may be open at once, each on a
// device of its own. A server's Disk sits on the device and handle the server gives it
// and serves the files the server opened and checked itself, one after the other; the
// sector procedures address it by its handle. Like the library, a Disk belongs to the
// one thread that owns it.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "diskimage/chains.hpp"
#include "diskimage/direntry.hpp"
#include "diskimage/imagefile.hpp"
#include "diskimage/kinds.hpp"
#include "diskimage/model.hpp"
#include "diskimage/validate.hpp"
#include "host/files.hpp"

namespace vesparo {

struct DiskError {
    std::uint16_t status = 0;  // the drive status code; 0: a problem of the file, not of the disk
    std::string text;          // the status text without its CR, or what is wrong with the file
    bool partial = false;      // the operation may have changed the disk part way
};

// A value of T, or the error that kept the operation from giving one.
template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::move(value)) {}  // NOLINT: a value converts to its result
    Result(DiskError error) : state_(std::move(error)) {}  // NOLINT: so does an error

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() { return std::get<0>(state_); }
    const T& value() const { return std::get<0>(state_); }
    T& operator*() { return value(); }
    const T& operator*() const { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    const DiskError& error() const { return std::get<1>(state_); }

private:
    std::variant<T, DiskError> state_;
};

// The result of an operation that gives no value.
struct Done {};
using Outcome = Result<Done>;

struct DiskHeader {
    std::string label;     // the 16 bytes of the disk name, $A0 padding included
    std::string id;        // the 2 ID bytes
    std::string dosType;   // the 2 DOS type bytes
    std::string idField;   // the 5 bytes a listing shows: ID, separator, DOS type
    std::uint8_t version;  // the header's DOS version byte
    bool versionMatches;   // the version letter is the kind's (or the kind checks none)
    const KindInfo* kind;
    const ImageVariant* variant;
};

// Where an entry's slot lies in the directory.
struct EntrySlot {
    std::uint8_t track;
    std::uint8_t sector;
    std::uint8_t slot;
    bool operator==(const EntrySlot&) const = default;
};

struct DiskEntry {
    std::string name;        // as the directory walk reads it (disk bytes, up to the first $A0)
    std::string nameField;   // all 16 bytes of the entry's name field, as a listing shows them
    std::uint8_t type;       // the type byte: closed, locked and kind bits
    std::uint16_t blocks;    // as the entry lists them
    BlockPlace first;        // the first data block
    BlockPlace sideSectors;  // REL: the first side sector
    std::uint8_t recordLength;  // REL
    EntrySlot slot;
};

// A file's bytes as its chain holds them, and where a damaged chain stopped.
struct FileContents {
    std::vector<std::uint8_t> data;
    std::size_t blocks = 0;  // of the data chain, and of the side sectors of a REL file
    ChainDamage damage = ChainDamage::none;
    BlockPlace badLink{};
};

struct WrittenFile {
    DiskEntry entry;
    std::size_t blocks;
};

class Disk {
public:
    // read: the file is opened for reading only and not locked, so a disk a server
    // serves can be read beside it. change: opened for reading and writing and held
    // with an exclusive lock, refused (status 0, "in use") while another program holds it;
    // a file that may not be written is opened for reading, and the drive reports each
    // write refused (26 WRITE PROTECT ON). A disk opened for reading refuses every
    // change ("opened for reading only").
    // changeCopy: a working copy that the caller holds locked itself, opened for
    // reading and writing without a lock of its own.
    enum class Mode { read, change, changeCopy };
    // The longest image name a drive holds whole.
    static constexpr std::size_t maxPathLength = decltype(TEmuDrive::PCfile)::capacity();

    // Resolves the name, opens the file once, checks that it is an image of the kind
    // (a regular file of one of its sizes) and mounts it.
    static Result<Disk> open(std::string_view path, const KindInfo& kind, Mode mode);
    // Creates a blank formatted image (`id`: two ID bytes, a separator, the DOS type)
    // at `path`, replacing what is there, and opens it for changes. `variant`: one of
    // the kind's (more tracks, error bytes); null for a new image's.
    static Result<Disk> create(std::string_view path, const KindInfo& kind, std::string_view label,
                               std::string_view id, const ImageVariant* variant = nullptr,
                               Mode mode = Mode::change);

    // The disk of a server's device: device `deviceNo`, set up afresh, with the handle
    // `handle` that the caller assigned (its name kept). The drive serves no file until
    // one is adopted; the device and handle stay the disk's through every switch.
    static Disk onDevice(int deviceNo, int handle);

    // A disk with no device, as a moved-from one is.
    Disk() = default;
    Disk(Disk&& other) noexcept;
    Disk& operator=(Disk&& other) noexcept;
    Disk(const Disk&) = delete;
    Disk& operator=(const Disk&) = delete;
    ~Disk();

    // The file's name as it was found on disk.
    const std::string& path() const { return path_; }

    Result<DiskHeader> header();
    // Every used entry, in directory order.
    Result<std::vector<DiskEntry>> entries();
    // The entries whose name matches the pattern ("*", "?") and whose type is `type`:
    // the same kind of file, locked where a locked type is asked for; ftAny for any.
    Result<std::vector<DiskEntry>> find(std::string_view pattern, std::uint8_t type);
    // The first file the drive's lookup finds for the pattern and type (ftAny for any);
    // none when no file matches.
    Result<std::optional<DiskEntry>> lookUp(std::string_view pattern, std::uint8_t type);

    Result<FileContents> readFile(const DiskEntry& entry);
    // A new file of the name (1 to 16 bytes, no $A0) and type holding `data`. With
    // `replace` an existing file of the name and type is scratched first. Refused with
    // 63 FILE EXISTS (of another type, or without `replace`), 80 FILE IS LOCKED, 72 DISK
    // FULL (no room for the blocks or the entry: the disk unchanged), 33 SYNTAX ERROR (a
    // name of no bytes, of more than 16 or holding $A0).
    Result<WrittenFile> writeFile(std::string_view name, std::uint8_t type, std::span<const std::uint8_t> data,
                                  bool replace);
    // A new entry of 0 blocks, as AddDirEntry makes it.
    Result<DiskEntry> addEntry(std::string_view name, std::uint8_t type, bool replace);
    // The entry gets the new name; 63 FILE EXISTS when a file has it.
    Outcome rename(const DiskEntry& entry, std::string_view newName);
    // The entry's whole name field (16 bytes, padded with $A0), the bytes after its
    // first $A0 included: what a listing shows outside the quotes.
    Outcome setNameField(const DiskEntry& entry, std::string_view field);
    // The header's label (at most 16 bytes), and the disk ID where one is given (the map
    // sectors that copy it get it too).
    Outcome relabel(std::string_view label, std::optional<std::string_view> id);
    // Frees the file's blocks and its slot; a locked file only with `force`. An error
    // with `partial` unset changed nothing.
    Outcome scratch(const DiskEntry& entry, bool force);

    // Blocks free as a drive reports them: every track but the directory track.
    Result<int> blocksFree();
    // The track's free count as the drive keeps it (its free bits where the kind keeps
    // no counts); 0 for a track outside the map.
    Result<int> trackFree(int track);
    Result<bool> sectorFree(int track, int sector);

    // The directory chain as a whole: where it breaks off, if it does (a sector that
    // cannot be read is one such break).
    DirChainCheck directoryChain();
    Result<std::vector<Problem>> validate();
    Outcome rebuildMap();

    // The sector's byte offset in the image; -1 where the kind has no such sector.
    std::int32_t sectorOffset(int track, int sector) const;
    Result<Block256> readSector(int track, int sector);
    Outcome writeSector(int track, int sector, const Block256& bytes);
    // The sectors whose error byte is not 01; none for an image without error bytes.
    Result<std::vector<FlaggedSector>> flaggedSectors();
    // Everything written so far is on the disk.
    Outcome flush();

    // The device set up afresh as the kind, its drive record naming `record` (see
    // AttachImage): what the drive has cached is gone. False, with nothing changed,
    // when the name does not fit the record.
    bool reattach(TEmutype kind, std::string_view record);
    // The disk serves `file`, opened and checked as an image already by the caller
    // (beneath a root, for instance), under `path`. change: held with an exclusive lock
    // from now on (32 when another program holds it; the drive then serves no file).
    // changeCopy: the caller holds it locked. `byDescriptor`: never opened again by its
    // name. The failure of the file when it cannot be served.
    host::Status adopt(host::File file, std::string_view path, Mode mode, bool byDescriptor = false);
    // The disk serves another file, opened and checked by the caller, on the same
    // device and handle, the device set up afresh for it. The new file is locked, where
    // the disk holds its file locked, before the old one is let go: a refused switch
    // leaves the disk serving what it served.
    host::Status switchTo(host::File file, std::string_view path);
    // For the sector procedures, which address the disk by its handle.
    int handle() const { return handle_; }
    int deviceNumber() const { return deviceNo_; }

private:
    // A device and handle of its own for the file at `path`; the reason when there is none.
    std::optional<DiskError> attach(std::string_view path, const KindInfo& kind);
    void release();
    // Clears the library's record of the last status, so this operation's own shows.
    void beginOperation();
    void endOperation();
    // One operation on the disk, from its start to its end.
    struct Operation {
        explicit Operation(Disk& onDisk) : disk(onDisk) { disk.beginOperation(); }
        ~Operation() { disk.endOperation(); }
        Operation(const Operation&) = delete;
        Operation& operator=(const Operation&) = delete;
        Disk& disk;
    };
    bool statusRaised() const;
    DiskError statusError(bool partial = false) const;
    DiskError raise(std::uint16_t status, bool partial = false);
    DiskError raiseAt(std::uint16_t status, int track, int sector, bool partial = false);
    TEmuDrive& drive() const;

    std::unique_ptr<TEmuDevice> device_;
    const KindInfo* kind_ = nullptr;
    std::string path_;
    Mode mode_ = Mode::read;
    int deviceNo_ = 0;  // 0: no device (moved from)
    int handle_ = 0;
};

}  // namespace vesparo
